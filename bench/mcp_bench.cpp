// In-process costs of the server: one small request line through decode,
// dispatch and encode, and the whole tools/list answer.
#include <benchmark/benchmark.h>

#include "kivo/cliente.h"
#include "mcp/servidor.h"
#include "nucleo.h"

namespace {

std::unique_ptr<bancada::Nucleo> servidor(bool tudo) {
  return bancada::nucleo(mcp::Config{nullptr, "org", tudo, tudo, "v"});
}

void BM_LinhaPing(benchmark::State& st) {
  auto s = servidor(false);
  const std::string_view linha = R"({"jsonrpc":"2.0","id":42,"method":"ping"})";
  for (auto _ : st) {
    auto r = s->tratarLinha(base::Contexto::fundo(), linha);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LinhaPing);

// A typical tools/call up to the point where the request would leave: the
// argument check fails on the path parameter, so nothing is sent.
void BM_LinhaToolsCallAteORequest(benchmark::State& st) {
  auto s = servidor(false);
  const std::string_view linha =
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"kivo_projects_get","arguments":{"projectId":""}}})";
  for (auto _ : st) {
    auto r = s->tratarLinha(base::Contexto::fundo(), linha);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LinhaToolsCallAteORequest);

void BM_ToolsList118(benchmark::State& st) {
  auto s = servidor(true);
  const std::string_view linha = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  size_t bytes = 0;
  for (auto _ : st) {
    auto r = s->tratarLinha(base::Contexto::fundo(), linha);
    bytes = r->texto.size();
    benchmark::DoNotOptimize(r);
  }
  st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ToolsList118)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
