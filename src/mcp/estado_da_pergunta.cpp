/*
 * Issues and verifies the self-contained state a question leaves for its retry. emitir writes
 * "k1.<expiry ms>.<base64url HMAC>"; conferir re-parses that text and recomputes the MAC from the
 * retry's own Vinculo through the same private mac. Only a state with the same key, binding and
 * expiry text therefore verifies. The key comes from RAND_bytes or from a file and is not changed
 * after construction.
 */
#include "mcp/estado_da_pergunta.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <charconv>

#include "base/arquivo.h"
#include "base/erro.h"
#include "kivo/base64.h"

namespace mcp {

namespace {

// The first part of every state: a change of its layout changes it.
constexpr std::string_view kVersao = "k1";
// An expiry is at most this many digits (milliseconds until year 33658).
constexpr size_t kDigitosDaValidade = 15;

// Each field with its length before it, so no two bindings give one input.
void campo(std::string& s, std::string_view v) {
  // Example: "ab" becomes "2:ab", so tool "a" with arguments "bc" ("1:a2:bc") cannot give the same
  // input as tool "ab" with arguments "c" ("2:ab1:c").
  s += std::to_string(v.size());
  s += ':';
  s += v;
}

}  // namespace

std::string resumo(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Empty text means the digest failed; a success from SHA-256 is 32 bytes.
  if (EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(md), n);
}

base::Resultado<ChaveDeEstado> ChaveDeEstado::aleatoria() {
  std::string b(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(b.size())) != 1) {
    return base::Erro::novo("mcp: o gerador aleatório falhou");
  }
  return ChaveDeEstado(std::move(b));
}

base::Resultado<ChaveDeEstado> ChaveDeEstado::deArquivo(const std::string& caminho) {
  auto bytes = base::lerArquivo(caminho, 4096);
  if (!bytes) return base::Erro::comPrefixo("KIVO_CHAVE_DE_ESTADO_ARQUIVO: ", bytes.erro());
  std::string& b = *bytes;
  while (!b.empty() && (b.back() == '\n' || b.back() == '\r' || b.back() == ' ' || b.back() == '\t')) b.pop_back();
  // The minimum length is checked after stripping.
  if (b.size() < kTamanhoMinimoDaChave) {
    return base::Erro::novo("KIVO_CHAVE_DE_ESTADO_ARQUIVO: a chave em " + caminho + " tem " +
                            std::to_string(b.size()) + " bytes; são precisos ao menos " +
                            std::to_string(kTamanhoMinimoDaChave));
  }
  return ChaveDeEstado(std::move(b));
}

base::Resultado<std::string> ChaveDeEstado::mac(std::string_view expira, const Vinculo& v) const {
  std::string entrada;
  entrada.reserve(64 + v.tool.size() + v.argumentos.size() + v.organizacao.size() + v.chamador.size());
  // Fixed field order: version, expiry, tool, arguments, organization, caller. emitir and conferir
  // both go through here, so any change to it invalidates every outstanding state.
  campo(entrada, kVersao);
  campo(entrada, expira);
  campo(entrada, v.tool);
  campo(entrada, v.argumentos);
  campo(entrada, v.organizacao);
  campo(entrada, v.chamador);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (HMAC(EVP_sha256(), chave_.data(), static_cast<int>(chave_.size()),
           reinterpret_cast<const unsigned char*>(entrada.data()), entrada.size(), md, &n) == nullptr) {
    return base::Erro::novo("mcp: o HMAC do estado falhou");
  }
  return std::string(reinterpret_cast<const char*>(md), n);
}

base::Resultado<std::string> ChaveDeEstado::emitir(const Vinculo& v, int64_t agoraMs) const {
  // Example: agoraMs 1000 gives expira "301000", which is MACed as the same text that appears in
  // the state.
  std::string expira = std::to_string(agoraMs + kValidadeDoEstadoMs);
  auto m = mac(expira, v);
  if (!m) return m.erro();
  return std::string(kVersao) + "." + expira + "." + kivo::codificarBase64URL(*m);
}

ChaveDeEstado::Veredito ChaveDeEstado::conferir(std::string_view estado, const Vinculo& v, int64_t agoraMs) const {
  if (!estado.starts_with(kVersao) || estado.size() <= kVersao.size() || estado[kVersao.size()] != '.') {
    return Veredito::Invalido;
  }
  estado.remove_prefix(kVersao.size() + 1);
  size_t ponto = estado.find('.');
  // The expiry must be 1 to kDigitosDaValidade characters before the next dot; everything after
  // that dot is the encoded MAC.
  if (ponto == std::string_view::npos || ponto == 0 || ponto > kDigitosDaValidade) return Veredito::Invalido;
  std::string_view expira = estado.substr(0, ponto);
  int64_t ms = 0;
  auto [fim, ec] = std::from_chars(expira.data(), expira.data() + expira.size(), ms);
  // from_chars accepts a leading minus, so a minus is rejected explicitly; partial parses such as
  // "12x" fail the end check.
  if (ec != std::errc() || fim != expira.data() + expira.size() || expira[0] == '-') return Veredito::Invalido;
  auto dado = kivo::decodificarBase64URL(estado.substr(ponto + 1));
  if (!dado) return Veredito::Invalido;
  // The MAC covers the expiry text as received, so rewriting it, even as "0301000", which parses
  // to the same number, breaks verification.
  auto esperado = mac(expira, v);
  if (!esperado || dado->size() != esperado->size() ||
      CRYPTO_memcmp(dado->data(), esperado->data(), esperado->size()) != 0) {
    return Veredito::Invalido;
  }
  // Only a state this key made says when it expires.
  return agoraMs < ms ? Veredito::Valido : Veredito::Expirado;
}

}  // namespace mcp
