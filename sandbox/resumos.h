#pragma once
// Summaries of records that overviews embed: a deployment's, and the security
// findings of a service by severity.
#include <string>

#include "dados.h"

namespace sandbox {

// The last deployment whose `campo` is `id` (id, service, status, creation), or null.
Valor ultimaImplantacao(Dados& d, const std::string& campo, const std::string& id);

// The count of a service's findings at each severity, critical to unknown.
Valor resumoDeAchados(Dados& d, const std::string& servico);

}  // namespace sandbox
