#pragma once
// An answer that turns into an event stream while its call runs: the call's
// notifications travel from its thread to the connection's strand, where the
// answer is written, each as one event; the result is the stream's last.
// Boost 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "mcp/progresso.h"

namespace transporte {

// What waits to be written. `fila`, `terminou` and `sinal` are touched only on
// the strand of `executor` (the connection's).
struct CanalDeAvisos {
  explicit CanalDeAvisos(boost::asio::any_io_executor ex) : executor(ex), sinal(ex) {}
  boost::asio::any_io_executor executor;
  boost::asio::steady_timer sinal;  // cancelled when something arrives
  std::deque<std::string> fila;
  bool terminou = false;  // the call's result is in
};

// A call's progress as events of its answer's stream. At most kFilaMaxima
// wait; an older one is dropped for a newer.
class AvisadorHTTP final : public mcp::Avisador {
 public:
  static constexpr size_t kFilaMaxima = 64;
  explicit AvisadorHTTP(std::shared_ptr<CanalDeAvisos> canal) : canal_(std::move(canal)) {}
  // From any thread.
  void avisar(std::string linha) override;

 private:
  std::shared_ptr<CanalDeAvisos> canal_;
};

// One JSON-RPC message as an event of the answer's stream.
std::string eventoSSE(std::string_view json);

}  // namespace transporte
