#pragma once
// How many tools/call may run at once (--chamadas, KIVO_CHAMADAS): an integer
// from 1 to 64; 1 answers one request at a time, as a plain stdio server does.
// A flag wins over its variable; a flag left empty or blank counts as absent.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/resultado.h"
#include "cmd/flags.h"

namespace cmd {

// The check of the flag's value while the command line is parsed: empty when
// it serves, else the line that names the problem.
std::string conferirChamadas(std::string_view valor);

// The flag's number, else the variable's, else the default. A variable's bad
// value fails, naming the variable.
base::Resultado<size_t> chamadasEscolhidas(const Flags& flags, size_t padrao);

}  // namespace cmd
