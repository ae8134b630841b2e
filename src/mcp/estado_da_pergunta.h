#pragma once
// The requestState of a question asked in the stateless revision: what lets
// the retry of a call that asked the person be trusted without the server
// remembering it. The state is an expiry and an HMAC-SHA-256 over that expiry,
// the tool, a digest of the call's arguments, the organization and the
// caller; the retry recomputes the MAC from its own call, so a state given by
// another caller, for another call, or changed on the way does not verify.
// The key is random per process, or shared by replicas from a file.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace mcp {

// Five minutes: long enough for a person to read the question and type the
// answer, short enough that a copied state is soon worthless.
inline constexpr int64_t kValidadeDoEstadoMs = 300'000;
// The shortest key a file may give.
inline constexpr size_t kTamanhoMinimoDaChave = 32;

// What a state is bound to. `argumentos` and `chamador` are digests
// (`resumo`), so the state keeps nothing the caller sent.
struct Vinculo {
  std::string_view tool;
  std::string_view argumentos;
  std::string_view organizacao;
  std::string_view chamador;  // empty: the process's own credential (stdio)
};

// SHA-256 of `bytes`, raw.
std::string resumo(std::string_view bytes);

class ChaveDeEstado {
 public:
  // 32 bytes from the secure random source.
  static base::Resultado<ChaveDeEstado> aleatoria();
  // The bytes of the file (KIVO_CHAVE_DE_ESTADO_ARQUIVO), trailing white
  // space aside; at least kTamanhoMinimoDaChave of them.
  static base::Resultado<ChaveDeEstado> deArquivo(const std::string& caminho);
  // The key as given, for tests.
  static ChaveDeEstado de(std::string bytes) { return ChaveDeEstado(std::move(bytes)); }
  const std::string& bytes() const { return chave_; }

  // The state of a question asked at `agoraMs` (milliseconds since the epoch).
  base::Resultado<std::string> emitir(const Vinculo& v, int64_t agoraMs) const;

  enum class Veredito { Valido, Invalido, Expirado };
  // Whether `estado` was made by this key for exactly `v` and is still valid
  // at `agoraMs`. Any text at all may come in; none is trusted.
  Veredito conferir(std::string_view estado, const Vinculo& v, int64_t agoraMs) const;

 private:
  explicit ChaveDeEstado(std::string bytes) : chave_(std::move(bytes)) {}
  base::Resultado<std::string> mac(std::string_view expira, const Vinculo& v) const;
  std::string chave_;
};

}  // namespace mcp
