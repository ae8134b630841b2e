// Application zones: the DNS zones an organization delegates, their
// verification, removal and preview.
#include "tratadores.h"

#include <string>

#include "respostas.h"

namespace sandbox {

namespace {

// Answers every stored zone as one list, with no filter and no paging.
Resposta listApplicationZones(Dados& d, const Pedido&) { return ok(lista(d.zonas.itens)); }

// Builds the single NS record that delegates `fqdn` to two fixed name servers. Create,
// verification and preview all call this, so they always show the same record for a given fqdn.
Valor registrosDaZona(const std::string& fqdn) {
  return Valor::objeto({{"type", "NS"},
                        {"name", fqdn},
                        {"values", Valor::vetor({"ns1.kivo.app", "ns2.kivo.app"})}});
}

// Joins label and domain into an fqdn, refuses an fqdn that is already stored, and stores the new
// zone as pending_verification. Example: domain "example.com" with no label gives
// "apps.example.com".
Resposta createApplicationZone(Dados& d, const Pedido& p) {
  std::string dominio = p.corpo.textoDe("domain");
  // An empty label falls back to "apps", the same default that previewApplicationZone uses.
  std::string rotulo = p.corpo.textoDe("label").empty() ? "apps" : p.corpo.textoDe("label");
  std::string fqdn = rotulo + "." + dominio;
  // Duplicates are found by exact string equality, so "Apps.example.com" and "apps.example.com"
  // count as two zones.
  for (const auto& z : d.zonas.itens) {
    if (z.textoDe("fqdn") == fqdn) {
      return falha(Conflito("ZONA_JA_EXISTE", "Zona de aplicação já existe",
                            "A zona " + fqdn + " já está cadastrada nesta organização."));
    }
  }
  // The stored copy of the record carries verified=false until verifyApplicationZone sets it to
  // true.
  Valor verificacao = registrosDaZona(fqdn);
  verificacao.definir("verified", false);
  // provider_hint is copied only when the body has it, otherwise an empty Valor is stored;
  // removal_requested_at starts null.
  return criado(d.zonas.inserir(Valor::objeto({{"id", d.novoId("az")},
                                               {"organization_id", d.org()},
                                               {"label", rotulo},
                                               {"domain", dominio},
                                               {"fqdn", fqdn},
                                               {"status", "pending_verification"},
                                               {"provider_hint", p.corpo.membro("provider_hint") ? *p.corpo.membro("provider_hint") : Valor()},
                                               {"removal_requested_at", nullptr},
                                               {"verification", verificacao},
                                               {"created_at", Dados::instante()}})));
}

Resposta getApplicationZone(Dados& d, const Pedido& p) {
  Valor* z = d.zonas.achar(p.param("zoneId"));
  if (z == nullptr) return naoEncontrado(kZona, p.param("zoneId"));
  return ok(*z);
}

Resposta getApplicationZoneVerification(Dados& d, const Pedido& p) {
  Valor* z = d.zonas.achar(p.param("zoneId"));
  if (z == nullptr) return naoEncontrado(kZona, p.param("zoneId"));
  // The status here is derived rather than stored: any status other than pending_verification
  // counts as verified, including removal_pending. The record is rebuilt from the fqdn, not read
  // from the zone's stored verification.
  bool verificada = z->textoDe("status") != "pending_verification";
  return ok(Valor::objeto({{"zone_id", z->textoDe("id")},
                           {"status", verificada ? "verified" : "pending"},
                           {"records", Valor::vetor({registrosDaZona(z->textoDe("fqdn"))})},
                           {"checked_at", Dados::instante()},
                           {"message", verificada ? "Delegação conferida." : "Os servidores de nome ainda não apontam para a Kivo."}}));
}

Resposta verifyApplicationZone(Dados& d, const Pedido& p) {
  Valor* z = d.zonas.achar(p.param("zoneId"));
  if (z == nullptr) return naoEncontrado(kZona, p.param("zoneId"));
  // Only pending_verification moves to active, so a zone in removal_pending keeps its status.
  // verification.verified is set to true in every case, so calling this again changes nothing.
  if (z->textoDe("status") == "pending_verification") z->definir("status", "active");
  if (Valor* v = z->membro("verification")) v->definir("verified", true);
  return ok(*z);
}

Resposta requestApplicationZoneRemoval(Dados& d, const Pedido& p) {
  Valor* z = d.zonas.achar(p.param("zoneId"));
  if (z == nullptr) return naoEncontrado(kZona, p.param("zoneId"));
  // No status is checked first: a pending_verification zone can also enter removal_pending. A
  // repeated request overwrites removal_requested_at with the new time.
  z->definir("status", "removal_pending");
  z->definir("removal_requested_at", Dados::instante());
  return aceito(*z);
}

Resposta cancelApplicationZoneRemoval(Dados& d, const Pedido& p) {
  Valor* z = d.zonas.achar(p.param("zoneId"));
  if (z == nullptr) return naoEncontrado(kZona, p.param("zoneId"));
  if (z->textoDe("status") != "removal_pending") {
    return falha(Conflito("ZONA_SEM_REMOCAO_PENDENTE", "Nenhuma remoção pendente",
                          "A zona " + z->textoDe("fqdn") + " não tem remoção pedida."));
  }
  // Cancelling always returns the zone to active, even when it had not been verified before
  // removal was asked.
  z->definir("status", "active");
  z->definir("removal_requested_at", nullptr);
  return ok(*z);
}

// Stores nothing. available uses the same exact-fqdn rule as createApplicationZone, so "available"
// here means create will not refuse the fqdn as a duplicate.
Resposta previewApplicationZone(Dados& d, const Pedido& p) {
  std::string rotulo = p.query("label").empty() ? "apps" : p.query("label");
  std::string fqdn = rotulo + "." + p.query("domain");
  bool livre = d.zonas.onde("fqdn", fqdn).empty();
  return ok(Valor::objeto({{"domain", p.query("domain")},
                           {"label", rotulo},
                           {"fqdn", fqdn},
                           {"available", livre},
                           {"records", Valor::vetor({registrosDaZona(fqdn)})}}));
}

}  // namespace

// Adds all eight zone handlers to `t`.
void TratadoresDeZonasDeAplicacao(TabelaDeTratadores& t) {
  t.insert({
      KIVO_TRATADOR(listApplicationZones), KIVO_TRATADOR(createApplicationZone), KIVO_TRATADOR(getApplicationZone),
      KIVO_TRATADOR(getApplicationZoneVerification), KIVO_TRATADOR(verifyApplicationZone),
      KIVO_TRATADOR(requestApplicationZoneRemoval), KIVO_TRATADOR(cancelApplicationZoneRemoval),
      KIVO_TRATADOR(previewApplicationZone),
  });
}

}  // namespace sandbox
