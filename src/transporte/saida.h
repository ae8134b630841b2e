#pragma once
// The answers' way out: each line written whole under one lock, the first
// failure kept (every later write fails with it at once), and a cut that
// another thread makes when the serving is ending: a write still blocked on a
// host that no longer reads is interrupted and fails, and so does every write
// after it.
#include <pthread.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.h"

namespace transporte {

class Saida {
 public:
  explicit Saida(int fd) : fd_(fd) {}
  Saida(const Saida&) = delete;
  Saida& operator=(const Saida&) = delete;

  // Writes `linha` and a line feed, whole: blocks while the reader lets the
  // descriptor fill up, until cortar(). "write: <the system's text>", or
  // "write: <motivo of the cut>".
  base::Erro escrever(std::string& linha);

  // From now on every write fails with `motivo` (the first one given stays).
  // A write blocked at this moment is interrupted by a signal to its thread:
  // true when one was, and the call must be repeated a little later until it
  // gives false (a signal that came just before that write began leaves it
  // blocked).
  bool cortar(std::string_view motivo);

 private:
  // 0, the errno of a write that failed, or kCortada.
  int escreverTudo(std::string_view bytes);
  static constexpr int kCortada = -1;

  const int fd_;
  std::mutex mu_;  // guards the descriptor's writes and falha_
  base::Erro falha_;

  std::mutex muCorte_;  // guards the three below; never held across a write
  std::optional<pthread_t> escrevendo_;  // the thread inside write(2), if any
  bool cortada_ = false;
  std::string motivo_;
};

}  // namespace transporte
