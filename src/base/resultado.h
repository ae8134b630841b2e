#pragma once
// A value or an error. Small on purpose: construct from either, test with ok().
#include <cassert>
#include <utility>
#include <variant>

#include "base/erro.h"

namespace base {

template <class T>
class [[nodiscard]] Resultado {
 public:
  Resultado(T valor) : v_(std::in_place_index<0>, std::move(valor)) {}  // NOLINT
  Resultado(Erro erro) : v_(std::in_place_index<1>, std::move(erro)) {  // NOLINT
    assert(std::get<1>(v_));
  }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& valor() & { return std::get<0>(v_); }
  const T& valor() const& { return std::get<0>(v_); }
  T&& valor() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }

  // The error; an empty Erro when there is a value.
  Erro erro() const { return ok() ? Erro{} : std::get<1>(v_); }

 private:
  std::variant<T, Erro> v_;
};

}  // namespace base
