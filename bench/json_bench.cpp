// Parsing and re-encoding an 8 MiB API answer, against simdjson (parse only)
// and nlohmann::json (parse and indented dump, the same job as reindentar);
// and the re-encoding written as the escaped text of a tools/call result.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdint>
#include <string>

#include "json/json.h"

namespace {

// An API-like answer of about `alvo` bytes: a page of records with texts
// (escapes and non-ASCII included), integers, decimals, booleans, nulls,
// nested objects and arrays.
std::string gerarDocumento(size_t alvo) {
  std::string s = "{\"items\":[";
  // Fixed xorshift64 seed, so every run generates the same bytes.
  uint64_t x = 88172645463325252ULL;
  auto aleatorio = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  // The size is checked only before each record, so the document overshoots alvo by up to one
  // record plus the closing text.
  for (int i = 0; s.size() < alvo; ++i) {
    if (i > 0) s += ',';
    std::string n = std::to_string(i);
    s += "{\"id\":\"prj_" + n + "\",";
    s += "\"name\":\"Projeto \\\"Ação\\\" nº " + n + "\",";
    s += "\"description\":\"Serviço de produção em São Paulo\\nlinha 2 <b>&</b> \\u00e9 😀 " +
         std::to_string(aleatorio() % 100000) + "\",";
    s += "\"slug\":\"projeto-" + n + "-web\",";
    s += "\"count\":" + std::to_string(aleatorio() % 10000000) + ",";
    s += "\"price\":" + std::to_string(aleatorio() % 100000) + "." + std::to_string(aleatorio() % 100) + ",";
    s += "\"ratio\":0.000" + std::to_string(aleatorio() % 1000) + ",";
    // The whole 64-bit value, up to 20 digits, so most of these exceed 2^53, beyond what a double
    // holds exactly.
    s += "\"big\":" + std::to_string(aleatorio()) + ",";
    s += std::string("\"active\":") + (aleatorio() % 2 ? "true" : "false") + ",";
    s += "\"deleted_at\":null,";
    s += "\"created_at\":\"2024-0" + std::to_string(1 + aleatorio() % 9) + "-15T10:20:30.123456Z\",";
    s += "\"tags\":[\"api\",\"web\",\"região-sul\"],";
    s += "\"owner\":{\"id\":\"usr_" + std::to_string(aleatorio() % 1000) +
         "\",\"email\":\"pessoa" + n + "@exemplo.com.br\",\"roles\":[\"admin\",\"dev\"],\"mfa\":true},";
    s += "\"metrics\":{\"cpu\":0." + std::to_string(aleatorio() % 1000) +
         ",\"memory\":1073741824,\"history\":[1.5,2.25,3.125,4,5e-7,1e21],\"region\":null}}";
  }
  s += "],\"next\":null,\"total\":123456}";
  return s;
}

const std::string& documento() {
  // Generated once, on the first call from the setup of whichever benchmark runs first, outside
  // any timed loop. 8u << 20 is 8,388,608 bytes.
  static const std::string d = gerarDocumento(8u << 20);
  return d;
}

void BM_analisar(benchmark::State& st) {
  const std::string& d = documento();
  for (auto _ : st) {
    auto r = json::analisar(d);
    if (!r.ok()) st.SkipWithError(r.erro().mensagem().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Every benchmark counts the input size, so their bytes-per-second figures compare directly.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(d.size()));
}
BENCHMARK(BM_analisar)->Unit(benchmark::kMillisecond);

void BM_reindentar(benchmark::State& st) {
  const std::string& d = documento();
  for (auto _ : st) {
    auto r = json::reindentar(d);
    if (!r.ok()) st.SkipWithError(r.erro().mensagem().c_str());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(d.size()));
}
BENCHMARK(BM_reindentar)->Unit(benchmark::kMillisecond);

// The same, written straight into the escaped text of a tools/call result.
void BM_reindentarComoTexto(benchmark::State& st) {
  const std::string& d = documento();
  for (auto _ : st) {
    // The prefix of a tools/call result; reindentarComoTexto appends the escaped re-encoding after
    // it, and a fresh string each iteration keeps earlier output out.
    std::string s = R"({"content":[{"type":"text","text":)";
    // base::Erro tests true only when it holds an error.
    if (base::Erro e = json::reindentarComoTexto(d, s)) st.SkipWithError(e.mensagem().c_str());
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(d.size()));
}
BENCHMARK(BM_reindentarComoTexto)->Unit(benchmark::kMillisecond);

void BM_simdjson_dom(benchmark::State& st) {
  const std::string& d = documento();
  // padded_string copies the document with the padding simdjson requires; both it and the reused
  // parser are set up outside the loop, so neither the copy nor the parser's buffer allocation is
  // timed.
  simdjson::padded_string p(d);
  simdjson::dom::parser parser;
  for (auto _ : st) {
    auto r = parser.parse(p);
    if (r.error()) st.SkipWithError(simdjson::error_message(r.error()));
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(d.size()));
}
BENCHMARK(BM_simdjson_dom)->Unit(benchmark::kMillisecond);

void BM_nlohmann_parse_dump2(benchmark::State& st) {
  const std::string& d = documento();
  for (auto _ : st) {
    // dump(2) indents by two spaces, matching the output reindentar produces.
    std::string s = nlohmann::json::parse(d).dump(2);
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(d.size()));
}
BENCHMARK(BM_nlohmann_parse_dump2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
