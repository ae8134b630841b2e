// Services: creation, update, resources, scaling, rollback, deployments and
// releases, source validation, and the security scan with its findings.
#include "tratadores.h"

#include <string>
#include <utility>
#include <vector>

#include "andamento.h"
#include "leitura.h"
#include "respostas.h"
#include "resumos.h"

namespace sandbox {

namespace {

// Without environment_id the stored services are listed as they are; with it, only services whose
// environment_id equals the query value are kept, copied out of the store before listing.
Resposta listServices(Dados& d, const Pedido& p) {
  std::string amb = p.query("environment_id");
  if (amb.empty()) return ok(lista(d.servicos.itens));
  return ok(lista(copias(d.servicos.onde("environment_id", amb))));
}

// Every check runs before any state changes: the environment must exist, the name must be new in
// that environment, a given type must be web, worker or cron, and a cron service needs a non-empty
// schedule. When type is absent, both type checks are skipped.
Resposta createService(Dados& d, const Pedido& p) {
  Valor* amb = d.ambientes.achar(p.corpo.textoDe("environment_id"));
  if (amb == nullptr) return campoInvalido("environment_id", "ambiente inexistente");
  std::string nome = p.corpo.textoDe("name");
  // Names are unique per environment only, so the same name in another environment passes. The
  // match uses the found environment's own id.
  for (auto* s : d.servicos.onde("environment_id", amb->textoDe("id"))) {
    if (s->textoDe("name") == nome) {
      return falha(Conflito("SERVICO_JA_EXISTE", "Serviço já existe",
                            "O ambiente " + amb->textoDe("name") + " já tem um serviço " + nome + "."));
    }
  }
  const Valor* tipo = p.corpo.membro("type");
  if (tipo != nullptr && tipo->texto() != "web" && tipo->texto() != "worker" && tipo->texto() != "cron") {
    return campoInvalido("type", "deve ser um de: web, worker, cron");
  }
  if (tipo != nullptr && tipo->texto() == "cron" && p.corpo.textoDe("schedule").empty()) {
    return campoInvalido("schedule", "obrigatório para serviços cron");
  }
  Valor copia = *amb;
  Valor& s = d.criarServico(p.corpo, copia);
  // The activity is filed under the project_id that the new service record carries.
  d.registrarAtividade("service.created", s.textoDe("project_id"), "Serviço " + nome + " criado");
  return criado(s);
}

Resposta getService(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string&) -> Resposta {
    return ok(*srv);
  });
}

Resposta updateService(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string&) -> Resposta {
    // A null port passes this check and is copied like any other field; a numeric one must be 1 to
    // 65535, so 0 or 70000 is refused before anything is written.
    if (const Valor* porta = p.corpo.membro("port"); porta != nullptr && !porta->nulo() &&
                                                     (porta->inteiro() < 1 || porta->inteiro() > 65535)) {
      return campoInvalido("port", "deve estar entre 1 e 65535");
    }
    // These listed fields are replaced whole when present and left alone when absent.
    copiar(*srv, p.corpo, {"command", "env", "port", "schedule", "secret_refs", "source", "source_path"});
    // Scale is merged key by key into the stored scale object, so keys the body omits keep their
    // values.
    if (const Valor* e = p.corpo.membro("scale")) {
      for (const auto& [k, v] : e->membros()) srv->membro("scale")->definir(k, v);
    }
    srv->definir("updated_at", Dados::instante());
    return ok(*srv);
  });
}

// Works on the service's resources object, which must exist.
Resposta updateServiceResources(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string&) -> Resposta {
    Valor& r = *srv->membro("resources");
    // restore_defaults set to true replaces the whole object with 250/500 CPU millicores and
    // 256/512 MiB of memory, ignoring any other fields in the body.
    if (p.corpo.membro("restore_defaults") != nullptr && p.corpo.membro("restore_defaults")->booleano()) {
      r = Valor::objeto({{"cpu_request_millicores", 250}, {"cpu_limit_millicores", 500}, {"memory_request_mib", 256}, {"memory_limit_mib", 512}});
    } else {
      // The merge goes into a copy that is checked and written back only on success, so a refused
      // update leaves the stored resources untouched. Example: stored request 250, body
      // cpu_limit_millicores 200, gives 200 < 250 and is refused.
      Valor novo = r;
      copiar(novo, p.corpo, {"cpu_request_millicores", "cpu_limit_millicores", "memory_request_mib", "memory_limit_mib"});
      std::vector<CampoInvalido> campos;
      if (novo.membro("cpu_limit_millicores")->inteiro() < novo.membro("cpu_request_millicores")->inteiro()) {
        campos.push_back({"cpu_limit_millicores", "não pode ser menor que cpu_request_millicores"});
      }
      if (novo.membro("memory_limit_mib")->inteiro() < novo.membro("memory_request_mib")->inteiro()) {
        campos.push_back({"memory_limit_mib", "não pode ser menor que memory_request_mib"});
      }
      // Both limit checks are collected first, so a single failure can report both fields.
      if (!campos.empty()) return falha(Invalido(std::move(campos)));
      r = novo;
    }
    srv->definir("updated_at", Dados::instante());
    return ok(*srv);
  });
}

Resposta scaleService(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string& sid) -> Resposta {
    // The requested scale is merged into a copy and checked: min_instances must be at least 0 and
    // max_instances at least min. Example: stored min 1 and max 3 with body max_instances 0 fails
    // on max_instances. The stored scale is not changed here; the merged scale goes only into the
    // started operation.
    Valor escala = *srv->membro("scale");
    copiar(escala, p.corpo, {"mode", "min_instances", "max_instances", "size", "cpu_target_percent", "memory_target_percent"});
    int64_t min = escala.membro("min_instances")->inteiro(), max = escala.membro("max_instances")->inteiro();
    if (min < 0) return campoInvalido("min_instances", "não pode ser negativo");
    if (max < min) return campoInvalido("max_instances", "deve ser maior ou igual a min_instances");
    Valor& op = d.iniciarOperacao("service.scale", "service", sid, Valor::objeto({{"scale", escala}}));
    return aceito(op);
  });
}

Resposta rollbackService(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string& sid) -> Resposta {
    std::string alvo = p.corpo.textoDe("release_id");
    if (alvo.empty()) {
      // The newest release before the active one.
      for (auto* r : d.releases.onde("service_id", sid)) {
        if (r->textoDe("id") != srv->textoDe("current_release_id")) alvo = r->textoDe("id");
        else break;
      }
      if (alvo.empty()) {
        return falha(Conflito("SEM_RELEASE_ANTERIOR", "Nenhuma release anterior",
                              "O serviço " + srv->textoDe("name") + " não tem release anterior para onde voltar."));
      }
    } else {
      // An explicit release must exist and belong to this service; otherwise it is reported as not
      // found.
      Valor* r = d.releases.achar(alvo);
      if (r == nullptr || r->textoDe("service_id") != sid) return naoEncontrado(kRelease, alvo);
    }
    Valor& op = d.iniciarOperacao("service.rollback", "service", sid,
                                  Valor::objeto({{"release_id", alvo}, {"reason", p.corpo.textoDe("reason")}}));
    return aceito(op);
  });
}

Resposta createDeployment(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string& sid) -> Resposta {
    // An empty or absent reason becomes the default text.
    std::string motivo = p.corpo.textoDe("reason").empty() ? "implantação manual" : p.corpo.textoDe("reason");
    // The deployment is created first so the operation can name it, and then the operation's id is
    // written back onto the deployment, which gives each a link to the other.
    Valor& dep = d.criarImplantacao(*srv, "queued", motivo, 0);
    std::string did = dep.textoDe("id");
    Valor& op = d.iniciarOperacao("deployment.create", "service", sid, Valor::objeto({{"deployment_id", did}}));
    dep.definir("operation_id", op.textoDe("id"));
    // The branch asked for, else the service's own.
    const Valor* fonte = p.corpo.membro("source");
    // Branch order: body source.branch, then the service's source.branch, then "main".
    std::string ramo = fonte != nullptr ? fonte->textoDe("branch") : std::string();
    if (ramo.empty()) ramo = srv->membro("source") != nullptr ? srv->membro("source")->textoDe("branch") : std::string();
    iniciarAndamento(d, dep, ramo.empty() ? "main" : ramo);
    d.registrarAtividade("deployment.created", srv->textoDe("project_id"), "Implantação de " + srv->textoDe("name") + " pedida");
    return aceito(op);
  });
}

Resposta listDeployments(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor*, const std::string& sid) -> Resposta {
    // The copies are reversed from their stored order before paging, with 20 passed to pagina.
    return pagina(invertidas(copias(d.implantacoes.onde("service_id", sid))), p, 20);
  });
}

Resposta listReleases(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor*, const std::string& sid) -> Resposta {
    // Same reversed order as deployments, but returned as one unpaged list.
    return ok(lista(invertidas(copias(d.releases.onde("service_id", sid)))));
  });
}

Resposta getRelease(Dados& d, const Pedido& p) {
  Valor* r = d.releases.achar(p.param("releaseId"));
  if (r == nullptr) return naoEncontrado(kRelease, p.param("releaseId"));
  return ok(*r);
}

Resposta validateServiceSource(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string& sid) -> Resposta {
    const Valor* fonte = p.corpo.membro("source");
    // A body branch is used only when non-empty; otherwise "main".
    std::string ramo = fonte != nullptr && !fonte->textoDe("branch").empty() ? fonte->textoDe("branch") : "main";
    Valor::Itens avisos;
    // The one warning produced is a web service whose port is null; this expects the service to
    // carry a port member. The detection block is fixed, and valid is always true.
    if (srv->textoDe("type") == "web" && srv->membro("port")->nulo()) avisos.push_back("nenhuma porta configurada para um serviço web");
    return ok(Valor::objeto({{"service_id", sid},
                             {"valid", true},
                             {"branch", ramo},
                             {"detected", Valor::objeto({{"runtime", "node"}, {"version", "20"}, {"build_command", "npm run build"}, {"start_command", "npm start"}})},
                             {"warnings", Valor::vetor(std::move(avisos))}}));
  });
}

Resposta getServiceScan(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string& sid) -> Resposta {
    // The report is fixed as completed; scanned_at comes from Dados::instante given 4 × 86400 =
    // 345600 seconds, and the image is the service's current release id.
    return ok(Valor::objeto({{"service_id", sid},
                             {"status", "completed"},
                             {"scanned_at", Dados::instante(4 * 86400)},
                             {"image", srv->textoDe("current_release_id")},
                             {"summary", resumoDeAchados(d, sid)}}));
  });
}

Resposta listServiceFindings(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor*, const std::string& sid) -> Resposta {
    Valor::Itens itens;
    for (auto* a : d.achados.onde("service_id", sid)) {
      // Severity must match exactly; an empty or absent severity keeps every finding. Results are
      // paged with 50 passed to pagina.
      if (p.query("severity").empty() || a->textoDe("severity") == p.query("severity")) itens.push_back(*a);
    }
    return pagina(itens, p, 50);
  });
}

}  // namespace

void TratadoresDeServicos(TabelaDeTratadores& t) {
  // KIVO_TRATADOR keys each entry by the function's own name, so each name must equal its catalog
  // operation ID. std::map::insert keeps an existing key, so a duplicate name here would be
  // ignored.
  t.insert({
      KIVO_TRATADOR(listServices), KIVO_TRATADOR(createService), KIVO_TRATADOR(getService),
      KIVO_TRATADOR(updateService), KIVO_TRATADOR(updateServiceResources), KIVO_TRATADOR(scaleService),
      KIVO_TRATADOR(rollbackService), KIVO_TRATADOR(createDeployment), KIVO_TRATADOR(listDeployments),
      KIVO_TRATADOR(listReleases), KIVO_TRATADOR(getRelease), KIVO_TRATADOR(validateServiceSource),
      KIVO_TRATADOR(getServiceScan), KIVO_TRATADOR(listServiceFindings),
  });
}

}  // namespace sandbox
