#pragma once
// Whether the deploy's two event streams are offered as tools that end
// (--acompanhar, KIVO_ACOMPANHAR). The flag wins over the variable.
#include <string>

#include "base/resultado.h"
#include "cmd/flags.h"
#include "mcp/registro.h"

namespace cmd {

// The flag, else the variable (a boolean as the flags read one; empty or
// blank counts as absent). A variable's bad value fails, naming it.
base::Resultado<bool> acompanharEscolhido(const Flags& flags);

// The banner's line on the watch tools ("acompanhar:   kivo_..., kivo_...\n")
// after the line on the tools; empty when they are off, so a run without the
// option prints what it did.
std::string linhaDoAcompanhamento(const mcp::Registro& registro);

}  // namespace cmd
