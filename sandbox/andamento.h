#pragma once
// A new deployment plays over time: queued, building (its build log lines
// appear one by one), deploying, live, or failed during the build when it
// builds the branch "falha". The status is derived from the clock lazily,
// whenever the router takes its lock, so no thread drives it; its operation,
// its service and the service's releases move with it.
#include <string>

#include "dados.h"

namespace sandbox {

// Starts the play of `implantacao`, just created queued with its operation.
void iniciarAndamento(Dados& d, Valor& implantacao, std::string ramo);

// Brings every deployment in play up to the clock: the moments whose time
// has come happen, in order. A deployment moved from outside (a cancel)
// leaves the play with its new status as the last event.
void atualizarAndamentos(Dados& d);

// A look at a deployment's operation moves its play one step ahead, as a
// look at any operation does: a pending one starts building, a running one
// finishes. False when `operacao` has no deployment in play.
bool adiantarAndamento(Dados& d, Valor& operacao);

// Whether a deployment in this status moves no more.
bool estadoFinal(std::string_view estado);

}  // namespace sandbox
