// Deployments: details, timeline, build logs, and their streams as
// server-sent events. The streams of a deployment in play (andamento.h) go
// on as it moves and end with it; those of any other answer at once.
#include "tratadores.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "andamento.h"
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
    // A deployment in play that failed did so in its build; the seeded
    // failures are health checks that never answered.
    bool falhouNoBuild = estado == "failed" && d.andamentos.contains(did);
    int alcancadas = estado == "queued"                      ? 1
                     : estado == "building" || falhouNoBuild ? 2
                     : estado == "deploying"                 ? 4
                                                             : 5;
    bool andando = estado == "queued" || estado == "building" || estado == "deploying";
    Valor::Itens itens;
    for (int i = 0; i < 5; ++i) {
      std::string e = etapas[i];
      std::string st = i < alcancadas ? "done" : "pending";
      if (i == alcancadas - 1 && andando) st = "in_progress";
      if (falhouNoBuild) {
        st = i == 0 ? "done" : i == 1 ? "failed" : "skipped";
      } else if (estado == "failed" && i == 4) {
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

bool emAndamento(Dados& d, const std::string& did) {
  auto it = d.andamentos.find(did);
  return it != d.andamentos.end() && !it->second.terminou;
}

// Each event's id is its position, from 1. The events below append to
// `saida` those with ids above `visto`, move `visto` past them, and say
// whether the stream is over.

// A `log` per build line, then `end` with the status once the deployment
// moves no more.
bool eventosDoBuild(Dados& d, const std::string& did, int64_t& visto, std::string& saida) {
  int64_t n = 0;
  for (const auto& l : d.logsDeBuild[did]) {
    if (++n > visto) saida += eventoSSE("log", n, l);
  }
  bool fim = !emAndamento(d, did);
  if (fim && ++n > visto) {
    const Valor* dep = d.implantacoes.achar(did);
    std::string estado = dep != nullptr ? dep->textoDe("status") : std::string();
    saida += eventoSSE("end", n, Valor::objeto({{"deployment_id", did}, {"status", estado}}));
  }
  visto = std::max(visto, n);
  return fim;
}

// A `status` per change. A deployment that never played tells its history
// in short: queued and building at its creation, then where it ended.
bool eventosDeEstado(Dados& d, const std::string& did, int64_t& visto, std::string& saida) {
  Valor::Itens estados;
  bool fim = true;
  if (auto it = d.andamentos.find(did); it != d.andamentos.end()) {
    estados = it->second.estados;
    fim = it->second.terminou;
  } else if (const Valor* dep = d.implantacoes.achar(did)) {
    std::string estado = dep->textoDe("status");
    for (const char* e : {"queued", "building"}) {
      estados.push_back(Valor::objeto({{"deployment_id", did}, {"status", e}, {"at", dep->textoDe("created_at")}}));
      if (estado == e) break;
    }
    if (estado != "queued" && estado != "building") {
      estados.push_back(Valor::objeto({{"deployment_id", did}, {"status", estado}, {"at", Dados::instante()}}));
    }
  }
  int64_t n = 0;
  for (const auto& e : estados) {
    if (++n > visto) saida += eventoSSE("status", n, e);
  }
  visto = std::max(visto, n);
  return fim;
}

using Eventos = bool (*)(Dados&, const std::string&, int64_t&, std::string&);

// The events after the request's Last-Event-ID; a stream that is not over
// goes on with the events as they come.
Resposta fluxoDeEventos(Dados& d, const Pedido& p, Eventos eventos) {
  return comImplantacao(d, p, [&](Valor*, const std::string& did) -> Resposta {
    Resposta r;
    r.tipo = "text/event-stream";
    int64_t visto = p.ultimoEvento;
    if (eventos(d, did, visto, r.corpo)) return r;
    r.continuacao = [did, visto, eventos](Dados& dados, std::string& saida) mutable {
      atualizarAndamentos(dados);
      return eventos(dados, did, visto, saida);
    };
    return r;
  });
}

Resposta streamBuildLogs(Dados& d, const Pedido& p) { return fluxoDeEventos(d, p, eventosDoBuild); }

Resposta streamDeploymentEvents(Dados& d, const Pedido& p) { return fluxoDeEventos(d, p, eventosDeEstado); }

}  // namespace

void TratadoresDeImplantacoes(TabelaDeTratadores& t) {
  t.insert({
      KIVO_TRATADOR(getDeployment), KIVO_TRATADOR(getDeploymentTimeline), KIVO_TRATADOR(getBuildLogs),
      KIVO_TRATADOR(listDeploymentLogs), KIVO_TRATADOR(streamBuildLogs), KIVO_TRATADOR(streamDeploymentEvents),
  });
}

}  // namespace sandbox
