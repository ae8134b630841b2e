#pragma once
// The permission gate: which catalog rows a mode lets an agent call, and what
// a row does to the platform. One rule, read by the registry, the listing's
// annotations and the compact surface's lines: a GET reads, a row marked
// destructive destroys, anything else writes.
#include <string_view>

#include "kivo/operacoes.h"

namespace mcp {

// What the person who started the server allowed.
struct Modo {
  bool mutacao = false;    // --permitir-mutacao
  bool destrutiva = false;  // --permitir-destrutiva
};

// A GET: the one method that only reads.
bool ehLeitura(const kivo::APIOperation& op);
// "destrói", "lê" or "escreve": destructive first, then the method.
std::string_view efeito(const kivo::APIOperation& op);
// Whether the mode lets the row be called: agent-exposed and not a stream;
// destructive rows only in the destructive mode; reads always; other writes
// with mutation allowed.
bool permitida(const kivo::APIOperation& op, Modo modo);
// The words of the refusal of a row the mode does not enable.
std::string_view exigenciaDe(const kivo::APIOperation& op);

}  // namespace mcp
