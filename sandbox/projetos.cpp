// Projects: creation, removal, overview, security, and what hangs under one
// (alerts, deployments, services, members, previews, publications, limits,
// variables and secrets, effective configuration).
#include "tratadores.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "respostas.h"
#include "resumos.h"
#include "variaveis.h"

namespace sandbox {

namespace {

// A project with its environments embedded.
Valor projetoCompleto(Dados& d, const Valor& prj) {
  // Works on a local Valor built from the stored project and adds an "environments" array with
  // every environment whose project_id equals this project's id. The stored project itself is not
  // given that member.
  Valor r = prj;
  r.definir("environments", Valor::vetor(copias(d.ambientes.onde("project_id", prj.textoDe("id")))));
  return r;
}

// Every stored project is answered, in stored order, with its environments embedded, as a single
// page whose next_cursor is null.
Resposta listProjects(Dados& d, const Pedido&) {
  Valor::Itens itens;
  for (const auto& prj : d.projetos.itens) itens.push_back(projetoCompleto(d, prj));
  return ok(lista(std::move(itens)));
}

Resposta createProject(Dados& d, const Pedido& p) {
  std::string nome = p.corpo.textoDe("name");
  // A name needs 1 to 40 characters, each a lowercase ASCII letter, a digit or a hyphen. "Api", ""
  // and a 41-character name are all refused on the name field.
  bool valido = !nome.empty() && nome.size() <= 40 && std::all_of(nome.begin(), nome.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!valido) return campoInvalido("name", "use de 1 a 40 letras minúsculas, dígitos ou hífens");
  // The duplicate check runs after the shape check, so a malformed name never reaches the conflict
  // answer.
  if (!d.projetos.onde("name", nome).empty()) {
    return falha(Conflito("PROJETO_JA_EXISTE", "Projeto já existe",
                          "Já existe um projeto chamado " + nome + " nesta organização.", "Escolha outro nome."));
  }
  // An empty or absent application_zone_id passes. Only a non-empty id that matches no stored zone
  // is refused.
  if (std::string z = p.corpo.textoDe("application_zone_id"); !z.empty() && d.zonas.achar(z) == nullptr) {
    return campoInvalido("application_zone_id", "zona de aplicação inexistente");
  }
  // The project is stored and its activity recorded only after every check has passed, so a
  // refused request changes no data.
  Valor& prj = d.criarProjeto(p.corpo);
  d.registrarAtividade("project.created", prj.textoDe("id"), "Projeto " + nome + " criado");
  return criado(projetoCompleto(d, prj));
}

Resposta getProject(Dados& d, const Pedido& p) {
  Valor* prj = d.projetos.achar(p.param("projectId"));
  if (prj == nullptr) return naoEncontrado(kProjeto, p.param("projectId"));
  return ok(projetoCompleto(d, *prj));
}

Resposta deleteProject(Dados& d, const Pedido& p) {
  std::string id = p.param("projectId");
  // The project is removed first. If no project has that id, the answer is a 404 and nothing else
  // is touched.
  if (!d.projetos.remover(id)) return naoEncontrado(kProjeto, id);
  // Environment variables and secrets are keyed "environment/<id>". They must be erased while the
  // project's environments are still in d.ambientes, because the erase_if below drops those
  // environments and their ids with them.
  for (auto* amb : d.ambientes.onde("project_id", id)) {
    d.variaveis.erase("environment/" + amb->textoDe("id"));
    d.segredos.erase("environment/" + amb->textoDe("id"));
  }
  // Every record in these collections whose project_id equals the deleted id is dropped.
  for (Colecao* c : {&d.ambientes, &d.servicos, &d.alertas, &d.previews, &d.publicacoes}) {
    std::erase_if(c->itens, [&](const Valor& v) { return v.textoDe("project_id") == id; });
  }
  d.variaveis.erase("project/" + id);
  d.segredos.erase("project/" + id);
  d.membrosDoProjeto.erase(id);
  d.fontes.erase(id);
  d.dominioCanonico.erase(id);
  // The optional "reason" body member only extends the activity text. With reason "teste" the text
  // is "Projeto apagado: teste"; without a reason it is "Projeto apagado".
  std::string motivo = p.corpo.textoDe("reason");
  d.registrarAtividade("project.deleted", id, "Projeto apagado" + (motivo.empty() ? std::string() : ": " + motivo));
  return semConteudo();
}

Resposta getProjectOverview(Dados& d, const Pedido& p) {
  Valor* prj = d.projetos.achar(p.param("projectId"));
  if (prj == nullptr) return naoEncontrado(kProjeto, p.param("projectId"));
  std::string id = prj->textoDe("id");
  Valor::Itens servicos;
  // Each service goes out as a slim summary. Its last_deployment is the last stored deployment
  // with that service_id, or null when it has none.
  for (auto* s : d.servicos.onde("project_id", id)) {
    servicos.push_back(Valor::objeto({{"id", s->textoDe("id")},
                                      {"name", s->textoDe("name")},
                                      {"type", s->textoDe("type")},
                                      {"status", s->textoDe("status")},
                                      {"environment_id", s->textoDe("environment_id")},
                                      {"last_deployment", ultimaImplantacao(d, "service_id", s->textoDe("id"))}}));
  }
  Valor::Itens abertos;
  for (auto* a : d.alertas.onde("project_id", id)) {
    // Only alerts whose status is exactly "open" are listed; closed or other states are left out.
    if (a->textoDe("status") == "open") abertos.push_back(*a);
  }
  return ok(Valor::objeto({{"project", *prj},
                           {"environments", Valor::vetor(copias(d.ambientes.onde("project_id", id)))},
                           {"services", Valor::vetor(std::move(servicos))},
                           {"open_alerts", Valor::vetor(std::move(abertos))},
                           {"canonical_domain", d.dominioCanonico[id]}}));
}

Resposta getProjectSecurity(Dados& d, const Pedido& p) {
  Valor* prj = d.projetos.achar(p.param("projectId"));
  if (prj == nullptr) return naoEncontrado(kProjeto, p.param("projectId"));
  Valor::Itens servicos;
  // The grade is C when the project's services together have at least one critical finding, and A
  // otherwise. For example, services with 0 and 2 critical findings sum to 2, which gives C. tls
  // and secrets_encrypted are fixed values, not read from stored records.
  int64_t criticos = 0;
  for (auto* s : d.servicos.onde("project_id", prj->textoDe("id"))) {
    Valor resumo = resumoDeAchados(d, s->textoDe("id"));
    // The dereference has a value because resumoDeAchados always sets all five severities,
    // "critical" among them.
    criticos += resumo.membro("critical")->inteiro();
    servicos.push_back(Valor::objeto({{"service_id", s->textoDe("id")}, {"name", s->textoDe("name")}, {"findings", resumo}}));
  }
  return ok(Valor::objeto({{"project_id", prj->textoDe("id")},
                           {"grade", criticos > 0 ? "C" : "A"},
                           {"tls", "enforced"},
                           {"secrets_encrypted", true},
                           {"last_scan_at", Dados::instante(4 * 86400)},
                           {"services", Valor::vetor(std::move(servicos))}}));
}

Resposta listProjectAlerts(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    // invertidas reverses the stored order of the matches before they are listed.
    return ok(lista(invertidas(copias(d.alertas.onde("project_id", pid)))));
  });
}

Resposta listProjectDeployments(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return ok(lista(invertidas(copias(d.implantacoes.onde("project_id", pid)))));
  });
}

Resposta listProjectServices(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return ok(lista(copias(d.servicos.onde("project_id", pid))));
  });
}

Resposta listProjectMembers(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return ok(lista(d.membrosDoProjeto[pid]));
  });
}

Resposta grantProjectMember(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    // The subject comes from the path and must start with "user:" or "group:". For "user:u-12",
    // substr(5) drops the five-character prefix and looks up "u-12", and the member is named after
    // that user. A group keeps the whole subject as its name, and its existence is not checked.
    std::string sujeito = p.param("subject");
    if (!sujeito.starts_with("user:") && !sujeito.starts_with("group:")) {
      return campoInvalido("subject", "use user:<id> ou group:<nome>");
    }
    std::string nome = sujeito;
    if (sujeito.starts_with("user:")) {
      Valor* u = d.usuarios.achar(sujeito.substr(5));
      if (u == nullptr) return naoEncontrado(kUsuario, sujeito.substr(5));
      nome = u->textoDe("name");
    }
    auto& membros = d.membrosDoProjeto[pid];
    // Granting a subject already present answers 200 with the existing entry, leaving its role and
    // granted_at unchanged.
    for (const auto& m : membros) {
      if (m.textoDe("subject") == sujeito) return ok(m);
    }
    // A new entry always gets the role "member" and the current instant as granted_at.
    membros.push_back(Valor::objeto({{"subject", sujeito}, {"name", nome}, {"role", "member"}, {"granted_at", Dados::instante()}}));
    return ok(membros.back());
  });
}

Resposta revokeProjectMember(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    auto& membros = d.membrosDoProjeto[pid];
    // Every entry whose subject equals the path parameter is removed. If none was removed, the
    // answer is a 404 for MEMBRO.
    auto n = std::erase_if(membros, [&](const Valor& m) { return m.textoDe("subject") == p.param("subject"); });
    if (n == 0) return naoEncontrado(kMembro, p.param("subject"));
    return semConteudo();
  });
}

Resposta listProjectPreviews(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return ok(lista(copias(d.previews.onde("project_id", pid))));
  });
}

Resposta listProjectPublications(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return ok(lista(invertidas(copias(d.publicacoes.onde("project_id", pid)))));
  });
}

Resposta dismissPublicationAttempt(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    Valor* pub = d.publicacoes.achar(p.param("operationId"));
    // A publication that belongs to another project gets the same not-found answer as an id that
    // matches nothing.
    if (pub == nullptr || pub->textoDe("project_id") != pid) return naoEncontrado(kPublicacao, p.param("operationId"));
    // Dismissing the same publication again sets dismissed_at anew.
    pub->definir("dismissed", true);
    pub->definir("dismissed_at", Dados::instante());
    return ok(*pub);
  });
}

Resposta listProjectLimits(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    auto limite = [](const char* recurso, int64_t usado, int64_t max) {
      return Valor::objeto({{"resource", recurso}, {"used", usado}, {"limit", max}});
    };
    // Only the services and environments counts come from stored data, against limits of 10 and 5.
    // The instances and memory_mib rows are fixed numbers.
    return ok(lista({limite("services", static_cast<int64_t>(d.servicos.onde("project_id", pid).size()), 10),
                     limite("environments", static_cast<int64_t>(d.ambientes.onde("project_id", pid).size()), 5),
                     limite("instances", 7, 20),
                     limite("memory_mib", 3584, 8192)}));
  });
}

Resposta listProjectVariables(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    // Every project-level variable and secret handler uses the scope key "project/<id>".
    // deleteProject erases that same key and getEffectiveConfiguration reads it.
    return listarVariaveis(d, "project/" + pid);
  });
}
Resposta putProjectVariable(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return gravarVariavel(d, "project/" + pid, p);
  });
}
Resposta deleteProjectVariable(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return apagarVariavel(d, "project/" + pid, p);
  });
}
Resposta listProjectSecrets(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return listarSegredos(d, "project/" + pid);
  });
}
Resposta putProjectSecret(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return gravarSegredo(d, "project/" + pid, p);
  });
}
Resposta deleteProjectSecret(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return apagarSegredo(d, "project/" + pid, p);
  });
}

Resposta getEffectiveConfiguration(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    // Without an environment query the sandbox looks for "production". The value may match either
    // an environment's id or its name.
    std::string pedido = p.query("environment").empty() ? "production" : p.query("environment");
    Valor* amb = nullptr;
    for (auto* a : d.ambientes.onde("project_id", pid)) {
      // The loop does not stop at the first match, so when several environments match, the last
      // one in stored order is used.
      if (a->textoDe("id") == pedido || a->textoDe("name") == pedido) amb = a;
    }
    if (amb == nullptr) return naoEncontrado(kAmbiente, pedido);
    // Scopes are read organization, then project, then environment. Each key is set into one
    // object per kind, once per scope that defines it, in that order.
    std::vector<std::pair<std::string, std::string>> escopos = {{"organization", "organization/" + d.org()},
                                                                {"project", "project/" + pid},
                                                                {"environment", "environment/" + amb->textoDe("id")}};
    Valor variaveis = Valor::objeto();
    Valor segredos = Valor::objeto();
    for (const auto& [origem, escopo] : escopos) {
      for (const auto& v : d.variaveis[escopo]) {
        variaveis.definir(v.textoDe("key"), Valor::objeto({{"key", v.textoDe("key")}, {"value", v.textoDe("value")}, {"source", origem}}));
      }
      for (const auto& [k, s] : d.segredos[escopo]) {
        // A secret is reported only by key, version and scope of origin; its value is never put in
        // the answer.
        segredos.definir(k, Valor::objeto({{"key", k}, {"version", s.versao}, {"source", origem}}));
      }
    }
    Valor::Itens vs, ss;
    // The answer arrays are rebuilt from the members of the combined objects, in the order
    // membros() yields them.
    for (const auto& [_, v] : variaveis.membros()) vs.push_back(v);
    for (const auto& [_, s] : segredos.membros()) ss.push_back(s);
    return ok(Valor::objeto({{"project_id", pid},
                             {"environment_id", amb->textoDe("id")},
                             {"variables", Valor::vetor(std::move(vs))},
                             {"secrets", Valor::vetor(std::move(ss))}}));
  });
}

}  // namespace

// Registers every handler in this file under its operation name, which is how the router later
// finds it by operation id.
void TratadoresDeProjetos(TabelaDeTratadores& t) {
  t.insert({
      KIVO_TRATADOR(listProjects), KIVO_TRATADOR(createProject), KIVO_TRATADOR(getProject),
      KIVO_TRATADOR(deleteProject), KIVO_TRATADOR(getProjectOverview), KIVO_TRATADOR(getProjectSecurity),
      KIVO_TRATADOR(listProjectAlerts), KIVO_TRATADOR(listProjectDeployments), KIVO_TRATADOR(listProjectServices),
      KIVO_TRATADOR(listProjectMembers), KIVO_TRATADOR(grantProjectMember), KIVO_TRATADOR(revokeProjectMember),
      KIVO_TRATADOR(listProjectPreviews), KIVO_TRATADOR(listProjectPublications),
      KIVO_TRATADOR(dismissPublicationAttempt), KIVO_TRATADOR(listProjectLimits), KIVO_TRATADOR(listProjectVariables),
      KIVO_TRATADOR(putProjectVariable), KIVO_TRATADOR(deleteProjectVariable), KIVO_TRATADOR(listProjectSecrets),
      KIVO_TRATADOR(putProjectSecret), KIVO_TRATADOR(deleteProjectSecret), KIVO_TRATADOR(getEffectiveConfiguration),
  });
}

}  // namespace sandbox
