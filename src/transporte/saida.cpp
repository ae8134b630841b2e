#include "transporte/saida.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

namespace transporte {

namespace {

// A thread blocked in write(2) on a pipe wakes only when the reader makes room
// or a signal with a handler arrives: neither closing the descriptor nor
// making it non-blocking reaches a write already waiting. SIGURG is ignored
// by default, so one sent before its handler exists, or from outside, does
// nothing; its handler does nothing either, and is installed without
// SA_RESTART so that the write returns (with what it wrote, or EINTR).
constexpr int kSinalDeCorte = SIGURG;

void nada(int) {}

bool sinalDeCortePronto() {
  static const bool pronto = [] {
    struct sigaction sa {};
    sa.sa_handler = nada;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    return ::sigaction(kSinalDeCorte, &sa, nullptr) == 0;
  }();
  return pronto;
}

}  // namespace

base::Erro Saida::escrever(std::string& linha) {
  std::lock_guard trava(mu_);
  if (falha_) return falha_;
  linha += '\n';
  int e = escreverTudo(linha);
  if (e == kCortada) {
    std::lock_guard corte(muCorte_);
    falha_ = base::Erro::novo("write: " + motivo_);
  } else if (e != 0) {
    falha_ = base::Erro::novo("write: " + base::textoDoSistema(e));
  }
  return falha_;
}

int Saida::escreverTudo(std::string_view bytes) {
  const char* p = bytes.data();
  size_t resta = bytes.size();
  while (resta > 0) {
    {
      std::lock_guard corte(muCorte_);
      if (cortada_) return kCortada;
      escrevendo_ = pthread_self();
    }
    ssize_t n = ::write(fd_, p, resta);
    int erro = errno;
    {
      std::lock_guard corte(muCorte_);
      escrevendo_.reset();
    }
    if (n < 0) {
      if (erro == EINTR) continue;
      return erro;
    }
    p += n;
    resta -= static_cast<size_t>(n);
  }
  return 0;
}

bool Saida::cortar(std::string_view motivo) {
  std::lock_guard corte(muCorte_);
  if (!cortada_) {
    cortada_ = true;
    motivo_ = std::string(motivo);
  }
  if (!escrevendo_) return false;
  // Without the handler the write cannot be interrupted: it stays blocked
  // until the reader reads, as it would without a cut.
  if (!sinalDeCortePronto()) return false;
  return ::pthread_kill(*escrevendo_, kSinalDeCorte) == 0;
}

}  // namespace transporte
