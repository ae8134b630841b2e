#pragma once
// Cancellation context: a shared cancel flag and an optional deadline. A child
// adds a deadline (the earlier one wins) and is cancelled with its parent.
// Cheap to copy; thread-safe.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "base/erro.h"

namespace base {

using Relogio = std::chrono::steady_clock;

// The two ways a context ends, told apart: cancelled by its owner, or its
// deadline passed.
extern const Erro ErrCancelado;       // "context canceled"
extern const Erro ErrPrazoEstourado;  // "context deadline exceeded"

class Contexto {
 public:
  // The background context: never cancelled, no deadline.
  static Contexto fundo();
  // A child that can be cancelled with cancelar() (and by its parent).
  Contexto comCancelamento() const;
  // A child with a deadline `duracao` from now (the parent's earlier one stays).
  Contexto comPrazo(Relogio::duration duracao) const;
  Contexto comPrazoEm(Relogio::time_point quando) const;

  // Cancels this context and its children; does nothing on the background.
  void cancelar() const;

  // Empty while alive; ErrCancelado or ErrPrazoEstourado once done.
  Erro erro() const;
  bool terminado() const { return static_cast<bool>(erro()); }
  // The effective deadline (the earliest along the chain), if any.
  std::optional<Relogio::time_point> prazo() const;

 private:
  struct Estado {
    std::shared_ptr<const Estado> pai;
    std::atomic<bool> cancelado{false};
    std::optional<Relogio::time_point> prazo;  // effective, already min'd with the parent
  };
  explicit Contexto(std::shared_ptr<Estado> e) : e_(std::move(e)) {}
  std::shared_ptr<Estado> e_;
};

}  // namespace base
