// Documento and the read-only views of its values. Every accessor is total:
// asked for something the value does not hold (a member of a number, an
// element past the end), it answers with an empty text or a null value.
#include "json/interno.h"

namespace json {

namespace {

// A few emptied documents kept per thread with their buffers: the small
// documents of every request line (the line, its params, its arguments) then
// parse without asking the allocator. Large buffers are not kept.
constexpr size_t kGuardados = 8;
constexpr size_t kMaiorGuardado = 64 << 10;  // bytes per buffer

struct Reserva {
  Documento::Impl* livres[kGuardados] = {};
  size_t n = 0;
  ~Reserva() {
    for (size_t i = 0; i < n; ++i) delete livres[i];
  }
};
thread_local Reserva reserva;

Documento::Impl* tomar() {
  if (reserva.n > 0) return reserva.livres[--reserva.n];
  return new Documento::Impl;
}

void devolver(Documento::Impl* impl) {
  if (impl == nullptr) return;
  bool pequeno = impl->nos.capacity() * sizeof(Documento::No) <= kMaiorGuardado &&
                 impl->filhos.capacity() * sizeof(uint32_t) <= kMaiorGuardado &&
                 impl->arena.capacity() <= kMaiorGuardado;
  if (!pequeno || reserva.n == kGuardados) {
    delete impl;
    return;
  }
  impl->fonte = {};
  impl->nos.clear();
  impl->filhos.clear();
  impl->arena.clear();
  reserva.livres[reserva.n++] = impl;
}

}  // namespace

Documento::Documento() : impl_(tomar()) {}
Documento::~Documento() { devolver(impl_); }
Documento::Documento(Documento&& o) noexcept : impl_(o.impl_) { o.impl_ = nullptr; }
Documento& Documento::operator=(Documento&& o) noexcept {
  if (this != &o) {
    devolver(impl_);
    impl_ = o.impl_;
    o.impl_ = nullptr;
  }
  return *this;
}

namespace {

const Documento::No* no(const Documento::Impl* impl, uint32_t i) {
  if (impl == nullptr || i >= impl->nos.size()) return nullptr;
  return &impl->nos[i];
}

// The decoded text of a Texto node.
std::string_view textoDoNo(const Documento::Impl* impl, const Documento::No* n) {
  if (!n || n->tipo() != Tipo::Texto) return {};
  if (n->marca()) return std::string_view(impl->arena).substr(n->a, n->b);
  return impl->fonte.substr(n->a, n->b);
}

}  // namespace


Tipo Valor::tipo() const {
  const Documento::No* n = d_ ? no(d_->impl_, i_) : nullptr;
  return n ? n->tipo() : Tipo::Nulo;
}

std::string_view Valor::bruto() const {
  const Documento::No* n = d_ ? no(d_->impl_, i_) : nullptr;
  if (!n) return "null";
  return d_->impl_->fonte.substr(n->inicio(), n->fim - n->inicio());
}

bool Valor::booleano() const {
  const Documento::No* n = d_ ? no(d_->impl_, i_) : nullptr;
  return n && n->tipo() == Tipo::Booleano && n->marca() != 0;
}

std::string_view Valor::texto() const {
  return d_ ? textoDoNo(d_->impl_, no(d_->impl_, i_)) : std::string_view();
}

size_t Valor::tamanho() const {
  const Documento::No* n = d_ ? no(d_->impl_, i_) : nullptr;
  if (!n || (n->tipo() != Tipo::Objeto && n->tipo() != Tipo::Vetor)) return 0;
  return n->b;
}

std::string_view Valor::chave(size_t i) const {
  const Documento::No* n = d_ ? no(d_->impl_, i_) : nullptr;
  if (!n || n->tipo() != Tipo::Objeto || i >= n->b) return {};
  // Member names are read once per member and record: straight from the node.
  return textoDoNo(d_->impl_, no(d_->impl_, d_->impl_->filhos[n->a + 2 * i]));
}

Valor Valor::valor(size_t i) const {
  const Documento::No* n = d_ ? no(d_->impl_, i_) : nullptr;
  if (!n || n->tipo() != Tipo::Objeto || i >= n->b) return Valor(nullptr, 0);
  return Valor(d_, d_->impl_->filhos[n->a + 2 * i + 1]);
}

Valor Valor::elemento(size_t i) const {
  const Documento::No* n = d_ ? no(d_->impl_, i_) : nullptr;
  if (!n || n->tipo() != Tipo::Vetor || i >= n->b) return Valor(nullptr, 0);
  return Valor(d_, d_->impl_->filhos[n->a + i]);
}

namespace interno {

const char* nomeDoTipo(Tipo t) {
  switch (t) {
    case Tipo::Nulo: return "null";
    case Tipo::Booleano: return "booleano";
    case Tipo::Numero: return "número";
    case Tipo::Texto: return "texto";
    case Tipo::Objeto: return "objeto";
    case Tipo::Vetor: return "vetor";
  }
  return "?";
}

}  // namespace interno
}  // namespace json
