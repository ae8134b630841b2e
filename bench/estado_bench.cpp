// The requestState of a question: made on the first call, checked on the
// retry. Both run once per confirmed call, beside an API round trip.
#include <benchmark/benchmark.h>

#include <string>

#include "mcp/estado_da_pergunta.h"

namespace {

constexpr int64_t kAgora = 1'800'000'000'000;

struct Dados {
  mcp::ChaveDeEstado chave = mcp::ChaveDeEstado::de(std::string(32, 'k'));
  std::string args = mcp::resumo(R"({"projectId":"prj-loja"})");
  std::string quem = mcp::resumo("Bearer kivo_app_0123456789abcdef");
  mcp::Vinculo v{"kivo_projects_delete", args, "org-demo", quem};
};

void BM_EmitirEstado(benchmark::State& s) {
  Dados d;
  for (auto _ : s) benchmark::DoNotOptimize(d.chave.emitir(d.v, kAgora));
}
BENCHMARK(BM_EmitirEstado);

void BM_ConferirEstado(benchmark::State& s) {
  Dados d;
  std::string estado = *d.chave.emitir(d.v, kAgora);
  for (auto _ : s) {
    // The digest of the retried arguments is part of every check.
    std::string args = mcp::resumo(R"({"projectId":"prj-loja"})");
    mcp::Vinculo v = d.v;
    v.argumentos = args;
    benchmark::DoNotOptimize(d.chave.conferir(estado, v, kAgora));
  }
}
BENCHMARK(BM_ConferirEstado);

}  // namespace

BENCHMARK_MAIN();
