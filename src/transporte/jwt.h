#pragma once
// Access tokens as JSON Web Tokens in compact JWS form (RFC 7515, 7519):
// splitting and decoding one, checking its signature against a public key,
// and judging its claims against the issuer and audience this server
// requires. Only asymmetric algorithms are accepted (RS256, RS384, RS512,
// PS256, ES256, ES384); "none", the HMAC family and anything else are
// refused before any key is looked at, so a public key can never be used as
// an HMAC secret. Keys named inside a token (jku, x5u, jwk) are never used.
//
// Every refusal is an error whose message is a short reason in Portuguese
// ("assinatura inválida") and whose chain holds ErrTokenRecusado; no refusal
// ever quotes the token or a part of it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "base/resultado.h"
#include "transporte/jwk.h"

namespace transporte {

// In the chain of every refusal that is the token's own fault: the answer to
// the request is a 401 with error="invalid_token". An error without it (the
// issuer's keys could not be fetched) is the server's.
extern const base::Erro ErrTokenRecusado;

// Longer tokens are refused before anything is decoded.
constexpr size_t kTamanhoMaximoDoToken = 16 * 1024;
// The clock difference allowed between this server and the issuer, each way.
constexpr int64_t kFolgaDoRelogio = 60;

enum class Algoritmo : uint8_t { RS256, RS384, RS512, PS256, ES256, ES384 };

// A compact JWS split and decoded, its signature not yet checked.
struct JWS {
  Algoritmo alg = Algoritmo::RS256;
  std::string kid;            // empty when the header names none
  std::string carga;          // the payload (JSON text)
  std::string assinatura;     // the signature's bytes
  std::string assinado;       // "header.payload" as sent: what the signature covers
};

// Splits and decodes `token`: three base64url parts, a header that is a JSON
// object with an accepted "alg" (and no "crit"), a payload that is a JSON
// object.
base::Resultado<JWS> decodificarJWS(std::string_view token);

// Whether `chave` may check a signature made with `alg`: its kind fits (RSA
// for RS* and PS*, the curve for ES*), it is not for encryption, and the
// algorithm it is restricted to, if any, is `alg`.
bool chaveServe(const ChavePublica& chave, Algoritmo alg);

// Whether the token's signature was made by `chave`'s private key. ES*
// signatures come as r||s of the curve's size and are checked as such.
bool assinaturaConfere(const JWS& jws, const ChavePublica& chave);

// What the claims must say.
struct Exigencias {
  std::string emissor;    // "iss", compared exactly
  std::string audiencia;  // one of "aud" (a text or a vector of texts), compared exactly
  int64_t folga = kFolgaDoRelogio;
};

// The claims kept from an accepted token.
struct Reivindicacoes {
  std::string sujeito;  // "sub"
  int64_t expira = 0;   // "exp", seconds since the Unix epoch
  std::string escopo;   // "scope", empty when absent
};

// Judges the payload at `agora` (seconds since the Unix epoch): "iss" and
// "aud" as required, "sub" a non-empty text, "exp" present and not past by
// more than the allowance, "nbf" and "iat", when present, not ahead by more
// than it. Claim names are matched exactly.
base::Resultado<Reivindicacoes> conferirReivindicacoes(std::string_view carga, const Exigencias& exigencias,
                                                      int64_t agora);

}  // namespace transporte
