/*
 * Reads the number of concurrent calls from the flag, else KIVO_CHAMADAS, else a default, all
 * through one parser bounded by transporte::kChamadasMaximas.
 */
#include "cmd/chamadas.h"

#include <charconv>
#include <optional>

#include "base/erro.h"
#include "base/texto.h"
#include "cmd/configuracao_da_cli.h"
#include "transporte/stdio.h"

namespace cmd {

namespace {

std::optional<size_t> ler(std::string_view valor) {
  size_t n = 0;
  auto [fim, ec] = std::from_chars(valor.data(), valor.data() + valor.size(), n);
  // The whole text must be digits: "12x", "+3" and "-1" are refused.
  if (ec != std::errc() || fim != valor.data() + valor.size()) return std::nullopt;
  // Zero and values above the maximum are refused, so 0 never reaches the caller.
  if (n < 1 || n > transporte::kChamadasMaximas) return std::nullopt;
  return n;
}

std::string aceitos() { return "um inteiro de 1 a " + std::to_string(transporte::kChamadasMaximas); }

}  // namespace

std::string conferirChamadas(std::string_view valor) {
  valor = base::aparar(valor);
  // An empty value passes the parse-time check, since an empty flag counts as absent.
  if (valor.empty() || ler(valor)) return {};
  return "valor inválido " + base::citar(valor) + " para -chamadas; aceito: " + aceitos();
}

base::Resultado<size_t> chamadasEscolhidas(const Flags& flags, size_t padrao) {
  if (std::string_view v = base::aparar(flags.chamadas); !v.empty()) {
    if (auto n = ler(v)) return *n;
    return base::Erro::novo("valor inválido " + base::citar(v) + " para -chamadas; aceito: " + aceitos());
  }
  // variavelKivo has already trimmed the variable, so blank counts as unset.
  std::string v = variavelKivo("KIVO_CHAMADAS");
  if (v.empty()) return padrao;
  if (auto n = ler(v)) return *n;
  return base::Erro::novo("KIVO_CHAMADAS: valor inválido " + base::citar(v) + "; aceito: " + aceitos());
}

}  // namespace cmd
