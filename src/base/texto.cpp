#include "base/texto.h"

#include <cstdint>

namespace base {

namespace {

// Length of the white-space character (UTF-8) that starts at s[i], or 0.
size_t espacoEm(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && i + 1 < s.size()) {
    auto d = static_cast<unsigned char>(s[i + 1]);
    return (d == 0x85 || d == 0xA0) ? 2 : 0;
  }
  if ((c & 0xF0) != 0xE0 || i + 2 >= s.size()) return 0;
  auto d = static_cast<unsigned char>(s[i + 1]), e = static_cast<unsigned char>(s[i + 2]);
  if ((d & 0xC0) != 0x80 || (e & 0xC0) != 0x80) return 0;
  uint32_t cp = ((c & 0x0Fu) << 12) | ((d & 0x3Fu) << 6) | (e & 0x3Fu);
  bool espaco = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return espaco ? 3 : 0;
}

// Length of the white-space character that ends s, or 0.
size_t espacoNoFim(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    size_t i = s.size() - n;
    // Only a lead byte can start a character.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    return espacoEm(s, i) == n ? n : 0;
  }
  return 0;
}

}  // namespace

std::string_view apararInicio(std::string_view s) {
  while (!s.empty()) {
    size_t n = espacoEm(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  return s;
}

std::string_view aparar(std::string_view s) {
  s = apararInicio(s);
  while (!s.empty()) {
    size_t n = espacoNoFim(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string encurtar(std::string_view s, size_t limite) {
  constexpr std::string_view kMarca = "\u2026";
  if (s.size() <= limite) return std::string(s);
  size_t corte = limite > kMarca.size() ? limite - kMarca.size() : 0;
  // A cut on a continuation byte moves back to the lead byte of its
  // sequence, when that sequence reaches the cut. Stray continuation bytes
  // are characters of their own, and are cut like any other byte.
  size_t inicio = corte;
  while (inicio > 0 && corte - inicio < 3 && (static_cast<unsigned char>(s[inicio]) & 0xC0) == 0x80) --inicio;
  auto c = static_cast<unsigned char>(s[inicio]);
  size_t comprimento = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (inicio + comprimento > corte) corte = inicio;
  std::string r;
  r.reserve(corte + kMarca.size());
  r.append(s.substr(0, corte));
  r.append(kMarca);
  return r;
}

}  // namespace base
