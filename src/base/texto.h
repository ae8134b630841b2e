#pragma once
// White space at the ends of a text, as people and other programs leave it:
// ASCII white space and the Unicode spaces (U+0085, U+00A0, U+1680,
// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). A text shortened
// to a number of bytes, and texts put together.
#include <string>
#include <string_view>

namespace base {

std::string_view aparar(std::string_view s);
std::string_view apararInicio(std::string_view s);
inline bool soEspacos(std::string_view s) { return aparar(s).empty(); }

// `s` itself when it holds at most `limite` bytes (at least 3). Else its
// longest beginning that leaves room for "…" within `limite` bytes and does
// not end inside a UTF-8 sequence, with "…" after it: the mark says the text
// went on.
std::string encurtar(std::string_view s, size_t limite);

// The texts of `partes` (anything indexable whose items append to a string)
// one after another, `separador` between two.
template <class Partes>
std::string juntar(const Partes& partes, std::string_view separador) {
  std::string r;
  for (size_t i = 0; i < partes.size(); ++i) {
    if (i) r += separador;
    r += partes[i];
  }
  return r;
}

}  // namespace base
