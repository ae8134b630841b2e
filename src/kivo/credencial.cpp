#include "kivo/credencial.h"

#include <cstdint>

#ifndef KIVO_PREFIXO_CREDENCIAL
#error "KIVO_PREFIXO_CREDENCIAL must be defined by the build"
#endif

namespace kivo {

const std::string_view kPrefixoDeCredencial = KIVO_PREFIXO_CREDENCIAL;
static_assert(std::string_view(KIVO_PREFIXO_CREDENCIAL).size() == 6 &&
                  std::string_view(KIVO_PREFIXO_CREDENCIAL).back() == '_',
              "the application-credential prefix has six characters and ends in '_'");

namespace {

// Length of the white-space character that starts `s` (Unicode White_Space,
// UTF-8), or 0.
size_t espacoNoInicio(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && s.size() >= 2) {
    auto d = static_cast<unsigned char>(s[1]);
    return (d == 0x85 || d == 0xA0) ? 2 : 0;
  }
  if (s.size() < 3) return 0;
  auto d = static_cast<unsigned char>(s[1]), e = static_cast<unsigned char>(s[2]);
  uint32_t cp = ((c & 0x0Fu) << 12) | ((d & 0x3Fu) << 6) | (e & 0x3Fu);
  if ((c & 0xF0) != 0xE0 || (d & 0xC0) != 0x80 || (e & 0xC0) != 0x80) return 0;
  bool espaco = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return espaco ? 3 : 0;
}

std::string_view semEspacoNoInicio(std::string_view s) {
  while (size_t n = espacoNoInicio(s)) s.remove_prefix(n);
  return s;
}

}  // namespace

bool EhCredencialDeAplicacao(std::string_view texto) {
  // Only leading white space matters: the prefix holds none, so trailing
  // white space cannot change the answer.
  std::string_view t = semEspacoNoInicio(texto);
  return t.size() >= kPrefixoDeCredencial.size() && t.substr(0, kPrefixoDeCredencial.size()) == kPrefixoDeCredencial;
}

}  // namespace kivo
