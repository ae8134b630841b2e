// Deployments: details, timeline, build logs, and their streams as
// server-sent events.
#include "tratadores.h"

#include <string>
#include <utility>

#include "respostas.h"

namespace sandbox {

namespace {

Resposta getDeployment(Dados& d, const Pedido& p) {
  return comImplantacao(d, p, [&](Valor* dep, const std::string&) -> Resposta {
    return ok(*dep);
  });
}

Resposta getDeploymentTimeline(Dados& d, const Pedido& p) {
  return comImplantacao(d, p, [&](Valor* dep, const std::string& did) -> Resposta {
    std::string estado = dep->textoDe("status");
    const char* const etapas[] = {"queued", "building", "pushing", "releasing", "healthy"};
    int alcancadas = estado == "queued" ? 1 : estado == "building" ? 2 : 5;
    Valor::Itens itens;
    for (int i = 0; i < 5; ++i) {
      std::string e = etapas[i];
      std::string st = i < alcancadas ? "done" : "pending";
      if (i == alcancadas - 1 && (estado == "queued" || estado == "building")) st = "in_progress";
      if (estado == "failed" && i == 4) {
        e = "health_check";
        st = "failed";
      }
      if (estado == "cancelled" && i >= 1) st = "skipped";
      itens.push_back(Valor::objeto({{"stage", e}, {"status", st}, {"at", st == "pending" || st == "skipped" ? Valor() : Valor(dep->textoDe("created_at"))}}));
    }
    return ok(Valor::objeto({{"deployment_id", did}, {"status", estado}, {"stages", Valor::vetor(std::move(itens))}}));
  });
}

Resposta getBuildLogs(Dados& d, const Pedido& p) {
  return comImplantacao(d, p, [&](Valor*, const std::string& did) -> Resposta {
    return pagina(d.logsDeBuild[did], p, 200);
  });
}

Resposta listDeploymentLogs(Dados& d, const Pedido& p) {
  return comImplantacao(d, p, [&](Valor*, const std::string& did) -> Resposta {
    return pagina(d.logsDeExecucao[did], p, 200);
  });
}

std::string eventoSSE(std::string_view tipo, int64_t id, const Valor& dados) {
  return "id: " + std::to_string(id) + "\nevent: " + std::string(tipo) + "\ndata: " + dados.json() + "\n\n";
}

Resposta streamBuildLogs(Dados& d, const Pedido& p) {
  return comImplantacao(d, p, [&](Valor* dep, const std::string& did) -> Resposta {
    Resposta r;
    r.tipo = "text/event-stream";
    int64_t n = 0;
    for (const auto& l : d.logsDeBuild[did]) r.corpo += eventoSSE("log", ++n, l);
    r.corpo += eventoSSE("end", ++n, Valor::objeto({{"deployment_id", did}, {"status", dep->textoDe("status")}}));
    return r;
  });
}

Resposta streamDeploymentEvents(Dados& d, const Pedido& p) {
  return comImplantacao(d, p, [&](Valor* dep, const std::string& did) -> Resposta {
    Resposta r;
    r.tipo = "text/event-stream";
    int64_t n = 0;
    std::string estado = dep->textoDe("status");
    for (const char* e : {"queued", "building"}) {
      r.corpo += eventoSSE("status", ++n, Valor::objeto({{"deployment_id", did}, {"status", e}, {"at", dep->textoDe("created_at")}}));
      if (estado == e) return r;
    }
    r.corpo += eventoSSE("status", ++n, Valor::objeto({{"deployment_id", did}, {"status", estado}, {"at", Dados::instante()}}));
    return r;
  });
}

}  // namespace

void TratadoresDeImplantacoes(TabelaDeTratadores& t) {
  t.insert({
      KIVO_TRATADOR(getDeployment), KIVO_TRATADOR(getDeploymentTimeline), KIVO_TRATADOR(getBuildLogs),
      KIVO_TRATADOR(listDeploymentLogs), KIVO_TRATADOR(streamBuildLogs), KIVO_TRATADOR(streamDeploymentEvents),
  });
}

}  // namespace sandbox
