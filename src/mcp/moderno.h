#pragma once
// The stateless revision of MCP (2026-07-28), served beside the handshake in
// the same process. A request whose params._meta holds the protocol version is
// modern: it needs no initialize, names its version and capabilities itself,
// and gets results that say they are complete and who answered. Everything
// else is left to the handshake's dispatch unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/contexto.h"
#include "json/json.h"
#include "mcp/protocolo.h"

namespace mcp {

inline constexpr std::string_view kVersaoModerna = "2026-07-28";
// The tool list depends only on the process's flags: it never changes while
// the process runs, and holds nothing of the caller's. An hour keeps a client
// from asking again during a session, and bounds how long a cache kept past
// a restart under other flags can be wrong.
inline constexpr int64_t kValidadeDaListaMs = 3'600'000;

// What the envelope of a request says about its era.
struct Envelope {
  enum class Era { Legada, Moderna, Invalida };
  Era era = Era::Legada;
  std::string versao;              // Moderna: the version asked for
  std::optional<erroRPC> recusa;   // Invalida: the answer owed
  // Moderna: the client capabilities declare elicitation in form mode (an
  // empty elicitation object counts as form).
  bool formulario = false;
};

// Reads params._meta (exact member names, the last occurrence wins). Legacy
// unless _meta is an object holding "io.modelcontextprotocol/protocolVersion";
// then invalid when that version is not a text, is not one this server
// speaks, or the client capabilities are missing or not an object.
Envelope lerEnvelope(const std::optional<json::Valor>& params);

// The answer to server/discover for a request that is not modern.
erroRPC discoverSemEnvelope();

// The results of the modern era, every member in ascending key order; the
// identity goes in _meta["io.modelcontextprotocol/serverInfo"].
struct Identidade {
  std::string_view nome;
  std::string_view versao;
};
std::string resultadoDeDescoberta(const Identidade& quem, std::string_view instrucoes);
// `tools` is the legacy {"tools":[...]} result; the modern one adds the
// caching hints, resultType and the identity around the same list.
std::string listaModerna(const Identidade& quem, std::string_view tools);
// `resultado` is a legacy tools/call result ({"content":...}); the modern one
// adds resultType and the identity.
std::string chamadaModerna(const Identidade& quem, std::string_view resultado);

// The key of the one question a call asks, in inputRequests and inputResponses.
inline constexpr std::string_view kChaveDaPergunta = "kivo_confirmacao";
// The result that asks the person before a call: one form elicitation under
// kChaveDaPergunta (`esquema` is its requestedSchema, raw JSON) and the state
// the retry must echo.
std::string entradaNecessaria(const Identidade& quem, std::string_view mensagem, std::string_view esquema,
                              std::string_view estado);
// The published error for a call that needs elicitation from a client that
// did not declare it.
erroRPC faltaElicitacao();

}  // namespace mcp
