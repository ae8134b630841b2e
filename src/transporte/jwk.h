#pragma once
// Public keys as an issuer publishes them (JSON Web Keys, RFC 7517/7518):
// RSA keys of 2048 bits or more, and EC keys on P-256 and P-384, each turned
// into an OpenSSL key that checks signatures.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"
#include "json/json.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace transporte {

// The kinds of key a token's algorithm may ask for.
enum class TipoDeChave { RSA, P256, P384 };

// One public key, immutable once read. Copies share the OpenSSL key, which
// any number of threads may use to verify at once.
class ChavePublica {
 public:
  // Reads one JWK object: "kty" RSA with "n" and "e", or EC with "crv"
  // (P-256, P-384) and "x", "y" of the curve's full length, a point on it.
  // "kid", "alg" and "use" are kept as they are.
  static base::Resultado<ChavePublica> deJWK(const json::Valor& jwk);

  const std::string& kid() const { return kid_; }
  // The algorithm the key is restricted to ("alg"), or empty.
  const std::string& alg() const { return alg_; }
  // "use": "sig", "enc" or empty.
  const std::string& uso() const { return uso_; }
  TipoDeChave tipo() const { return tipo_; }
  EVP_PKEY* evp() const { return evp_.get(); }

 private:
  std::shared_ptr<EVP_PKEY> evp_;
  std::string kid_, alg_, uso_;
  TipoDeChave tipo_ = TipoDeChave::RSA;
};

// The keys of a JWK set document ({"keys":[...]}) that can check signatures.
// Keys meant for encryption ("use":"enc") and keys that `deJWK` refuses
// (symmetric, OKP, another curve, a short RSA modulus, a malformed member)
// are left out, so one odd key never takes the others down. Fails when the
// text is no JWK set, or holds more than 100 keys.
base::Resultado<std::vector<ChavePublica>> lerConjuntoJWK(std::string_view texto);

}  // namespace transporte
