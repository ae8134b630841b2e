#pragma once
// Keys and signed tokens for the tests of the OAuth resource server: key
// pairs made on the spot with OpenSSL, their public halves as JWKs, and
// compact JWS tokens signed with any algorithm (HS256 too, for the tokens
// that must be refused).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace teste {

class ChaveDeTeste {
 public:
  static ChaveDeTeste rsa(std::string kid, int bits = 2048);
  // `curva`: "P-256" or "P-384".
  static ChaveDeTeste ec(std::string kid, std::string curva);

  const std::string& kid() const { return kid_; }
  // The public half as a JWK object (kty, kid, n/e or crv/x/y; "use":"sig").
  std::string jwk() const;
  // The public half as SubjectPublicKeyInfo PEM text.
  std::string pemPublica() const;
  // The signature of `entrada` with `alg` (RS256, RS384, RS512, PS256 for
  // RSA; ES256, ES384 for EC, as raw r||s).
  std::string assinar(std::string_view alg, std::string_view entrada) const;

 private:
  std::shared_ptr<EVP_PKEY> evp_;
  std::string kid_, curva_;
};

std::string base64url(std::string_view bytes);
// {"keys":[...]} of the given keys.
std::string conjuntoJWK(const std::vector<const ChaveDeTeste*>& chaves);
// A compact JWS: the header and payload JSON as given, signed by `chave`
// with the header's "alg" passed as `alg`.
std::string tokenAssinado(const ChaveDeTeste& chave, std::string_view alg, std::string_view cabecalho,
                          std::string_view carga);
// HMAC-SHA256 of `dados` under `segredo`.
std::string hmacSHA256(std::string_view segredo, std::string_view dados);

}  // namespace teste
