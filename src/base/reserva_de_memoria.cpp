/*
 * Hands out a fixed number of process-wide permits, counted in one static slot guarded by a mutex.
 * A thread-local flag makes both calls idempotent per thread, so a thread holds at most one permit
 * and a second tomar or an extra devolver does nothing.
 */
#include "base/reserva_de_memoria.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace base {

namespace {

struct Vagas {
  std::mutex mu;  // guards livres
  std::condition_variable liberada;
  size_t livres = ReservaDeMemoria::kVagas;
};

Vagas& vagas() {
  static Vagas v;
  return v;
}

thread_local bool tenho = false;

// How often a waiting thread looks at its context.
constexpr auto kIntervalo = std::chrono::milliseconds(25);

}  // namespace

bool ReservaDeMemoria::tomar(const Contexto& ctx) {
  if (tenho) return true;
  Vagas& v = vagas();
  std::unique_lock trava(v.mu);
  while (v.livres == 0) {
    if (ctx.terminado()) return false;
    // wait_for rather than wait: no notification comes when the context ends, so the loop
    // re-checks it every interval even if no permit is returned.
    v.liberada.wait_for(trava, kIntervalo);
  }
  --v.livres;
  tenho = true;
  return true;
}

void ReservaDeMemoria::devolver() {
  if (!tenho) return;
  tenho = false;
  Vagas& v = vagas();
  {
    std::lock_guard trava(v.mu);
    ++v.livres;
  }
  v.liberada.notify_one();
}

}  // namespace base
