/*
 * Seals and opens the vault file with AES-256-GCM through OpenSSL's EVP interface. cifrar checks
 * the key, draws a fresh random 12-byte nonce and seals with selar. It then writes nonce,
 * ciphertext and 16-byte tag as Base64 followed by a line feed. decifrar decodes that text, splits
 * off the nonce and hands the rest to abrir. The key lives in an aead whose deleter wipes it
 * before freeing it.
 */
#include "kivo/cifra.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

#include "base/texto.h"
#include "kivo/base64.h"
#include "kivo/segredo.h"

namespace kivo {

namespace {

constexpr size_t kTamanhoDaChave = 32;
constexpr size_t kTamanhoDoNonce = 12;
constexpr size_t kTamanhoDaEtiqueta = 16;

std::string erroOpenSSL(std::string_view o) {
  // Takes the oldest queued error, then empties the queue so that error cannot show up in a later
  // message.
  unsigned long codigo = ERR_get_error();
  ERR_clear_error();
  std::string m("kivo: ");
  m += o;
  if (codigo != 0) {
    char buf[256];
    ERR_error_string_n(codigo, buf, sizeof buf);
    m += ": ";
    m += buf;
  }
  return m;
}

base::Resultado<std::string> aleatorio(size_t n) {
  std::string s(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n)) != 1) {
    return base::Erro::novo(erroOpenSSL("a fonte aleatória falhou"));
  }
  return s;
}

}  // namespace

struct aead {
  unsigned char chave[kTamanhoDaChave];
};

// The key bytes are overwritten before the memory is freed, with a call that exists so the wipe is
// not optimised away.
void liberarAEAD::operator()(aead* a) const {
  OPENSSL_cleanse(a->chave, sizeof a->chave);
  delete a;
}

base::Resultado<AEAD> novoAEAD(std::string_view chave) {
  if (chave.size() != kTamanhoDaChave) return base::Erro::novo("kivo: a chave do cofre precisa de 32 bytes");
  AEAD a(new aead);
  std::memcpy(a->chave, chave.data(), kTamanhoDaChave);
  return a;
}

namespace {

struct LiberarContexto {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Contexto = std::unique_ptr<EVP_CIPHER_CTX, LiberarContexto>;

// nonce ‖ ciphertext ‖ tag
base::Resultado<std::string> selar(const aead& a, std::string_view nonce, std::string_view texto) {
  // EVP takes lengths as int and the output adds the 16-byte tag, so the text may have at most
  // INT_MAX - 16 bytes.
  if (texto.size() > static_cast<size_t>(INT_MAX) - kTamanhoDaEtiqueta) {
    return base::Erro::novo("kivo: conteúdo grande demais para cifrar");
  }
  Contexto ctx(EVP_CIPHER_CTX_new());
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  // The cipher is chosen first so that the nonce length can be set before the key and nonce are
  // given.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, a.chave, iv) != 1) {
    return base::Erro::novo(erroOpenSSL("não consegui preparar o AES-GCM"));
  }
  std::string out(nonce);
  // GCM ciphertext is as long as the text: 5 bytes of text give 12 + 5 + 16 = 33 bytes, which
  // Base64 writes as 44 characters.
  out.resize(nonce.size() + texto.size() + kTamanhoDaEtiqueta);
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + nonce.size();
  int n = 0, fim = 0;
  if (EVP_EncryptUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(texto.data()),
                        static_cast<int>(texto.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + n, &fim) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTamanhoDaEtiqueta, dst + n + fim) != 1) {
    // Partial output is wiped before the error goes back.
    apagarSegredo(out);
    return base::Erro::novo(erroOpenSSL("não consegui cifrar"));
  }
  return out;
}

base::Resultado<std::string> abrir(const aead& a, std::string_view nonce, std::string_view selado) {
  // A short input and a wrong key, nonce or tag all give this same error.
  const auto falhou = [] { return base::Erro::novo("cipher: message authentication failed"); };
  if (selado.size() < kTamanhoDaEtiqueta) return falhou();
  size_t tamanho = selado.size() - kTamanhoDaEtiqueta;
  if (tamanho > static_cast<size_t>(INT_MAX)) return falhou();
  Contexto ctx(EVP_CIPHER_CTX_new());
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, a.chave, iv) != 1) {
    return base::Erro::novo(erroOpenSSL("não consegui preparar o AES-GCM"));
  }
  std::string out(tamanho, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, fim = 0;
  // The tag is copied into a writable buffer because the control call takes a non-const pointer.
  // It must be set before DecryptFinal, which checks it.
  std::string etiqueta(selado.substr(tamanho));
  if (EVP_DecryptUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(selado.data()),
                        static_cast<int>(tamanho)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTamanhoDaEtiqueta, etiqueta.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + n, &fim) != 1) {
    // A failed authentication leaves OpenSSL entries queued; clearing them keeps them out of later
    // messages.
    ERR_clear_error();
    apagarSegredo(out);
    return falhou();
  }
  return out;
}

}  // namespace

base::Resultado<std::string> cifrar(std::string_view chave, std::string_view texto) {
  auto a = novoAEAD(chave);
  if (!a.ok()) return a.erro();
  auto nonce = aleatorio(kTamanhoDoNonce);
  if (!nonce.ok()) return nonce.erro();
  auto selado = selar(**a, *nonce, texto);
  if (!selado.ok()) return selado.erro();
  std::string arquivo = codificarBase64(*selado);
  arquivo += '\n';
  return arquivo;
}

base::Resultado<std::string> decifrar(std::string_view chave, std::string_view arquivo) {
  // White space around the text, such as the line feed cifrar appends, is trimmed before decoding.
  auto bytes = decodificarBase64(base::aparar(arquivo));
  if (!bytes.ok()) return bytes.erro();
  auto a = novoAEAD(chave);
  if (!a.ok()) return a.erro();
  std::string_view b(*bytes);
  // Fewer than 12 bytes cannot hold a nonce. Inputs of 12 to 27 bytes pass here, and abrir refuses
  // them for lacking a full tag.
  if (b.size() < kTamanhoDoNonce) return base::Erro::novo("kivo: conteúdo cifrado curto demais");
  return abrir(**a, b.substr(0, kTamanhoDoNonce), b.substr(kTamanhoDoNonce));
}

base::Resultado<std::string> novaChaveDeCifra() { return aleatorio(kTamanhoDaChave); }

}  // namespace kivo
