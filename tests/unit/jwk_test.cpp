// Public keys read from JWKs: the keys an issuer may publish, and those
// refused (short or broken RSA, an EC point off its curve or of the wrong
// length, kinds not read), which a set leaves out without failing.
#include "transporte/jwk.h"

#include <gtest/gtest.h>

#include <string>

#include "comum/assinador_jwt.h"
#include "json/json.h"
#include "transporte/jwt.h"

namespace {

using teste::ChaveDeTeste;

// Parses `jwk`, records a test failure if it is not JSON, and hands the root value to
// ChavePublica::deJWK; the key or its error is returned unchanged.
base::Resultado<transporte::ChavePublica> ler(const std::string& jwk) {
  auto doc = json::analisar(jwk);
  EXPECT_TRUE(doc) << jwk;
  return transporte::ChavePublica::deJWK(doc->raiz());
}

// `jwk` with member `nome` given `valor` (raw JSON).
std::string com(std::string jwk, const std::string& nome, const std::string& valor) {
  // Drops the closing brace and adds the new member after a comma. This assumes `jwk` ends in '}'
  // and already has a member. For example, com(R"({"kty":"RSA"})", "kid", "7") gives
  // {"kty":"RSA","kid":7}.
  jwk.pop_back();
  return jwk + ",\"" + nome + "\":" + valor + "}";
}

TEST(JWK, ChavesRecusadas) {
  // Static, so the keys are generated once; the 1024-bit key exists only to fall under the
  // 2048-bit bound.
  static const ChaveDeTeste rsa = ChaveDeTeste::rsa("r"), curta = ChaveDeTeste::rsa("c", 1024),
                            ec = ChaveDeTeste::ec("e", "P-256");
  // Thirty-two bytes is the length of a P-256 coordinate, so the "off the curve" case passes the
  // length check and reaches the point check.
  const std::string x1 = teste::base64url(std::string(32, '\x01'));
  struct Caso {
    const char* nome;
    std::string jwk;
    std::string erro;  // empty: accepted
  };
  // Each case is matched against the full error text, so changing a message means changing its
  // case here.
  const Caso casos[] = {
      {"RSA 2048", rsa.jwk(), ""},
      {"EC P-256", ec.jwk(), ""},
      {"RSA 1024", curta.jwk(), "jwk: chave RSA com menos de 2048 bits"},
      {"RSA com e = 1", com(rsa.jwk(), "e", "\"AQ\""), "jwk: chave RSA inválida"},
      {"RSA sem n", R"({"kty":"RSA","e":"AQAB"})", "jwk: falta n"},
      {"n que não é base64url", R"({"kty":"RSA","n":"a+b","e":"AQAB"})", "jwk: n não é base64url"},
      {"ponto fora da curva", R"({"kty":"EC","crv":"P-256","x":")" + x1 + R"(","y":")" + x1 + R"("})",
       "jwk: chave EC inválida"},
      {"coordenada curta", R"({"kty":"EC","crv":"P-256","x":"AQ","y":"AQ"})",
       "jwk: coordenada com o tamanho errado para P-256"},
      {"P-521", R"({"kty":"EC","crv":"P-521","x":"AQ","y":"AQ"})", "jwk: curva não aceita"},
      {"simétrica", R"({"kty":"oct","k":"c2VncmVkbw"})", "jwk: kty não aceito"},
      {"kid que é número", com(rsa.jwk(), "kid", "7"), "jwk: kty, kid, alg ou use não é texto"},
  };
  // An empty expected error means the key must be read; otherwise the read must fail with exactly
  // that message.
  for (const Caso& c : casos) {
    auto k = ler(c.jwk);
    if (c.erro.empty()) {
      EXPECT_TRUE(k) << c.nome << ": " << k.erro().mensagem();
    } else {
      ASSERT_FALSE(k) << c.nome;
      EXPECT_EQ(k.erro().mensagem(), c.erro) << c.nome;
    }
  }
}

TEST(JWK, ConjuntoDeixaDeForaOQueNaoServe) {
  static const ChaveDeTeste rsa = ChaveDeTeste::rsa("r"), ec = ChaveDeTeste::ec("e", "P-384");
  // The set holds five entries: the RSA key, the EC key limited to ES384, a symmetric key, an RSA
  // key with a one-byte n, and the EC key with use enc. The replace removes the original
  // "use":"sig", member (12 characters). Its position in ec.jwk() is also valid in the longer
  // string, because com only changes the end.
  const std::string conjunto = R"({"keys":[)" + rsa.jwk() + "," + com(ec.jwk(), "alg", "\"ES384\"") +
                               R"(,{"kty":"oct","k":"AQ"},{"kty":"RSA","n":"AQ","e":"AQAB"},)" +
                               com(ec.jwk(), "use", "\"enc\"").replace(ec.jwk().find("\"use\":\"sig\","), 12, "") +
                               "]}";
  auto ks = transporte::lerConjuntoJWK(conjunto);
  ASSERT_TRUE(ks) << ks.erro().mensagem();
  // Only the first RSA key and the ES384 EC key remain: the symmetric key, the short RSA key and
  // the enc key are left out without failing the set.
  ASSERT_EQ(ks->size(), 2u);
  EXPECT_EQ((*ks)[0].kid(), "r");
  EXPECT_EQ((*ks)[1].alg(), "ES384");
  // A key restricted to one algorithm serves no other, nor does a key of
  // another kind.
  EXPECT_TRUE(transporte::chaveServe((*ks)[1], transporte::Algoritmo::ES384));
  EXPECT_FALSE(transporte::chaveServe((*ks)[1], transporte::Algoritmo::ES256));
  EXPECT_FALSE(transporte::chaveServe((*ks)[0], transporte::Algoritmo::ES256));
  // A key without alg serves any algorithm of its own kind.
  EXPECT_TRUE(transporte::chaveServe((*ks)[0], transporte::Algoritmo::PS256));

  std::string cento = R"({"keys":[)";
  // Every one of the 101 entries is a kind the set would skip, yet the count alone refuses the
  // whole set.
  for (int i = 0; i < 101; ++i) cento += (i ? "," : "") + std::string(R"({"kty":"oct"})");
  EXPECT_EQ(transporte::lerConjuntoJWK(cento + "]}").erro().mensagem(), "jwks: mais de 100 chaves");
  // A top-level array has no keys member, so it is refused rather than read as an empty set.
  EXPECT_EQ(transporte::lerConjuntoJWK(R"([1])").erro().mensagem(), "jwks: falta o vetor keys");
}

}  // namespace
