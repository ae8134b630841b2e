/*
 * Makes OpenSSL keys for the tests and turns them into JWKs, PEM text and compact JWS signatures.
 * A key is made once by rsa or ec and shared through evp_. Its public numbers are read back out
 * for jwk, and assinar converts EC signatures from DER to the fixed-width r||s form that JWS uses.
 * Every OpenSSL failure aborts the process, because none of these helpers has a way to return an
 * error.
 */
#include "comum/assinador_jwt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>

#include "kivo/base64.h"

namespace teste {
namespace {

[[noreturn]] void falhar(const char* o_que) {
  std::fprintf(stderr, "assinador de teste: %s falhou\n", o_que);
  std::abort();
}

// When tamanho is 0, the number takes its minimal byte length, as used for RSA n and e. When it is
// positive, the number is left-padded with zeros to that width. For example, a P-256 coordinate
// whose top byte is zero has 31 significant bytes and is still written as 32.
std::string bytesDoNumero(EVP_PKEY* k, const char* nome, int tamanho) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(k, nome, &bn) != 1) falhar(nome);
  int n = tamanho > 0 ? tamanho : BN_num_bytes(bn);
  std::string s(static_cast<size_t>(n), '\0');
  if (BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(s.data()), n) != n) falhar("BN_bn2binpad");
  BN_free(bn);
  return s;
}

// Reads the digit part after two letters: "RS384" gives "384". Every other suffix, including those
// of PS256 and ES256, gets SHA-256.
const EVP_MD* resumo(std::string_view alg) {
  if (alg.substr(2) == "384") return EVP_sha384();
  if (alg.substr(2) == "512") return EVP_sha512();
  return EVP_sha256();
}

}  // namespace

std::string base64url(std::string_view bytes) { return kivo::codificarBase64URL(bytes); }

ChaveDeTeste ChaveDeTeste::rsa(std::string kid, int bits) {
  ChaveDeTeste c;
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  if (k == nullptr) falhar("gerar RSA");
  c.evp_.reset(k, EVP_PKEY_free);
  c.kid_ = std::move(kid);
  return c;
}

ChaveDeTeste ChaveDeTeste::ec(std::string kid, std::string curva) {
  ChaveDeTeste c;
  // Any name other than "P-256" makes a P-384 key. curva_ keeps the name as it was given.
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curva == "P-256" ? "P-256" : "P-384");
  if (k == nullptr) falhar("gerar EC");
  c.evp_.reset(k, EVP_PKEY_free);
  c.kid_ = std::move(kid);
  c.curva_ = std::move(curva);
  return c;
}

std::string ChaveDeTeste::jwk() const {
  // An empty curva_ marks an RSA key.
  if (curva_.empty()) {
    return R"({"kty":"RSA","use":"sig","kid":")" + kid_ + R"(","n":")" +
           base64url(bytesDoNumero(evp_.get(), OSSL_PKEY_PARAM_RSA_N, 0)) + R"(","e":")" +
           base64url(bytesDoNumero(evp_.get(), OSSL_PKEY_PARAM_RSA_E, 0)) + R"("})";
  }
  int tamanho = curva_ == "P-256" ? 32 : 48;
  return R"({"kty":"EC","use":"sig","kid":")" + kid_ + R"(","crv":")" + curva_ + R"(","x":")" +
         base64url(bytesDoNumero(evp_.get(), OSSL_PKEY_PARAM_EC_PUB_X, tamanho)) + R"(","y":")" +
         base64url(bytesDoNumero(evp_.get(), OSSL_PKEY_PARAM_EC_PUB_Y, tamanho)) + R"("})";
}

std::string ChaveDeTeste::pemPublica() const {
  BIO* b = BIO_new(BIO_s_mem());
  if (b == nullptr || PEM_write_bio_PUBKEY(b, evp_.get()) != 1) falhar("PEM_write_bio_PUBKEY");
  char* dados = nullptr;
  // The memory BIO's data is not NUL-terminated, so the returned length is used to copy it.
  long n = BIO_get_mem_data(b, &dados);
  std::string pem(dados, static_cast<size_t>(n));
  BIO_free(b);
  return pem;
}

std::string ChaveDeTeste::assinar(std::string_view alg, std::string_view entrada) const {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  if (md == nullptr || EVP_DigestSignInit(md, &pctx, resumo(alg), nullptr, evp_.get()) != 1) falhar("DigestSignInit");
  // PSS padding is set only for PS256, with a salt as long as the digest.
  if (alg == "PS256" && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
                         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1)) {
    falhar("PSS");
  }
  size_t n = 0;
  auto dados = reinterpret_cast<const unsigned char*>(entrada.data());
  // The first call, with no buffer, gives the largest size the signature can have. The second call
  // signs, and resize trims the result to the real length, since DER ECDSA signatures vary in
  // size.
  if (EVP_DigestSign(md, nullptr, &n, dados, entrada.size()) != 1) falhar("DigestSign");
  std::string sig(n, '\0');
  if (EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &n, dados, entrada.size()) != 1) {
    falhar("DigestSign");
  }
  sig.resize(n);
  EVP_MD_CTX_free(md);
  // RSA signatures are used by JWS exactly as OpenSSL returns them.
  if (alg[0] != 'E') return sig;
  // DER to r||s, each padded to the curve's size.
  int metade = alg == "ES256" ? 32 : 48;
  auto p = reinterpret_cast<const unsigned char*>(sig.data());
  ECDSA_SIG* e = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
  if (e == nullptr) falhar("d2i_ECDSA_SIG");
  std::string bruta(static_cast<size_t>(2 * metade), '\0');
  auto q = reinterpret_cast<unsigned char*>(bruta.data());
  if (BN_bn2binpad(ECDSA_SIG_get0_r(e), q, metade) != metade ||
      BN_bn2binpad(ECDSA_SIG_get0_s(e), q + metade, metade) != metade) {
    falhar("r||s");
  }
  ECDSA_SIG_free(e);
  return bruta;
}

std::string conjuntoJWK(const std::vector<const ChaveDeTeste*>& chaves) {
  std::string s = R"({"keys":[)";
  for (size_t i = 0; i < chaves.size(); ++i) s += (i ? "," : "") + chaves[i]->jwk();
  return s + "]}";
}

std::string tokenAssinado(const ChaveDeTeste& chave, std::string_view alg, std::string_view cabecalho,
                          std::string_view carga) {
  // The signing input is base64url(header) "." base64url(payload), and the signature over it
  // becomes the third part.
  std::string entrada = base64url(cabecalho) + "." + base64url(carga);
  return entrada + "." + base64url(chave.assinar(alg, entrada));
}

// Returns the raw 32-byte MAC, not encoded. Callers apply base64url if they need it.
std::string hmacSHA256(std::string_view segredo, std::string_view dados) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (HMAC(EVP_sha256(), segredo.data(), static_cast<int>(segredo.size()),
           reinterpret_cast<const unsigned char*>(dados.data()), dados.size(), md, &n) == nullptr) {
    falhar("HMAC");
  }
  return std::string(reinterpret_cast<const char*>(md), n);
}

}  // namespace teste
