#pragma once
// MCP over a pair of descriptors (the program's standard input and output):
// one JSON-RPC message per line in, one whole answer line out. Up to
// `chamadas` tools/call run at once, each on a worker of its own, while
// lines go on being read; every other request is answered as soon as it is
// read. Answers never interleave; only the order of answers to calls that
// were in flight together may differ from the order of the requests.
#include <chrono>
#include <cstddef>

#include "base/contexto.h"
#include "base/erro.h"
#include "mcp/servidor.h"

namespace transporte {

constexpr size_t kLinhaInicial = 64 << 10;  // 64 KiB
constexpr size_t kLinhaMaxima = 8 << 20;    // 8 MiB, line end included

// After a termination signal, how long the answers still owed may take to be
// written. A host that stops reading would otherwise keep the process alive,
// blocked in a write, until it read again or killed it.
constexpr std::chrono::seconds kPrazoDeSaida{2};

// How many tools/call may be in flight when nothing says otherwise.
constexpr size_t kChamadasPadrao = 16;
constexpr size_t kChamadasMaximas = 64;

struct OpcoesDeStdio {
  // tools/call in flight at most. With 1 a call is answered before the next
  // line is read, exactly one request at a time. With more, reading pauses
  // while that many are in flight (the pipe then holds the host back).
  size_t chamadas = 1;
  // Becomes readable once `ctx` is cancelled (a termination signal): the
  // loop then reads nothing more, lets the calls in flight end (they fail as
  // cancelled and are answered) and returns with no error. From that moment
  // the writes have kPrazoDeSaida: one still unfinished then fails, and the
  // loop returns that failure. -1: none.
  int despertador = -1;
};

// Runs the loop until the input ends (no error), or until the input cannot be
// read or an answer cannot be written. A `notifications/cancelled` naming a
// call in flight cancels it: its API request is abandoned and no answer is
// written for it. A cancel for an id not in flight is ignored.
base::Erro Atender(const mcp::Servidor& servidor, const base::Contexto& ctx, int entrada, int saida,
                   OpcoesDeStdio opcoes = {});

}  // namespace transporte
