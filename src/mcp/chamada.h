#pragma once
// Tool invocation helpers and the text that explains a failed call.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"
#include "base/resultado.h"
#include "kivo/operacoes.h"

namespace mcp {

// A JSON scalar as text: a string decoded, a number as written, true/false.
base::Resultado<std::string> comoTexto(std::string_view bruto);
// The argument names a row accepts, sorted; "(nenhum)" when none.
std::vector<std::string> aceitos(const kivo::APIOperation& op);
// The argument names of a call the row does not accept, sorted.
std::vector<std::string> sobrando(const std::map<std::string, std::string>& argumentos,
                                  const kivo::APIOperation& op);
// "mcp-" and 32 lower-case hex digits from the secure random source.
base::Resultado<std::string> chaveDeIdempotencia();
// The text the agent reads for a failed call.
std::string explicar(const base::Erro& erro);

}  // namespace mcp
