// The cost of verifying one bearer token, by part: splitting and decoding,
// the signature for each accepted algorithm, and the claims.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "comum/assinador_jwt.h"
#include "json/json.h"
#include "transporte/jwt.h"

namespace {

using teste::ChaveDeTeste;

int64_t agora() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// exp is an hour ahead and iat is now, both fixed when the sample is built, so the claims check
// passes for runs shorter than an hour.
std::string carga() {
  return R"({"iss":"https://id.example","aud":["https://mcp.example/mcp"],"sub":"ana","scope":"kivo:ler",)"
         R"("exp":)" + std::to_string(agora() + 3600) + R"(,"iat":)" + std::to_string(agora()) + "}";
}

struct Amostra {
  std::string token;
  transporte::ChavePublica chave;
};

Amostra amostra(const ChaveDeTeste& k, const std::string& alg) {
  std::string token =
      teste::tokenAssinado(k, alg, R"({"alg":")" + alg + R"(","kid":")" + k.kid() + R"(","typ":"JWT"})", carga());
  const std::string jwk = k.jwk();  // the document holds views into it
  auto doc = json::analisar(jwk);
  return Amostra{token, *transporte::ChavePublica::deJWK(doc->raiz())};
}

// Each iteration decodes, checks the signature against the key taken from the JWK, then the
// claims; the && stops at the first refusal.
void Verificar(benchmark::State& st, const ChaveDeTeste* k, const char* alg) {
  Amostra a = amostra(*k, alg);
  // The issuer and audience match the iss and aud written by carga().
  const transporte::Exigencias ex{.emissor = "https://id.example", .audiencia = "https://mcp.example/mcp"};
  for (auto _ : st) {
    auto jws = transporte::decodificarJWS(a.token);
    bool ok = jws && transporte::assinaturaConfere(*jws, a.chave) &&
              transporte::conferirReivindicacoes(jws->carga, ex, agora()).ok();
    if (!ok) st.SkipWithError("recusado");
    benchmark::DoNotOptimize(ok);
  }
}

void Decodificar(benchmark::State& st) {
  // A key of its own, made once; only splitting and decoding are timed.
  static const ChaveDeTeste k = ChaveDeTeste::rsa("r");
  Amostra a = amostra(k, "RS256");
  for (auto _ : st) benchmark::DoNotOptimize(transporte::decodificarJWS(a.token));
}

// Each key is generated on the first call and reused; RS256 and PS256 share the same RSA key.
const ChaveDeTeste* rsa() {
  static const ChaveDeTeste k = ChaveDeTeste::rsa("r");
  return &k;
}
const ChaveDeTeste* p256() {
  static const ChaveDeTeste k = ChaveDeTeste::ec("e", "P-256");
  return &k;
}
const ChaveDeTeste* p384() {
  static const ChaveDeTeste k = ChaveDeTeste::ec("e", "P-384");
  return &k;
}

}  // namespace

BENCHMARK(Decodificar)->Unit(benchmark::kMicrosecond);
// The key getters run when the benchmarks are registered, before main, so key generation is never
// timed.
BENCHMARK_CAPTURE(Verificar, RS256, rsa(), "RS256")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Verificar, PS256, rsa(), "PS256")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Verificar, ES256, p256(), "ES256")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Verificar, ES384, p384(), "ES384")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
