#pragma once
// The core as the tests meet it: a server built without an API to reach, one
// connection to it whose lines are answered one at a time as the stdio loop
// answers them, and the tool results of its answer lines decoded.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/contexto.h"
#include "kivo/cliente.h"
#include "mcp/servidor.h"

namespace teste {

// A client whose API (port 9 on loopback) answers nothing.
std::shared_ptr<const kivo::Client> clienteSemAPI();

// The core and one connection to it.
struct Nucleo {
  std::unique_ptr<mcp::Servidor> servidor;
  std::unique_ptr<mcp::Conexao> conexao = std::make_unique<mcp::Conexao>();

  const mcp::Servidor* operator->() const { return servidor.get(); }
  const mcp::Servidor& operator*() const { return *servidor; }
  explicit operator bool() const { return servidor != nullptr; }
  const mcp::Registro& registro() const { return servidor->registro(); }

  std::optional<mcp::Servidor::Linha> linha(std::string_view texto,
                                            const base::Contexto& ctx = base::Contexto::fundo()) const {
    return servidor->responderLinha(ctx, *conexao, texto);
  }
  // An initialize, so tools/list and tools/call are served.
  void inicializar() const { static_cast<void>(linha(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})")); }
};

// The core over `cfg` (a client without API when it has none); empty, with a
// test failure, when it cannot be built.
Nucleo nucleo(mcp::Config cfg);

// What an answer line to tools/call says.
struct ResultadoDeTool {
  bool protocolo = false;  // a JSON-RPC error instead of a tool result
  std::string texto;       // the tool's text, or the error message
  bool isError = false;
  std::string linha;       // the whole answer line
};
ResultadoDeTool resultadoDeTool(const std::string& linha);

// `texto` with libcurl's elapsed times ("after 5 ms") written as "after _ ms":
// two failed connections compare equal however long each took to fail.
std::string semMilissegundos(std::string texto);

}  // namespace teste
