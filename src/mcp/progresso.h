#pragma once
// How a call that runs for a while tells the client how it goes: the
// notifications/progress of the request's progressToken, sent through the
// transport that carries the call while it runs (a line on stdio, an event on
// the answer's stream over HTTP).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/contexto.h"
#include "json/json.h"

namespace mcp {

// Sends one notification line (compact JSON-RPC) to the client now.
class Avisador {
 public:
  virtual ~Avisador() = default;
  virtual void avisar(std::string linha) = 0;
};

// The progressToken of a request's params (`_meta.progressToken`, a text or
// an integer) as its raw JSON; none when absent or of another type.
std::optional<std::string> tokenDeProgresso(const std::optional<json::Valor>& params);

// The progress of one call: each report counts up; at most one notification
// goes out per kIntervalo (the latest report waits for its turn and is
// replaced by a newer one; what is still waiting when the call ends goes
// with nothing, the result says it all). Used by the call's own thread only.
class Progresso {
 public:
  static constexpr std::chrono::milliseconds kIntervalo{250};
  static constexpr size_t kMensagemMaxima = 1024;

  Progresso(Avisador* avisador, std::string token) : avisador_(avisador), token_(std::move(token)) {}

  // A new state of the call in plain words.
  void informar(std::string_view mensagem);
  // Sends what waits once its turn has come.
  void emDia();
  uint64_t enviados() const { return enviados_; }

  // The notification line for `progresso` and `mensagem` (cut at
  // kMensagemMaxima bytes, on a character's boundary).
  static std::string linha(std::string_view token, uint64_t progresso, std::string_view mensagem);

 private:
  Avisador* avisador_;
  std::string token_;
  uint64_t contagem_ = 0;
  uint64_t enviados_ = 0;
  std::optional<std::string> pendente_;
  base::Relogio::time_point ultimo_{};
};

}  // namespace mcp
