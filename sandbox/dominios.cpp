// Domains: label availability and suggestions, in the organization and in a
// project, the project's domains and canonical domain, and the DNS providers
// accepted for delegation.
#include "tratadores.h"

#include <string>
#include <utility>

#include "respostas.h"

namespace sandbox {

namespace {

// Scans the canonical domain of every project, so a label counts as taken once any project holds
// it, whatever the zone.
bool rotuloEmUso(Dados& d, const std::string& rotulo) {
  for (const auto& [_, c] : d.dominioCanonico) {
    if (c.textoDe("label") == rotulo) return true;
  }
  return false;
}

// The answer is always built under the shared apps zone ("az-apps", hostname rotulo +
// ".apps.demo.kivo.app"), whichever zone the holder picked.
Valor disponibilidade(Dados& d, const std::string& rotulo) {
  return Valor::objeto({{"label", rotulo},
                        {"hostname", rotulo + ".apps.demo.kivo.app"},
                        {"zone_id", "az-apps"},
                        {"available", !rotuloEmUso(d, rotulo)}});
}

// Tries the base with five suffixes and keeps only the free labels, in that order. With base
// "loja" and "loja" held by a project, the list starts at "loja-app". An empty base becomes "app".
Resposta sugestoes(Dados& d, std::string base) {
  if (base.empty()) base = "app";
  Valor::Itens itens;
  for (const char* sufixo : {"", "-app", "-br", "-online", "-prod"}) {
    Valor v = disponibilidade(d, base + sufixo);
    // disponibilidade always sets "available", so this member is never null.
    if (v.membro("available")->booleano()) itens.push_back(v);
  }
  return ok(lista(std::move(itens)));
}

Resposta checkDomainAvailabilityInOrganization(Dados& d, const Pedido& p) {
  return ok(disponibilidade(d, p.query("label")));
}
Resposta suggestDomainsInOrganization(Dados& d, const Pedido& p) { return sugestoes(d, p.query("label")); }

Resposta listDomainDelegationProviders(Dados&, const Pedido&) {
  return ok(lista({Valor::objeto({{"id", "cloudflare"}, {"name", "Cloudflare"}, {"automatic", true}}),
                   Valor::objeto({{"id", "route53"}, {"name", "Amazon Route 53"}, {"automatic", true}}),
                   Valor::objeto({{"id", "registro_br"}, {"name", "Registro.br"}, {"automatic", false}})}));
}

// Lists one platform hostname per environment of the project. The canonical domain goes beside the
// list, and operator[] leaves a null entry for a project that has none.
Resposta listProjectDomains(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    Valor::Itens itens;
    for (auto* a : d.ambientes.onde("project_id", pid)) {
      itens.push_back(Valor::objeto({{"hostname", a->textoDe("hostname")},
                                     {"environment_id", a->textoDe("id")},
                                     {"kind", "platform"},
                                     {"tls", "active"}}));
    }
    Valor r = lista(std::move(itens));
    r.definir("canonical", d.dominioCanonico[pid]);
    return ok(r);
  });
}

// The project's own current label is answered as available and marked "current", so re-checking
// the label it already holds does not read as taken.
Resposta checkDomainAvailability(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    Valor r = disponibilidade(d, p.query("label"));
    if (d.dominioCanonico[pid].textoDe("label") == p.query("label")) {
      r.definir("available", true);
      r.definir("current", true);
    }
    return ok(r);
  });
}

// Without a label in the query, the project's name is the base of the suggestions.
Resposta suggestDomains(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor* prj, const std::string&) -> Resposta {
    return sugestoes(d, p.query("label").empty() ? prj->textoDe("name") : p.query("label"));
  });
}

// The zone defaults to "az-apps" and must exist. The conflict check skips the project's own
// current label, so setting the same label again succeeds. The hostname is rotulo + "." + the
// zone's "fqdn".
Resposta setCanonicalDomain(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    std::string rotulo = p.corpo.textoDe("label");
    std::string zona = p.corpo.textoDe("zone_id").empty() ? "az-apps" : p.corpo.textoDe("zone_id");
    Valor* z = d.zonas.achar(zona);
    if (z == nullptr) return campoInvalido("zone_id", "zona de aplicação inexistente");
    if (d.dominioCanonico[pid].textoDe("label") != rotulo && rotuloEmUso(d, rotulo)) {
      return falha(Conflito("DOMINIO_INDISPONIVEL", "Domínio indisponível", "O rótulo " + rotulo + " já está em uso.",
                            "Peça sugestões de domínio e escolha uma livre."));
    }
    d.dominioCanonico[pid] = Valor::objeto({{"label", rotulo}, {"zone_id", zona}, {"hostname", rotulo + "." + z->textoDe("fqdn")}});
    return ok(d.dominioCanonico[pid]);
  });
}

}  // namespace

// Registers every domain handler in the table under its own name.
void TratadoresDeDominios(TabelaDeTratadores& t) {
  t.insert({
      KIVO_TRATADOR(checkDomainAvailabilityInOrganization), KIVO_TRATADOR(suggestDomainsInOrganization),
      KIVO_TRATADOR(listDomainDelegationProviders), KIVO_TRATADOR(listProjectDomains),
      KIVO_TRATADOR(checkDomainAvailability), KIVO_TRATADOR(suggestDomains), KIVO_TRATADOR(setCanonicalDomain),
  });
}

}  // namespace sandbox
