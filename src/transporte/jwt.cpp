/*
 * Verifies compact JWS access tokens in three steps, each feeding the next. decodificarJWS splits
 * the token, decodes its parts and checks the header. assinaturaConfere checks the signature over
 * "header.payload" with one ChavePublica. conferirReivindicacoes parses the payload again and
 * judges iss, aud, the time claims and sub. chaveServe decides which keys may be tried for an
 * algorithm and is applied again inside assinaturaConfere. Every refusal built here goes through
 * recusado, so it carries ErrTokenRecusado in its chain.
 */
#include "transporte/jwt.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "json/json.h"
#include "kivo/base64.h"

namespace transporte {

// One shared instance: refusals wrap it, so callers can find it in the chain instead of comparing
// messages.
const base::Erro ErrTokenRecusado = base::Erro::novo("token recusado");

namespace {

// The reason becomes the message, and ErrTokenRecusado sits beneath it in the chain.
base::Erro recusado(std::string motivo) { return base::Erro::envolver(std::move(motivo), ErrTokenRecusado); }

// The only names accepted; "none", HS256 and any other text give nullopt, so the token is refused
// before a key is sought.
std::optional<Algoritmo> algoritmoDe(std::string_view nome) {
  if (nome == "RS256") return Algoritmo::RS256;
  if (nome == "RS384") return Algoritmo::RS384;
  if (nome == "RS512") return Algoritmo::RS512;
  if (nome == "PS256") return Algoritmo::PS256;
  if (nome == "ES256") return Algoritmo::ES256;
  if (nome == "ES384") return Algoritmo::ES384;
  return std::nullopt;
}

// Gives the JOSE name back so it can be compared with a key's "alg" member in chaveServe.
std::string_view nomeDe(Algoritmo a) {
  switch (a) {
    case Algoritmo::RS256: return "RS256";
    case Algoritmo::RS384: return "RS384";
    case Algoritmo::RS512: return "RS512";
    case Algoritmo::PS256: return "PS256";
    case Algoritmo::ES256: return "ES256";
    case Algoritmo::ES384: return "ES384";
  }
  return "";
}

// PS256 uses SHA-256 like RS256; the PSS padding is set separately in assinaturaConfere.
const EVP_MD* resumoDe(Algoritmo a) {
  switch (a) {
    case Algoritmo::RS256:
    case Algoritmo::PS256:
    case Algoritmo::ES256: return EVP_sha256();
    case Algoritmo::RS384:
    case Algoritmo::ES384: return EVP_sha384();
    case Algoritmo::RS512: return EVP_sha512();
  }
  return nullptr;
}

struct LiberaMD {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct LiberaECDSA {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

// r||s, each `metade` bytes, as the DER sequence OpenSSL checks; empty when
// the signature has another size.
std::string derDeECDSA(std::string_view bruta, size_t metade) {
  // Example: ES256 needs exactly 64 bytes, r in bytes 0–31 and s in bytes 32–63. A signature of
  // any other length, a DER-encoded one included, gives empty.
  if (bruta.size() != 2 * metade) return {};
  auto bytes = reinterpret_cast<const unsigned char*>(bruta.data());
  std::unique_ptr<ECDSA_SIG, LiberaECDSA> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(bytes, static_cast<int>(metade), nullptr);
  BIGNUM* s = BN_bin2bn(bytes + metade, static_cast<int>(metade), nullptr);
  // On success ECDSA_SIG_set0 takes r and s over and sig frees them; on failure they are still
  // this function's to free.
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  // Called first with no buffer to learn the length, then again to write, which moves p past the
  // bytes written.
  int n = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (n <= 0) return {};
  std::string der(static_cast<size_t>(n), '\0');
  auto p = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_ECDSA_SIG(sig.get(), &p) != n) return {};
  return der;
}

// A NumericDate claim: a JSON number, possibly with a fraction, taken down
// to whole seconds. None when absent; an error when not a finite number.
base::Erro instante(const json::Valor& carga, std::string_view nome, std::optional<int64_t>& destino) {
  // An absent claim leaves destino unset; the caller decides whether that is allowed.
  auto v = json::ultimoExato(carga, nome);
  if (!v) return {};
  if (v->tipo() != json::Tipo::Numero) return recusado(std::string(nome) + " não é um número");
  std::string_view t = v->bruto();
  double d = 0;
  // from_chars must consume the number's whole raw text; exponent forms such as 1.7e9 are
  // accepted.
  auto [fim, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  // ±2^62 s is far past any date a token may name, and keeps the sums below
  // from overflowing.
  constexpr double kLimite = 4.6e18;
  if (ec != std::errc() || fim != t.data() + t.size() || !std::isfinite(d) || d > kLimite || d < -kLimite) {
    return recusado(std::string(nome) + " fora do intervalo");
  }
  // floor rounds toward minus infinity: 1700000000.9 becomes 1700000000 and -0.5 becomes -1.
  destino = static_cast<int64_t>(std::floor(d));
  return {};
}

bool audienciaContem(const json::Valor& aud, std::string_view exigida) {
  // A text aud must equal exigida exactly. In a vector, non-text elements are skipped and any
  // matching text suffices. Any other type never matches.
  if (aud.tipo() == json::Tipo::Texto) return aud.texto() == exigida;
  if (aud.tipo() != json::Tipo::Vetor) return false;
  for (size_t i = 0; i < aud.tamanho(); ++i) {
    json::Valor a = aud.elemento(i);
    if (a.tipo() == json::Tipo::Texto && a.texto() == exigida) return true;
  }
  return false;
}

}  // namespace

base::Resultado<JWS> decodificarJWS(std::string_view token) {
  if (token.empty()) return recusado("token vazio");
  // The length check comes first, so an oversized token is refused before any base64 or JSON work.
  if (token.size() > kTamanhoMaximoDoToken) return recusado("token longo demais");
  size_t p1 = token.find('.');
  // Exactly two dots are required: for "a.b.c" p1 is 1 and p2 is 3, and a third dot after p2
  // refuses the token.
  size_t p2 = p1 == std::string_view::npos ? p1 : token.find('.', p1 + 1);
  if (p2 == std::string_view::npos || token.find('.', p2 + 1) != std::string_view::npos) {
    return recusado("token malformado: não tem três partes");
  }
  auto cabecalho = kivo::decodificarBase64URL(token.substr(0, p1));
  auto carga = kivo::decodificarBase64URL(token.substr(p1 + 1, p2 - p1 - 1));
  auto assinatura = kivo::decodificarBase64URL(token.substr(p2 + 1));
  if (!cabecalho || !carga || !assinatura) return recusado("token malformado: base64url inválido");

  auto docCabecalho = json::analisar(*cabecalho);
  if (!docCabecalho || docCabecalho->raiz().tipo() != json::Tipo::Objeto) {
    return recusado("token malformado: cabeçalho não é um objeto JSON");
  }
  const json::Valor h = docCabecalho->raiz();
  auto alg = json::ultimoExato(h, "alg");
  if (!alg || alg->tipo() != json::Tipo::Texto) return recusado("token malformado: falta alg");
  auto algoritmo = algoritmoDe(alg->texto());
  if (!algoritmo) return recusado("algoritmo não aceito");
  // An extension the issuer marks as critical is one this server does not
  // know, and must not ignore.
  if (json::ultimoExato(h, "crit")) return recusado("cabeçalho com crit não aceito");
  JWS jws;
  jws.alg = *algoritmo;
  if (auto kid = json::ultimoExato(h, "kid")) {
    if (kid->tipo() != json::Tipo::Texto) return recusado("token malformado: kid não é texto");
    jws.kid = std::string(kid->texto());
  }

  // The payload is parsed only to make sure it is an object; its text is kept and parsed again by
  // conferirReivindicacoes.
  auto docCarga = json::analisar(*carga);
  if (!docCarga || docCarga->raiz().tipo() != json::Tipo::Objeto) {
    return recusado("token malformado: carga não é um objeto JSON");
  }
  jws.carga = std::move(*carga);
  jws.assinatura = std::move(*assinatura);
  // The signed input is the original text up to the second dot, not a re-encoding of the decoded
  // parts.
  jws.assinado = std::string(token.substr(0, p2));
  return jws;
}

bool chaveServe(const ChavePublica& chave, Algoritmo alg) {
  if (chave.uso() == "enc") return false;
  // A key with no "alg" may serve any algorithm of its kind; one with "alg" serves only that exact
  // name.
  if (!chave.alg().empty() && chave.alg() != nomeDe(alg)) return false;
  switch (alg) {
    case Algoritmo::RS256:
    case Algoritmo::RS384:
    case Algoritmo::RS512:
    case Algoritmo::PS256: return chave.tipo() == TipoDeChave::RSA;
    case Algoritmo::ES256: return chave.tipo() == TipoDeChave::P256;
    case Algoritmo::ES384: return chave.tipo() == TipoDeChave::P384;
  }
  return false;
}

bool assinaturaConfere(const JWS& jws, const ChavePublica& chave) {
  // chaveServe is checked again here, so a key of the wrong kind is never handed to OpenSSL with
  // this digest.
  if (!chaveServe(chave, jws.alg) || chave.evp() == nullptr) return false;
  std::string der;
  std::string_view assinatura = jws.assinatura;
  if (jws.alg == Algoritmo::ES256 || jws.alg == Algoritmo::ES384) {
    der = derDeECDSA(jws.assinatura, jws.alg == Algoritmo::ES256 ? 32 : 48);
    if (der.empty()) return false;
    assinatura = der;
  }
  std::unique_ptr<EVP_MD_CTX, LiberaMD> md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by md
  // pctx is filled by EVP_DigestVerifyInit and freed together with md.
  bool ok = md && EVP_DigestVerifyInit(md.get(), &pctx, resumoDe(jws.alg), nullptr, chave.evp()) == 1;
  if (ok && jws.alg == Algoritmo::PS256) {
    // RSASSA-PSS as JWA fixes it: MGF1 with the same hash, salt as long as the hash.
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
  }
  // One-shot verification over the bytes in assinado; ok stays false once any earlier step has
  // failed.
  ok = ok && EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size(),
                              reinterpret_cast<const unsigned char*>(jws.assinado.data()), jws.assinado.size()) == 1;
  // A signature that does not check leaves its reason on this thread's
  // OpenSSL error queue; nobody else will read it.
  if (!ok) ERR_clear_error();
  return ok;
}

base::Resultado<Reivindicacoes> conferirReivindicacoes(std::string_view carga, const Exigencias& exigencias,
                                                      int64_t agora) {
  auto doc = json::analisar(carga);
  if (!doc || doc->raiz().tipo() != json::Tipo::Objeto) return recusado("token malformado: carga não é um objeto JSON");
  const json::Valor c = doc->raiz();

  auto iss = json::ultimoExato(c, "iss");
  // Each check below returns on its first failure, so only one reason is reported.
  if (!iss || iss->tipo() != json::Tipo::Texto || iss->texto() != exigencias.emissor) return recusado("emissor errado");
  auto aud = json::ultimoExato(c, "aud");
  if (!aud || !audienciaContem(*aud, exigencias.audiencia)) return recusado("audiência errada");

  std::optional<int64_t> exp, nbf, iat;
  if (base::Erro e = instante(c, "exp", exp)) return e;
  if (base::Erro e = instante(c, "nbf", nbf)) return e;
  if (base::Erro e = instante(c, "iat", iat)) return e;
  if (!exp) return recusado("falta exp");
  // Example with folga 60 and exp 1000: agora 1059 passes and 1060 is refused. With nbf 1100,
  // agora 1040 passes and 1039 is refused, and iat has the same bound. instante's limit keeps
  // these sums within int64_t.
  if (agora >= *exp + exigencias.folga) return recusado("token expirado");
  if (nbf && *nbf > agora + exigencias.folga) return recusado("token ainda não vale (nbf)");
  if (iat && *iat > agora + exigencias.folga) return recusado("token emitido no futuro (iat)");

  Reivindicacoes r;
  r.expira = *exp;
  auto sub = json::ultimoExato(c, "sub");
  // sub is checked after the time claims; an empty text is refused like an absent one.
  if (!sub || sub->tipo() != json::Tipo::Texto || sub->texto().empty()) return recusado("falta sub");
  r.sujeito = std::string(sub->texto());
  // A scope of any other type is ignored and escopo stays empty.
  if (auto escopo = json::ultimoExato(c, "scope"); escopo && escopo->tipo() == json::Tipo::Texto) {
    r.escopo = std::string(escopo->texto());
  }
  return r;
}

}  // namespace transporte
