#pragma once
// The core as the benchmarks drive it: one connection, already initialized,
// whose lines are answered one at a time.
#include <memory>
#include <optional>
#include <string_view>

#include "kivo/cliente.h"
#include "mcp/servidor.h"

namespace bancada {

struct Nucleo {
  std::unique_ptr<mcp::Servidor> s;
  mcp::Conexao c;
  std::optional<mcp::Servidor::Linha> tratarLinha(const base::Contexto& ctx, std::string_view linha) {
    return s->responderLinha(ctx, c, linha);
  }
};

// The core over `cfg` with a client whose API answers nothing.
inline std::unique_ptr<Nucleo> nucleo(mcp::Config cfg) {
  auto c = kivo::Client::New("http://127.0.0.1:9/api/v1", kivo::StaticToken("t"), "org", {}, nullptr, "kivo-mcp");
  cfg.Cliente = *c;
  auto s = mcp::Servidor::Novo(std::move(cfg));
  auto n = std::make_unique<Nucleo>();
  n->s = std::move(*s);
  static_cast<void>(n->tratarLinha(base::Contexto::fundo(), R"({"jsonrpc":"2.0","id":0,"method":"initialize"})"));
  return n;
}

}  // namespace bancada
