/*
 * Offers ASCII-only lowering, case-insensitive comparison and trimming. All three work byte by
 * byte, so any byte above 0x7F passes unchanged.
 */
#include "base/ascii.h"

namespace base {

std::string emMinusculasASCII(std::string_view texto) {
  std::string r(texto);
  for (char& c : r) c = minusculaASCII(c);
  return r;
}

bool iguaisSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (minusculaASCII(a[i]) != minusculaASCII(b[i])) return false;
  }
  return true;
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view apararASCII(std::string_view s) {
  auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && branco(s.front())) s.remove_prefix(1);
  while (!s.empty() && branco(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace base
