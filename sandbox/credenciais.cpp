// Application credentials: creation, update, rotation and revocation.
#include "tratadores.h"

#include <string>

#include "leitura.h"
#include "respostas.h"

namespace sandbox {

namespace {

Resposta listApplicationCredentials(Dados& d, const Pedido&) { return ok(lista(d.credenciais.itens)); }

Resposta createApplicationCredential(Dados& d, const Pedido& p) {
  std::string modo = p.corpo.textoDe("scope_mode");
  auto projetos = textosDe(p.corpo.membro("projects"));
  if (modo == "selected_projects" && projetos.empty()) {
    return campoInvalido("projects", "obrigatório quando scope_mode é selected_projects");
  }
  std::string id = d.novoId("cred");
  Valor c = Valor::objeto({{"id", id},
                           {"organization_id", d.org()},
                           {"name", p.corpo.textoDe("name")},
                           {"description", p.corpo.textoDe("description")},
                           {"scope_mode", modo},
                           {"projects", Valor::textos(projetos)},
                           {"allowed_operations", Valor::textos(textosDe(p.corpo.membro("allowed_operations")))},
                           {"prefix", "kvc_" + id.substr(5, 4)},
                           {"created_at", Dados::instante()},
                           {"expires_at", p.corpo.textoDe("expires_at")},
                           {"last_used_at", nullptr}});
  d.credenciais.inserir(c);
  c.definir("secret", "kvc_" + id.substr(5) + "_Zx81kQ2vLm0Pw7");
  return criado(c);
}

Resposta updateApplicationCredential(Dados& d, const Pedido& p) {
  Valor* c = d.credenciais.achar(p.param("credentialId"));
  if (c == nullptr) return naoEncontrado(kCredencial, p.param("credentialId"));
  copiar(*c, p.corpo, {"allowed_operations", "projects"});
  return ok(*c);
}

Resposta rotateApplicationCredential(Dados& d, const Pedido& p) {
  Valor* c = d.credenciais.achar(p.param("credentialId"));
  if (c == nullptr) return naoEncontrado(kCredencial, p.param("credentialId"));
  std::string novo = d.novoId("k");
  c->definir("prefix", "kvc_" + novo.substr(2, 4));
  c->definir("rotated_at", Dados::instante());
  Valor r = *c;
  r.definir("secret", "kvc_" + novo.substr(2) + "_R0t4c4o9Qa");
  return ok(r);
}

Resposta revokeApplicationCredential(Dados& d, const Pedido& p) {
  if (!d.credenciais.remover(p.param("credentialId"))) return naoEncontrado(kCredencial, p.param("credentialId"));
  return semConteudo();
}

}  // namespace

void TratadoresDeCredenciais(TabelaDeTratadores& t) {
  t.insert({
      KIVO_TRATADOR(listApplicationCredentials), KIVO_TRATADOR(createApplicationCredential),
      KIVO_TRATADOR(updateApplicationCredential), KIVO_TRATADOR(rotateApplicationCredential),
      KIVO_TRATADOR(revokeApplicationCredential),
  });
}

}  // namespace sandbox
