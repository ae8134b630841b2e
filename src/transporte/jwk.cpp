/*
 * Turns JWK JSON objects into OpenSSL public keys. deJWK reads the common text members, then
 * chaveRSA or chaveEC decodes the base64url members with bytesDe, checks their sizes and shape,
 * and pushes the numbers or the point into an OSSL_PARAM builder that importar turns into an
 * EVP_PKEY. lerConjuntoJWK parses the set document and calls deJWK on each element, keeping only
 * keys that import and are not marked for encryption. Every refusal here goes through recusa, so
 * each of its messages starts with "jwk: ".
 */
#include "transporte/jwk.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <utility>

#include "kivo/base64.h"

namespace transporte {
namespace {

// Checked against the array's length before any key is decoded, so an oversized set costs no key
// imports.
constexpr size_t kMaximoDeChaves = 100;
// Compared with BN_num_bits of the modulus value, so leading zero bytes in "n" do not count. A
// 256-byte n whose first byte is 0x80 or more has 2048 bits and passes.
constexpr int kBitsMinimosRSA = 2048;

// Deleters for the OpenSSL objects held in unique_ptr, so each early return frees what was built
// so far.
struct LiberaBN {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct LiberaConstrutor {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct LiberaParametros {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct LiberaContexto {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using BN = std::unique_ptr<BIGNUM, LiberaBN>;

base::Erro recusa(std::string motivo) { return base::Erro::novo("jwk: " + std::move(motivo)); }

// A member holding base64url bytes, decoded; absent, empty or malformed fails.
base::Resultado<std::string> bytesDe(const json::Objeto& o, std::string_view nome) {
  std::string_view texto;
  // A member that is present but empty is refused the same way as one that is absent.
  if (o.texto(nome, texto) || texto.empty()) return recusa("falta " + std::string(nome));
  auto b = kivo::decodificarBase64URL(texto);
  if (!b) return recusa(std::string(nome) + " não é base64url");
  return std::move(*b);
}

// Reads the bytes as an unsigned big-endian number; the result is null only when OpenSSL cannot
// allocate it.
BN numeroDe(const std::string& bytes) {
  return BN(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

// The key described by `params`, imported as a public key of `tipo`
// ("RSA" or "EC"). OpenSSL checks an EC point against its curve here.
base::Resultado<std::shared_ptr<EVP_PKEY>> importar(const char* tipo, OSSL_PARAM_BLD* construtor) {
  std::unique_ptr<OSSL_PARAM, LiberaParametros> params(OSSL_PARAM_BLD_to_param(construtor));
  std::unique_ptr<EVP_PKEY_CTX, LiberaContexto> ctx(EVP_PKEY_CTX_new_from_name(nullptr, tipo, nullptr));
  EVP_PKEY* chave = nullptr;
  // Any failure along the way, including OpenSSL rejecting the data itself, ends in the same
  // refusal. The error queue is emptied so the reason does not linger on this thread.
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &chave, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    ERR_clear_error();
    return recusa(std::string("chave ") + tipo + " inválida");
  }
  // EVP_PKEY_free is the deleter: copies of a ChavePublica share this one key, and the last copy
  // frees it.
  return std::shared_ptr<EVP_PKEY>(chave, EVP_PKEY_free);
}

base::Resultado<std::shared_ptr<EVP_PKEY>> chaveRSA(const json::Objeto& o) {
  auto n = bytesDe(o, "n");
  if (!n) return n.erro();
  auto e = bytesDe(o, "e");
  if (!e) return e.erro();
  // Size is judged before parity, so a short key is refused with its own message.
  BN bn = numeroDe(*n), be = numeroDe(*e);
  if (!bn || !be) return recusa("sem memória para a chave RSA");
  if (BN_num_bits(bn.get()) < kBitsMinimosRSA) return recusa("chave RSA com menos de 2048 bits");
  // An even modulus or an exponent of 1 (or an even one) is no RSA key; with
  // e = 1 any text would be its own signature.
  if (!BN_is_odd(bn.get()) || !BN_is_odd(be.get()) || BN_is_one(be.get())) return recusa("chave RSA inválida");
  std::unique_ptr<OSSL_PARAM_BLD, LiberaConstrutor> c(OSSL_PARAM_BLD_new());
  if (!c || OSSL_PARAM_BLD_push_BN(c.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(c.get(), OSSL_PKEY_PARAM_RSA_E, be.get()) != 1) {
    return recusa("sem memória para a chave RSA");
  }
  return importar("RSA", c.get());
}

base::Resultado<std::shared_ptr<EVP_PKEY>> chaveEC(const json::Objeto& o, TipoDeChave& tipo) {
  std::string crv;
  if (o.texto("crv", crv)) return recusa("crv não é texto");
  const char* grupo = nullptr;
  size_t tamanho = 0;
  if (crv == "P-256") {
    grupo = "prime256v1";
    tamanho = 32;
    tipo = TipoDeChave::P256;
  } else if (crv == "P-384") {
    grupo = "secp384r1";
    tamanho = 48;
    tipo = TipoDeChave::P384;
  } else {
    return recusa("curva não aceita");
  }
  auto x = bytesDe(o, "x");
  if (!x) return x.erro();
  auto y = bytesDe(o, "y");
  if (!y) return y.erro();
  // Example: for P-256 both coordinates must be exactly 32 bytes, which makes the point 65 bytes.
  // A coordinate sent without its leading zero bytes is refused, not padded.
  if (x->size() != tamanho || y->size() != tamanho) return recusa("coordenada com o tamanho errado para " + crv);
  // The uncompressed point: 0x04, x, y.
  std::string ponto = "\x04" + *x + *y;
  std::unique_ptr<OSSL_PARAM_BLD, LiberaConstrutor> c(OSSL_PARAM_BLD_new());
  // A length of 0 for the group name lets OpenSSL take the C string's own length.
  if (!c || OSSL_PARAM_BLD_push_utf8_string(c.get(), OSSL_PKEY_PARAM_GROUP_NAME, grupo, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(c.get(), OSSL_PKEY_PARAM_PUB_KEY, ponto.data(), ponto.size()) != 1) {
    return recusa("sem memória para a chave EC");
  }
  return importar("EC", c.get());
}

}  // namespace

base::Resultado<ChavePublica> ChavePublica::deJWK(const json::Valor& jwk) {
  if (jwk.tipo() != json::Tipo::Objeto) return recusa("a chave não é um objeto");
  auto o = json::Objeto::de(jwk);
  if (!o) return recusa("a chave não é um objeto");
  ChavePublica c;
  std::string kty;
  // Absent members leave kid_, alg_ and uso_ empty; a member of another type refuses the whole
  // key.
  if (o->texto("kty", kty) || o->texto("kid", c.kid_) || o->texto("alg", c.alg_) || o->texto("use", c.uso_)) {
    return recusa("kty, kid, alg ou use não é texto");
  }
  // Starts as the refusal for an unknown kty, so any kty other than RSA or EC ends in it. For EC,
  // tipo_ is set inside chaveEC according to the curve.
  base::Resultado<std::shared_ptr<EVP_PKEY>> evp = recusa("kty não aceito");
  if (kty == "RSA") {
    c.tipo_ = TipoDeChave::RSA;
    evp = chaveRSA(*o);
  } else if (kty == "EC") {
    evp = chaveEC(*o, c.tipo_);
  }
  if (!evp) return evp.erro();
  c.evp_ = std::move(*evp);
  return c;
}

base::Resultado<std::vector<ChavePublica>> lerConjuntoJWK(std::string_view texto) {
  auto doc = json::analisar(texto);
  if (!doc) return base::Erro::comPrefixo("jwks: não é JSON: ", doc.erro());
  auto raiz = json::Objeto::de(doc->raiz());
  const json::Valor* chaves = raiz ? raiz->membro("keys") : nullptr;
  // A root that is not an object and a keys member that is not an array give the same error.
  if (doc->raiz().tipo() != json::Tipo::Objeto || chaves == nullptr || chaves->tipo() != json::Tipo::Vetor) {
    return base::Erro::novo("jwks: falta o vetor keys");
  }
  if (chaves->tamanho() > kMaximoDeChaves) return base::Erro::novo("jwks: mais de 100 chaves");
  std::vector<ChavePublica> lidas;
  for (size_t i = 0; i < chaves->tamanho(); ++i) {
    auto c = ChavePublica::deJWK(chaves->elemento(i));
    // A key that fails to import is skipped silently, so the result may be empty even when keys
    // has members.
    if (!c || c->uso() == "enc") continue;
    lidas.push_back(std::move(*c));
  }
  return lidas;
}

}  // namespace transporte
