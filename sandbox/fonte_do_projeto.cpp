// A project's source of code: the repository it builds from, the OAuth
// authorization that lists repositories, and the Git provider's webhook events.
#include "tratadores.h"

#include <string>

#include "respostas.h"

namespace sandbox {

namespace {

// A project that exists but has no source is answered as {connected: false}, not as not found. The
// stored record lacks "project_id", so it is added only to the copy.
Resposta getProjectSource(Dados& d, const Pedido& p) {
  std::string id = p.param("projectId");
  if (d.projetos.achar(id) == nullptr) return naoEncontrado(kProjeto, id);
  auto it = d.fontes.find(id);
  if (it == d.fontes.end()) return ok(Valor::objeto({{"project_id", id}, {"connected", false}}));
  Valor r = it->second;
  r.definir("project_id", id);
  return ok(r);
}

// The kind defaults to "git", and only git needs an owner/repo form with a slash. Provider, ref
// and kind fall back to "github", "main" and "git" when empty.
Resposta setProjectSource(Dados& d, const Pedido& p) {
  std::string id = p.param("projectId");
  if (d.projetos.achar(id) == nullptr) return naoEncontrado(kProjeto, id);
  std::string repo = p.corpo.textoDe("repository");
  std::string tipo = p.corpo.textoDe("kind").empty() ? "git" : p.corpo.textoDe("kind");
  if (tipo == "git" && repo.find('/') == std::string::npos) return campoInvalido("repository", "use o formato dono/repositório");
  // An authorization is optional, but when one is named it must exist and have reached
  // "authorized".
  if (std::string a = p.corpo.textoDe("authorization_id"); !a.empty()) {
    Valor* aut = d.autorizacoes.achar(a);
    if (aut == nullptr || aut->textoDe("status") != "authorized") return campoInvalido("authorization_id", "autorização inexistente ou não concluída");
  }
  Valor f = Valor::objeto({{"kind", tipo},
                           {"provider", p.corpo.textoDe("provider").empty() ? "github" : p.corpo.textoDe("provider")},
                           {"account", p.corpo.textoDe("account")},
                           {"repository", repo},
                           {"ref", p.corpo.textoDe("ref").empty() ? "main" : p.corpo.textoDe("ref")},
                           {"connected", true},
                           {"connected_at", Dados::instante()}});
  // The source is stored before "project_id" is added, so the stored record stays without it. A
  // second call replaces the earlier source.
  d.fontes[id] = f;
  f.definir("project_id", id);
  return ok(f);
}

Resposta disconnectProjectSource(Dados& d, const Pedido& p) {
  std::string id = p.param("projectId");
  if (d.projetos.achar(id) == nullptr) return naoEncontrado(kProjeto, id);
  // Two 404s are kept apart: a missing project answers with kProjeto, and a project without a
  // source answers with kFonte.
  if (d.fontes.erase(id) == 0) return naoEncontrado(kFonte, id);
  return semConteudo();
}

// The provider comes from the path and must be github, gitlab or bitbucket. The new authorization
// starts as "pending".
Resposta startProjectSourceAuthorization(Dados& d, const Pedido& p) {
  std::string id = p.param("projectId");
  if (d.projetos.achar(id) == nullptr) return naoEncontrado(kProjeto, id);
  std::string prov = p.param("provider");
  if (prov != "github" && prov != "gitlab" && prov != "bitbucket") {
    return campoInvalido("provider", "deve ser um de: github, gitlab, bitbucket");
  }
  std::string aut = d.novoId("auth");
  // The state reuses the identifier's suffix after "auth-". For example, "auth-00002a" gives
  // "st-00002a".
  std::string estado = "st-" + aut.substr(5);
  d.autorizacoes.inserir(Valor::objeto({{"id", aut},
                                        {"project_id", id},
                                        {"provider", prov},
                                        {"state", estado},
                                        {"status", "pending"},
                                        {"created_at", Dados::instante()}}));
  // expires_at is instante(-600), which is ten minutes after now, because a negative "seconds ago"
  // lies in the future.
  return criado(Valor::objeto({{"authorization_id", aut},
                               {"provider", prov},
                               {"state", estado},
                               {"authorize_url", "https://" + prov + ".example/login/oauth/authorize?state=" + estado},
                               {"expires_at", Dados::instante(-600)}}));
}

// Finds the pending authorization of this project whose state matches the body. A second
// completion finds it no longer pending and fails as an unknown state.
Resposta completeProjectSourceAuthorization(Dados& d, const Pedido& p) {
  std::string id = p.param("projectId");
  if (d.projetos.achar(id) == nullptr) return naoEncontrado(kProjeto, id);
  for (auto* a : d.autorizacoes.onde("state", p.corpo.textoDe("state"))) {
    if (a->textoDe("project_id") != id || a->textoDe("status") != "pending") continue;
    a->definir("status", "authorized");
    a->definir("account", "demo-comercio");
    return ok(*a);
  }
  return campoInvalido("state", "estado desconhecido ou vencido");
}

// An authorization of another project is treated as missing, so its id cannot be used across
// projects.
Valor* autorizacaoDoProjeto(Dados& d, const Pedido& p) {
  Valor* a = d.autorizacoes.achar(p.param("authorizationId"));
  return a != nullptr && a->textoDe("project_id") == p.param("projectId") ? a : nullptr;
}

// While the authorization is still pending, the answer is a conflict. Once authorized, the
// repository list is fixed.
Resposta listAuthorizedRepositories(Dados& d, const Pedido& p) {
  Valor* a = autorizacaoDoProjeto(d, p);
  if (a == nullptr) return naoEncontrado(kAutorizacao, p.param("authorizationId"));
  if (a->textoDe("status") != "authorized") {
    return falha(Conflito("AUTORIZACAO_PENDENTE", "Autorização pendente", "O provedor ainda não confirmou a autorização."));
  }
  return ok(lista({Valor::objeto({{"full_name", "demo-comercio/loja"}, {"default_branch", "main"}, {"private", true}}),
                   Valor::objeto({{"full_name", "demo-comercio/pagamentos"}, {"default_branch", "main"}, {"private", true}}),
                   Valor::objeto({{"full_name", "demo-comercio/site"}, {"default_branch", "master"}, {"private", false}})}));
}

// Removes the authorization whatever its status, pending or authorized.
Resposta abandonProjectSourceAuthorization(Dados& d, const Pedido& p) {
  if (autorizacaoDoProjeto(d, p) == nullptr) return naoEncontrado(kAutorizacao, p.param("authorizationId"));
  d.autorizacoes.remover(p.param("authorizationId"));
  return semConteudo();
}

// Any binding id is accepted and nothing is stored. Each call still spends a fresh "evt"
// identifier from the sequence.
Resposta receiveGitEvent(Dados& d, const Pedido& p) {
  return aceito(Valor::objeto({{"accepted", true}, {"binding_id", p.param("bindingId")}, {"event_id", d.novoId("evt")}}));
}

}  // namespace

// Registers the handlers for the project's source and its authorizations.
void TratadoresDaFonteDoProjeto(TabelaDeTratadores& t) {
  t.insert({
      KIVO_TRATADOR(getProjectSource), KIVO_TRATADOR(setProjectSource), KIVO_TRATADOR(disconnectProjectSource),
      KIVO_TRATADOR(startProjectSourceAuthorization), KIVO_TRATADOR(completeProjectSourceAuthorization),
      KIVO_TRATADOR(listAuthorizedRepositories), KIVO_TRATADOR(abandonProjectSourceAuthorization),
      KIVO_TRATADOR(receiveGitEvent),
  });
}

}  // namespace sandbox
