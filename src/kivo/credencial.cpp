#include "kivo/credencial.h"

#include "base/texto.h"

#ifndef KIVO_PREFIXO_CREDENCIAL
#error "KIVO_PREFIXO_CREDENCIAL must be defined by the build"
#endif

namespace kivo {

const std::string_view kPrefixoDeCredencial = KIVO_PREFIXO_CREDENCIAL;
static_assert(std::string_view(KIVO_PREFIXO_CREDENCIAL).size() == 6 &&
                  std::string_view(KIVO_PREFIXO_CREDENCIAL).back() == '_',
              "the application-credential prefix has six characters and ends in '_'");

bool EhCredencialDeAplicacao(std::string_view texto) {
  // Only leading white space matters: the prefix holds none, so trailing
  // white space cannot change the answer.
  std::string_view t = base::apararInicio(texto);
  return t.size() >= kPrefixoDeCredencial.size() && t.substr(0, kPrefixoDeCredencial.size()) == kPrefixoDeCredencial;
}

}  // namespace kivo
