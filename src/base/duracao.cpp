#include "base/duracao.h"

#include <cstdint>

namespace base {

namespace {

// The digits of v after the decimal point, `prec` of them, trailing zeros
// dropped (the point too when nothing is left); v loses those digits.
std::string fracao(uint64_t& v, int prec) {
  std::string r;
  bool escrever = false;
  for (int i = 0; i < prec; ++i) {
    char digito = static_cast<char>('0' + v % 10);
    escrever = escrever || digito != '0';
    if (escrever) r.insert(r.begin(), digito);
    v /= 10;
  }
  if (escrever) r.insert(r.begin(), '.');
  return r;
}

}  // namespace

std::string duracaoCompacta(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool negativo = n < 0;
  uint64_t u = negativo ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string r;
  constexpr uint64_t kSegundo = 1'000'000'000;
  if (u < kSegundo) {
    if (u == 0) return "0s";
    int prec;
    std::string unidade;
    if (u < 1'000) {
      prec = 0;
      unidade = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      unidade = "\u00b5s";
    } else {
      prec = 6;
      unidade = "ms";
    }
    std::string f = fracao(u, prec);
    r = std::to_string(u) + f + unidade;
  } else {
    std::string f = fracao(u, 9);
    r = std::to_string(u % 60) + f + "s";
    u /= 60;
    if (u > 0) {
      r = std::to_string(u % 60) + "m" + r;
      u /= 60;
      if (u > 0) r = std::to_string(u) + "h" + r;
    }
  }
  return negativo ? "-" + r : r;
}

}  // namespace base
