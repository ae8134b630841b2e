/*
 * Decides from an operation's flags and method what it does to the platform and whether a
 * permission mode lets an agent call it.
 */
#include "mcp/permissao.h"

namespace mcp {

bool ehLeitura(const kivo::APIOperation& op) { return op.Method == "GET"; }

std::string_view efeito(const kivo::APIOperation& op) {
  if (op.Destructive) return "destrói";
  return ehLeitura(op) ? "lê" : "escreve";
}

bool permitida(const kivo::APIOperation& op, Modo modo) {
  // Streams and rows not exposed to agents are refused before the mode is checked, so no flag
  // enables them.
  if (op.Streaming) return false;
  if (!op.AgentExposed) return false;
  if (op.Destructive) return modo.destrutiva;
  if (ehLeitura(op)) return true;
  return modo.mutacao;
}

std::string_view exigenciaDe(const kivo::APIOperation& op) {
  return op.Destructive ? "destrói e exige --permitir-destrutiva." : "escreve e exige --permitir-mutacao.";
}

}  // namespace mcp
