/*
 * Contexts form a chain of shared states leading to one static root. Each child keeps its own
 * cancel flag and a deadline already reduced to the earliest one along the chain. erro() walks the
 * flags upward but reads only the local deadline.
 */
#include "base/contexto.h"

namespace base {

const Erro ErrCancelado = Erro::novo("context canceled");
const Erro ErrPrazoEstourado = Erro::novo("context deadline exceeded");

Contexto Contexto::fundo() {
  static const std::shared_ptr<Estado> raiz = std::make_shared<Estado>();
  return Contexto(raiz);
}

Contexto Contexto::comCancelamento() const {
  auto e = std::make_shared<Estado>();
  e->pai = e_;
  e->prazo = e_->prazo;
  return Contexto(std::move(e));
}

Contexto Contexto::comPrazoEm(Relogio::time_point quando) const {
  auto e = std::make_shared<Estado>();
  e->pai = e_;
  // Example: if the parent's deadline is now+5s and the child asks for now+10s, the child keeps
  // now+5s.
  e->prazo = (e_->prazo && *e_->prazo < quando) ? *e_->prazo : quando;
  return Contexto(std::move(e));
}

Contexto Contexto::comPrazo(Relogio::duration duracao) const {
  return comPrazoEm(Relogio::now() + duracao);
}

void Contexto::cancelar() const {
  // The root has no parent, so cancelling the background context does nothing.
  if (e_->pai) e_->cancelado.store(true, std::memory_order_release);
}

Erro Contexto::erro() const {
  // Cancellation is checked before the deadline, so a cancelled context past its deadline still
  // reports ErrCancelado.
  for (const Estado* s = e_.get(); s != nullptr; s = s->pai.get()) {
    if (s->cancelado.load(std::memory_order_acquire)) return ErrCancelado;
  }
  if (e_->prazo && Relogio::now() >= *e_->prazo) return ErrPrazoEstourado;
  return {};
}

std::optional<Relogio::time_point> Contexto::prazo() const { return e_->prazo; }

}  // namespace base
