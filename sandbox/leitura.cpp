/*
 * Implements the request readers declared in leitura.h over Valor, keeping parsing strict and
 * turning absent or mistyped input into a default rather than an error.
 */
#include "leitura.h"

#include <charconv>

namespace sandbox {

int64_t numero(std::string_view t, int64_t padrao) {
  int64_t n = 0;
  auto [fim, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // "12" gives 12, while "", "12a" and out-of-range text give padrao.
  return ec == std::errc() && fim == t.data() + t.size() ? n : padrao;
}

std::vector<std::string> textosDe(const Valor* v) {
  std::vector<std::string> r;
  if (v == nullptr) return r;
  for (const auto& i : v->itens()) {
    if (i.tipo() == Valor::Tipo::Texto) r.push_back(i.texto());
  }
  return r;
}

void copiar(Valor& destino, const Valor& corpo, std::initializer_list<std::string_view> chaves) {
  for (auto k : chaves) {
    if (const Valor* v = corpo.membro(k)) destino.definir(k, *v);
  }
}

}  // namespace sandbox
