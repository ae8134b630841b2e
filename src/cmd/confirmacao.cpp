/*
 * Builds the confirmation policy: the mode from the flag, else KIVO_CONFIRMACAO, else the default,
 * and whether confirmation is mandatory from its flag alone. It also builds the banner line, which
 * is empty for the default policy.
 */
#include "cmd/confirmacao.h"

#include "base/erro.h"
#include "base/texto.h"
#include "cmd/configuracao_da_cli.h"

namespace cmd {

namespace {

constexpr std::string_view kAceitos = "destrutivas, escritas, nunca";

}  // namespace

std::string conferirConfirmacao(std::string_view valor) {
  valor = base::aparar(valor);
  if (valor.empty() || mcp::modoDeNome(valor)) return {};
  return "valor inválido " + base::citar(valor) + " para -confirmacao; aceitos: " + std::string(kAceitos);
}

base::Resultado<mcp::PoliticaDeConfirmacao> confirmacaoEscolhida(const Flags& flags) {
  mcp::PoliticaDeConfirmacao p;
  // The mandatory part has no variable; only its flag sets it.
  p.obrigatoria = flags.confirmacaoObrigatoria;
  if (std::string_view v = base::aparar(flags.confirmacao); !v.empty()) {
    auto m = mcp::modoDeNome(v);
    // Reuses the parse-time message, so a bad flag reads the same at both points.
    if (!m) return base::Erro::novo(conferirConfirmacao(v));
    p.modo = *m;
    return p;
  }
  std::string v = variavelKivo("KIVO_CONFIRMACAO");
  if (v.empty()) return p;
  auto m = mcp::modoDeNome(v);
  if (!m) {
    return base::Erro::novo("KIVO_CONFIRMACAO: valor inválido " + base::citar(v) + "; aceitos: " +
                            std::string(kAceitos));
  }
  p.modo = *m;
  return p;
}

std::string linhaDaConfirmacao(const mcp::PoliticaDeConfirmacao& p) {
  // The default policy (Destrutivas, not mandatory) prints no line.
  if (p.modo == mcp::ModoDeConfirmacao::Destrutivas && !p.obrigatoria) return {};
  std::string s = "confirmação:  " + std::string(mcp::nomeDoModo(p.modo));
  // "obrigatória" is left out for nunca, since that mode never asks: {Nunca, true} gives
  // "confirmação:  nunca\n".
  if (p.obrigatoria && p.modo != mcp::ModoDeConfirmacao::Nunca) s += ", obrigatória";
  return s + "\n";
}

}  // namespace cmd
