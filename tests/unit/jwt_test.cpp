// The claims of a token judged at a fixed instant: where the clock allowance
// ends on each side, and claim names matched exactly.
#include "transporte/jwt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The fixed "now" in seconds that every exp, nbf and iat below is measured against.
constexpr int64_t kAgora = 1'800'000'000;

// The iss, aud and sub match the Exigencias below, so each case only varies what `extra` adds;
// `extra` must start with a comma.
std::string carga(const std::string& extra) {
  return R"({"iss":"https://id.example","aud":"https://mcp.example","sub":"ana")" + extra + "}";
}

TEST(Reivindicacoes, LimitesDaFolgaEMembrosExatos) {
  const transporte::Exigencias ex{.emissor = "https://id.example", .audiencia = "https://mcp.example"};
  struct Caso {
    std::string extra;
    std::string erro;  // empty: accepted
  };
  // The allowance is 60 s on each side. An exp 59 s before now passes and one 60 s before fails.
  // An nbf or iat 60 s ahead (1800000060) passes, and one 61 s ahead fails. Values of ±1e300
  // cannot be held as seconds and are refused as out of range.
  const Caso casos[] = {
      {",\"exp\":1799999941", ""},  // 59 s past
      {",\"exp\":1799999940", "token expirado"},  // 60 s past
      {",\"exp\":1800000100,\"nbf\":1800000060", ""},
      {",\"exp\":1800000100,\"nbf\":1800000061", "token ainda não vale (nbf)"},
      {",\"exp\":1800000100,\"iat\":1800000060", ""},
      {",\"exp\":1800000100,\"iat\":1800000061", "token emitido no futuro (iat)"},
      {",\"exp\":1e300", "exp fora do intervalo"},
      {",\"exp\":-1e300", "exp fora do intervalo"},
      {",\"EXP\":1800000100", "falta exp"},
      {",\"exp\":1,\"exp\":1800000100", ""},  // the last occurrence counts
      {",\"exp\":1800000100,\"nbf\":null", "nbf não é um número"},
  };
  for (const Caso& c : casos) {
    auto r = transporte::conferirReivindicacoes(carga(c.extra), ex, kAgora);
    if (c.erro.empty()) {
      ASSERT_TRUE(r) << c.extra << ": " << r.erro().mensagem();
      EXPECT_EQ(r->sujeito, "ana");
    } else {
      ASSERT_FALSE(r) << c.extra;
      EXPECT_EQ(r.erro().mensagem(), c.erro) << c.extra;
      // Every claim refusal must also carry ErrTokenRecusado, so callers can tell a bad token from
      // other failures.
      EXPECT_TRUE(r.erro().e(transporte::ErrTokenRecusado));
    }
  }
  // Member names are case-sensitive: "ISS" is not iss. With sub and exp valid, the only fault left
  // is the issuer, reported as the wrong issuer.
  auto r = transporte::conferirReivindicacoes(
      R"({"ISS":"https://id.example","aud":"https://mcp.example","sub":"ana","exp":1800000100})", ex, kAgora);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro().mensagem(), "emissor errado");
}

}  // namespace
