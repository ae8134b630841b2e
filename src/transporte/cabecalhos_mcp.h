#pragma once
// The request metadata a Streamable HTTP client mirrors from its body into
// headers (MCP-Protocol-Version, Mcp-Method, Mcp-Name), checked against that
// body: a balancer or gateway that routes on the headers must see the request
// this server carries out, never another one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/moderno.h"
#include "mcp/protocolo.h"

namespace transporte {

// The headers as they came; none when absent.
struct CabecalhosMCP {
  std::optional<std::string_view> versao;  // MCP-Protocol-Version
  std::optional<std::string_view> metodo;  // Mcp-Method
  std::optional<std::string_view> nome;    // Mcp-Name
};

// An answer owed before the request reaches the core: the HTTP status and the
// JSON-RPC error that goes with it.
struct RecusaDeCabecalho {
  unsigned status;
  mcp::erroRPC erro;
};

// The handshake revisions this transport serves statelessly.
bool versaoDoAperto(std::string_view versao);

// A value in the Base64 sentinel form ("=?base64?...?=") decoded; any other
// value as it is; none when the sentinel holds no valid Base64.
std::optional<std::string> valorDoCabecalho(std::string_view valor);

// Checks the headers of one request against its decoded body and envelope.
// A body that names a protocol version (the 2026-07-28 era) must carry all
// three headers, each equal to the body's value (-32020 otherwise); a body
// of the handshake era may carry MCP-Protocol-Version, naming a revision
// this server serves, and nothing else is required of it.
std::optional<RecusaDeCabecalho> conferirCabecalhos(const CabecalhosMCP& cabecalhos, const mcp::requisicao& req,
                                                    const mcp::Envelope& envelope);

}  // namespace transporte
