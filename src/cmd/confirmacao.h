#pragma once
// When the person is asked before a call (--confirmacao, KIVO_CONFIRMACAO:
// destrutivas, escritas or nunca) and whether a host that cannot ask is
// refused (--confirmacao-obrigatoria). A flag wins over its variable; a flag
// left empty or blank counts as absent.
#include <string>
#include <string_view>

#include "base/resultado.h"
#include "cmd/flags.h"
#include "mcp/consentimento.h"

namespace cmd {

// The check of the flag's value while the command line is parsed: empty when
// it serves, else the line that names the problem.
std::string conferirConfirmacao(std::string_view valor);

// The policy from the flags, else the variable, else the default. A
// variable's bad value fails, naming the variable.
base::Resultado<mcp::PoliticaDeConfirmacao> confirmacaoEscolhida(const Flags& flags);

// The banner's line on the policy ("confirmação: escritas, obrigatória\n"),
// after the line on the tools; empty for the default (destructive calls
// asked, not mandatory), so a run without the options prints what it did.
std::string linhaDaConfirmacao(const mcp::PoliticaDeConfirmacao& p);

}  // namespace cmd
