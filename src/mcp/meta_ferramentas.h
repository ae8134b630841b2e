#pragma once
// The compact surface: three tools that stand for every enabled operation.
// kivo_buscar finds operations by words, kivo_descrever shows one operation's
// descriptor as the complete surface lists it, kivo_executar calls one
// operation exactly as tools/call of its own name would.
#include <string_view>
#include <vector>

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

}  // namespace mcp
