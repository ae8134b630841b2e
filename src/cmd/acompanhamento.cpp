/*
 * Decides whether the watch tools are on, from the flag or else KIVO_ACOMPANHAR, and builds the
 * banner line that names the registered watch tools in registration order.
 */
#include "cmd/acompanhamento.h"

#include "base/erro.h"
#include "base/texto.h"
#include "cmd/configuracao_da_cli.h"
#include "mcp/acompanhamento.h"

namespace cmd {

base::Resultado<bool> acompanharEscolhido(const Flags& flags) {
  // The flag can only force true; when it is unset, the variable still decides, and it may say
  // false.
  if (flags.acompanhar) return true;
  std::string v = variavelKivo("KIVO_ACOMPANHAR");
  std::string_view t = base::aparar(v);
  if (t.empty()) return false;
  auto b = lerBooleano(t);
  if (!b) {
    return base::Erro::novo("KIVO_ACOMPANHAR: valor inválido " + base::citar(t) + "; aceitos: true, false, 1, 0");
  }
  return *b;
}

std::string linhaDoAcompanhamento(const mcp::Registro& registro) {
  if (!registro.config().Acompanhar) return {};
  std::string nomes;
  for (const auto& nome : registro.ordem()) {
    if (!mcp::ehAcompanhamento(*registro.tools().at(nome))) continue;
    if (!nomes.empty()) nomes += ", ";
    nomes += nome;
  }
  // The option is on but the chosen tools leave out every watch tool.
  if (nomes.empty()) return "acompanhar:   ligado, mas a escolha de ferramentas não inclui as de acompanhamento\n";
  return "acompanhar:   " + nomes + "\n";
}

}  // namespace cmd
