#pragma once
// MCP over HTTP for a team and for hosted agents: POST /mcp answers one
// JSON-RPC request per POST, statelessly, in both eras (2026-07-28 with its
// mirrored headers; the handshake revisions with initialize answered and no
// session), so any number of identical replicas may stand behind a balancer.
// Every request brings its caller's own credential. Beside it: /healthz,
// /readyz, /metrics and, under OAuth, the protected resource metadata. TLS is
// the balancer's: this server speaks plain HTTP.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/contexto.h"
#include "base/erro.h"
#include "kivo/cliente.h"
#include "mcp/servidor.h"
#include "transporte/endereco.h"
#include "transporte/metricas.h"

namespace transporte {

// Who a request's Authorization header says its caller is.
struct Admissao {
  std::shared_ptr<const kivo::Client> cliente;  // the caller's own; null: refused
  std::string desafio;  // refused with 401: the WWW-Authenticate value
  std::string motivo;   // refused: why, in words for the caller (never the token)
  unsigned status = 401;  // refused: 401, or 503 when who the caller is cannot be told now
};
// `autorizacao`: the header's value, empty when absent. Called from many
// threads at once.
using Admitir = std::function<Admissao(const base::Contexto& ctx, std::string_view autorizacao)>;

// Bounds a request must keep.
constexpr size_t kCorpoMaximo = 8 << 20;         // 8 MiB, as a stdio line
constexpr size_t kCabecalhosMaximos = 16 << 10;  // 16 KiB of request line and headers
constexpr std::chrono::seconds kTempoDoPedido{10};  // to read one whole request
constexpr std::chrono::seconds kOciosidade{60};     // a kept-alive connection with nothing to say
constexpr std::chrono::seconds kTempoDaResposta{30};  // to write one answer
constexpr size_t kEmVooPadrao = 64;

struct OpcoesDeHTTP {
  EnderecoDeEscuta endereco;
  // Origin values let in besides none ("https://app.example"); any other: 403.
  std::vector<std::string> origens;
  // The server's canonical address ("https://mcp.example/mcp"): its host is
  // a Host this server answers to, besides the address it is bound to.
  std::string urlPublica;
  // Requests to /mcp in flight at most; beyond them: 503 with Retry-After.
  size_t emVoo = kEmVooPadrao;
  // Readable once a termination signal arrived: the server stops accepting,
  // reports not ready, finishes what is in flight and returns. -1: none.
  int despertador = -1;
  // How long the requests in flight may go on once draining began; then
  // they are cancelled.
  std::chrono::milliseconds prazoDaDrenagem{35'000};
  Admitir admitir;  // required
  // Protected resource metadata (JSON) published under
  // /.well-known/oauth-protected-resource and `caminhoDosMetadados`; empty: none.
  std::string metadados;
  std::string caminhoDosMetadados;
  Metricas* metricas = nullptr;  // required
  // Told the address actually bound ("127.0.0.1:43120") once listening.
  std::function<void(const std::string&)> aoEscutar;
  // One access-log line per request goes here (without line feed); none: stderr.
  std::function<void(std::string_view)> registrar;
};

// Serves until a termination signal has been drained; an error when the
// address cannot be bound.
base::Erro AtenderHTTP(const mcp::Servidor& servidor, const OpcoesDeHTTP& opcoes);

}  // namespace transporte
