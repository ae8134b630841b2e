#pragma once
// Watching a deploy: the two event-stream operations (the build's log lines,
// the deployment's status changes) offered as tools that end. A call reads the
// stream until the deploy reaches a terminal status or the stream ends, its
// own time is up, or it is cancelled, and answers with the status, how it
// ended, the last lines (older ones only counted) and the event id to resume
// from. Memory is bounded by the lines asked for, whatever the stream sends.
#include <optional>
#include <string>
#include <string_view>

#include "base/contexto.h"
#include "json/json.h"
#include "kivo/cliente.h"
#include "kivo/operacoes.h"
#include "mcp/progresso.h"
#include "mcp/protocolo.h"

namespace mcp {

inline constexpr int kSegundosPadrao = 60;
inline constexpr int kSegundosMaximos = 600;
inline constexpr int kLinhasPadrao = 50;
inline constexpr int kLinhasMaximas = 500;
// A kept line is cut past this many bytes.
inline constexpr size_t kLinhaGuardadaMaxima = 2048;

// Whether `op` is a row these tools serve: a GET event stream.
bool ehAcompanhamento(const kivo::APIOperation& op);

// The descriptor tools/list gives for the watch tool `nome` of `op`.
Tool descritorDeAcompanhamento(std::string nome, const kivo::APIOperation& op);

// Whether a deployment in `status` has ended (live, failed, cancelled...).
bool statusTerminal(std::string_view status);

// One watch call of `op` with `argumentos` (an object, or null): the tool
// result. `progresso`, when given, hears each new status or line.
std::string acompanhar(const base::Contexto& ctx, const kivo::Client& cliente, std::string_view organizacao,
                       const kivo::APIOperation& op, const json::Valor& argumentos, Progresso* progresso,
                       bool respostaCompacta);

}  // namespace mcp
