// A project's runtime logs and observability: summary, requests and runtime.
#include "tratadores.h"

#include <string>
#include <utility>

#include "respostas.h"

namespace sandbox {

namespace {

// Runtime log lines of the project's services, newest deployment of each.
Resposta getRuntimeLogs(Dados& d, const Pedido& p) {
  // Walks every service of the project and every deployment of each, so a service's lines are
  // gathered from all of its deployments. Each filter below applies only when its query parameter
  // is non-empty.
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    std::string servico = p.query("service"), nivel = p.query("level"), q = p.query("q");
    std::string de = p.query("from"), ate = p.query("to");
    Valor::Itens linhas;
    for (auto* s : d.servicos.onde("project_id", pid)) {
      // The service parameter matches either the service's id or its name.
      if (!servico.empty() && s->textoDe("id") != servico && s->textoDe("name") != servico) continue;
      for (auto* dep : d.implantacoes.onde("service_id", s->textoDe("id"))) {
        for (const auto& l : d.logsDeExecucao[dep->textoDe("id")]) {
          if (!nivel.empty() && l.textoDe("level") != nivel) continue;
          // q is a plain, case-sensitive substring match on the message.
          if (!q.empty() && l.textoDe("message").find(q) == std::string::npos) continue;
          // from and to compare timestamps as text and keep equal values. This follows time order
          // only while every timestamp shares one fixed-width format, such as ISO 8601.
          if (!de.empty() && l.textoDe("timestamp") < de) continue;
          if (!ate.empty() && l.textoDe("timestamp") > ate) continue;
          linhas.push_back(l);
        }
      }
    }
    // Newest first. stable_sort keeps lines with equal timestamps in the order gathered: by
    // service, then deployment, then line.
    std::stable_sort(linhas.begin(), linhas.end(),
                     [](const Valor& a, const Valor& b) { return a.textoDe("timestamp") > b.textoDe("timestamp"); });
    return pagina(linhas, p, 200);
  });
}

Valor filtrosDeObservabilidade(const Pedido& p) {
  // window is always present, as "24h" when not given. The other filters appear only when given,
  // so the echo never carries empty strings.
  Valor f = Valor::objeto({{"window", p.query("window").empty() ? "24h" : p.query("window")}});
  for (const char* k : {"environment", "service", "from", "to", "route", "status_class"}) {
    if (!p.query(k).empty()) f.definir(k, p.query(k));
  }
  return f;
}

Resposta getObservabilitySummary(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    // Fixed figures that ignore the filters, which are only echoed back. They agree with each
    // other: the four status classes sum to the total of 184220, and 5709 5xx answers over 184220
    // give the 0.031 error rate.
    return ok(Valor::objeto({{"project_id", pid},
                             {"filters", filtrosDeObservabilidade(p)},
                             {"requests", Valor::objeto({{"total", 184220},
                                                         {"per_minute", 127.9},
                                                         {"error_rate", 0.031},
                                                         {"p50_ms", 38},
                                                         {"p95_ms", 412},
                                                         {"p99_ms", 1180}})},
                             {"status_classes", Valor::objeto({{"2xx", 171203}, {"3xx", 4410}, {"4xx", 2898}, {"5xx", 5709}})},
                             {"runtime", Valor::objeto({{"cpu_percent", 46.5},
                                                        {"memory_percent", 71.2},
                                                        {"instances", 4},
                                                        {"restarts", 2}})}}));
  });
}

Resposta getObservabilityRequests(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    Valor::Itens serie;
    // Six points, i from 5 down to 0, with Dados::instante given offsets 14400 s apart. i = 5
    // gives 36250 requests, 1140 errors and a p95 of 425 ms; i = 0 gives 30000, 800 and 380.
    for (int i = 5; i >= 0; --i) {
      serie.push_back(Valor::objeto({{"at", Dados::instante(i * 4 * 3600)},
                                     {"requests", 30000 + i * 1250},
                                     {"errors", 800 + (i % 3) * 170},
                                     {"p95_ms", 380 + i * 9}}));
    }
    return ok(Valor::objeto({{"project_id", pid},
                             {"filters", filtrosDeObservabilidade(p)},
                             {"series", Valor::vetor(std::move(serie))},
                             {"top_routes", Valor::vetor({Valor::objeto({{"route", "/api/produtos"}, {"requests", 90412}, {"error_rate", 0.004}, {"p95_ms", 96}}),
                                                          Valor::objeto({{"route", "/api/pedidos"}, {"requests", 21877}, {"error_rate", 0.211}, {"p95_ms", 2210}}),
                                                          Valor::objeto({{"route", "/healthz"}, {"requests", 17280}, {"error_rate", 0}, {"p95_ms", 3}})})}}));
  });
}

Resposta getObservabilityRuntime(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    Valor::Itens servicos;
    int64_t i = 0;
    for (auto* s : d.servicos.onde("project_id", pid)) {
      // Figures grow with the service's position i among the project's services: the third (i = 2)
      // shows 55.5% CPU and 340 MiB. Only the first reports restarts.
      servicos.push_back(Valor::objeto({{"service_id", s->textoDe("id")},
                                        {"name", s->textoDe("name")},
                                        {"cpu_percent", 31.5 + 12.0 * static_cast<double>(i)},
                                        {"memory_mib", 212 + 64 * i},
                                        {"memory_limit_mib", 512},
                                        {"instances", 2},
                                        {"restarts", i == 0 ? 2 : 0}}));
      ++i;
    }
    return ok(Valor::objeto({{"project_id", pid}, {"filters", filtrosDeObservabilidade(p)}, {"services", Valor::vetor(std::move(servicos))}}));
  });
}

}  // namespace

void TratadoresDeObservabilidade(TabelaDeTratadores& t) {
  t.insert({
      KIVO_TRATADOR(getRuntimeLogs), KIVO_TRATADOR(getObservabilitySummary), KIVO_TRATADOR(getObservabilityRequests),
      KIVO_TRATADOR(getObservabilityRuntime),
  });
}

}  // namespace sandbox
