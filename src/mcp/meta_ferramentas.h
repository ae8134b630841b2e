#pragma once
// The compact surface: three tools that stand for every enabled operation.
// kivo_buscar finds operations by words, kivo_descrever shows one operation's
// descriptor as the complete surface lists it, kivo_executar calls one
// operation exactly as tools/call of its own name would.
#include <string>
#include <string_view>
#include <vector>

#include "base/contexto.h"
#include "json/json.h"
#include "kivo/cliente.h"
#include "mcp/progresso.h"
#include "mcp/protocolo.h"

namespace mcp {

inline constexpr std::string_view kBuscar = "kivo_buscar";
inline constexpr std::string_view kDescrever = "kivo_descrever";
inline constexpr std::string_view kExecutar = "kivo_executar";

bool ehMetaFerramenta(std::string_view nome);

// The three descriptors, in ascending name order. kivo_executar reads only in
// the read-only mode and destroys only in the destructive mode; the other two
// only read this server's own catalog.
std::vector<Tool> ferramentasCompactas(bool permitirMutacao, bool permitirDestrutiva);

// A paragraph for the instructions of a server on the compact surface.
std::string_view instrucoesCompactas();

class Registro;

// tools/call of one of the three (`c` names one of them): the tool result.
// `cliente` is the caller's (its credential).
// A watch tool run through kivo_executar tells `progresso` how it goes.
std::string chamarMeta(const Registro& r, const kivo::Client& cliente, const base::Contexto& ctx,
                       const chamadaDeTool& c, Progresso* progresso = nullptr);
// Each meta-tool over its arguments (null when the call had none).
std::string buscarOperacoes(const Registro& r, const json::Valor* argumentos);
std::string descreverOperacao(const Registro& r, const json::Valor* argumentos);
std::string executarOperacao(const Registro& r, const kivo::Client& cliente, const base::Contexto& ctx,
                             const json::Valor* argumentos, Progresso* progresso = nullptr);

}  // namespace mcp
