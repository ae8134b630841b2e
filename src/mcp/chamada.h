#pragma once
// The invocation of a tool (tools/call): the tool found by name, its arguments
// checked against the operation's row, one API request, and the text the agent
// reads. Everything read from the request is a view into the line's document.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/contexto.h"
#include "base/erro.h"
#include "base/resultado.h"
#include "json/json.h"
#include "kivo/cliente.h"
#include "kivo/operacoes.h"
#include "mcp/progresso.h"
#include "mcp/protocolo.h"

namespace mcp {

// The tools a server offers: each name with its operation, names in byte order.
using Tools = std::map<std::string, const kivo::APIOperation*, std::less<>>;

// tools/call of the decoded `params`: the tool's result, or an RPC error for
// a tool not in `tools`. `respostaCompacta` writes a successful answer's JSON
// without indentation.
Saida chamar(const base::Contexto& ctx, const kivo::Client& cliente, std::string_view organizacao,
             const Tools& tools, const chamadaDeTool& c, bool respostaCompacta = false,
             Progresso* progresso = nullptr);

// tools/call of `op` once it is found: the tool result for its arguments
// (none, or the JSON value given), exactly as `chamar` gives it. A watch
// tool's call (mcp/acompanhamento) tells `progresso` how it goes.
std::string chamarOperacao(const base::Contexto& ctx, const kivo::Client& cliente, std::string_view organizacao,
                           const kivo::APIOperation& op, const std::optional<json::Valor>& argumentos,
                           bool respostaCompacta = false, Progresso* progresso = nullptr);

// One call of `op`: the request built from `argumentos` (an object, or null for
// none), sent with the organization in scope, and the answer as the agent reads
// it, already written as the raw JSON of a tool result; or the error that
// stopped it, before the request when an argument does not fit the row.
base::Resultado<std::string> executar(const base::Contexto& ctx, const kivo::Client& cliente,
                                      std::string_view organizacao, const kivo::APIOperation& op,
                                      const json::Valor& argumentos, bool respostaCompacta = false);

// How the agent's texts name a JSON value's type ("um vetor", "null").
const char* nomeDoTipo(json::Tipo t);
// A JSON scalar as text: a string decoded, a number as written, true/false,
// null as empty. The view lives as long as the value's document.
base::Resultado<std::string_view> comoTexto(const json::Valor& v);
// The argument names a row accepts, sorted; "(nenhum)" when none.
std::vector<std::string> aceitos(const kivo::APIOperation& op);
// The argument names of a call (an object) the row does not accept, sorted,
// each once.
std::vector<std::string_view> sobrando(const json::Valor& argumentos, const kivo::APIOperation& op);
// "mcp-" and 32 lower-case hex digits from the secure random source.
base::Resultado<std::string> chaveDeIdempotencia();
// The text the agent reads for a failed call.
std::string explicar(const base::Erro& erro);

}  // namespace mcp
