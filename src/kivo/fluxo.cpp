#include <string>
#include <string_view>

#include "kivo/cliente.h"

namespace kivo {

std::string NormalizarBase(std::string_view endereco) {
  constexpr std::string_view kRaiz = "/api/v1";
  while (!endereco.empty() && endereco.back() == '/') endereco.remove_suffix(1);
  std::string r(endereco);
  if (endereco.size() < kRaiz.size() || endereco.substr(endereco.size() - kRaiz.size()) != kRaiz) r += kRaiz;
  return r;
}

}  // namespace kivo
