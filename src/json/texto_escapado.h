#pragma once
// The texts of a parsed document written as JSON strings under the wire's
// escaping, for the re-encoding; with `escapado`, each escape written once
// more escaped, so the whole re-encoded text can go out as the body of a JSON
// string in the same pass. Not for use outside src/json.
#include <cstddef>
#include <string_view>

#include "json/interno.h"

namespace json::interno {

// Writes the texts of `d` through `s`, and keeps the count of the bytes its
// escaping and the caller's added over the plain text, so the plain text's
// length can be held to a bound.
template <bool escapado>
class EscritorDeTexto {
 public:
  EscritorDeTexto(const Documento::Impl& d, SaidaBruta& s, size_t limite)
      : d_(d), s_(s), limite_(limite), inicio_(s.escritos()) {}

  // Writes `t` quoted: a text of the document, decoded into its arena when
  // `decodificado`, a view of its source otherwise. Stops early, the text
  // cut, once the plain text passes the bound.
  void escrever(std::string_view t, bool decodificado);
  // The caller wrote `n` bytes that escape nothing of the plain text (a line
  // break written as \n).
  void acrescentar(size_t n) { acrescidos_ += n; }
  // The plain text's length so far passes the bound.
  bool passou() const { return s_.escritos() - inicio_ - acrescidos_ > limite_; }
  size_t limite() const { return limite_; }

 private:
  template <bool decodificado>
  void textoValido(std::string_view t);

  const Documento::Impl& d_;
  SaidaBruta& s_;
  size_t limite_;
  size_t inicio_;  // what the output held before
  // Bytes the escaping added over the plain text (always 0 without it).
  size_t acrescidos_ = 0;
};

extern template class EscritorDeTexto<false>;
extern template class EscritorDeTexto<true>;

}  // namespace json::interno
