#pragma once
// ASCII text as the wire's syntax knows it: letter case folded for ASCII
// letters only (a byte above 0x7F is never a letter here, whatever the
// locale), and the white space HTTP allows around a value.
#include <string>
#include <string_view>

namespace base {

inline char minusculaASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// `texto` with its ASCII letters in lower case.
std::string emMinusculasASCII(std::string_view texto);
// Equal when ASCII letter case is ignored.
bool iguaisSemCaixa(std::string_view a, std::string_view b);
// Without the spaces, tabs, CRs and LFs at its ends.
std::string_view apararASCII(std::string_view s);

}  // namespace base
