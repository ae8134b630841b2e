#pragma once
// The MCP core: one parsed request and its cancellation in, its answer out, in
// both eras, over the registry. It reads no descriptor and keeps nothing that
// changes while it serves, so a transport may call it from any number of
// threads at once. The one thing a handshake remembers (that the client said
// initialize) belongs to the connection, which the transport keeps.
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/contexto.h"
#include "base/resultado.h"
#include "json/json.h"
#include "kivo/operacoes.h"
#include "mcp/estado_da_pergunta.h"
#include "mcp/moderno.h"
#include "mcp/progresso.h"
#include "mcp/protocolo.h"
#include "mcp/registro.h"

namespace mcp {

// How the core asks the person, through the transport that carries the call:
// a request of the server's own sent to the client, and its response awaited.
class Perguntador {
 public:
  virtual ~Perguntador() = default;
  // Sends `metodo` with `params` (raw JSON) and waits for the response: its
  // result (raw JSON), or none when the client answered with an error, the
  // call was cancelled (`ctx`), or `prazo` passed first.
  virtual std::optional<std::string> perguntar(const base::Contexto& ctx, std::string_view metodo,
                                               std::string_view params, base::Relogio::time_point prazo) = 0;
};

// One client's connection: stdio has one for the life of the process; over
// HTTP every request is one of its own.
struct Conexao {
  // Set by the first initialize whose params decode; never cleared.
  std::atomic<bool> inicializado{false};
  // The caller's own API client (its credential); none: the configuration's.
  std::shared_ptr<const kivo::Client> cliente;
  // A digest of the caller's credential (mcp/estado_da_pergunta), binding the
  // state of a question to who was asked; empty: the process's own.
  std::string chamador;
  // Set by initialize when the client declared elicitation in form mode.
  std::atomic<bool> elicitacao{false};
  // How to ask the person during a call; none: this transport cannot.
  Perguntador* perguntador = nullptr;
  // Where a call's progress notifications go while it runs; none: nowhere.
  Avisador* avisador = nullptr;
};

// One request line parsed once, with its own copy of the bytes, for a
// transport that answers it on another thread. Never moved once made: the
// request's members are views into its document.
struct Pedido {
  std::string texto;
  std::optional<json::Documento> doc;
  base::Resultado<requisicao> req{base::Erro::novo("linha vazia")};

  static std::unique_ptr<Pedido> ler(std::string_view linha);
  Pedido() = default;
  Pedido(const Pedido&) = delete;
  Pedido& operator=(const Pedido&) = delete;
};

class Servidor {
 public:
  // The registry built from `cfg` over `catalogo` (the compiled catalog by default).
  static base::Resultado<std::unique_ptr<Servidor>> Novo(Config cfg,
                                                         std::span<const kivo::APIOperation> catalogo = kivo::Operacoes());

  const Registro& registro() const { return registro_; }

  // The outcome of one request of a JSON-RPC 2.0 line, in either era.
  Saida despachar(const base::Contexto& ctx, Conexao& conexao, const requisicao& req) const;

  // The line to write (without line feed) for a decoded request, or for a
  // line that did not decode (`req` an error); nothing for a notification.
  // `resposta` is false for the answers to malformed lines and wrong
  // versions, whose failed write does not end a loop by itself.
  struct Linha {
    std::string texto;
    bool resposta;
  };
  std::optional<Linha> responder(const base::Contexto& ctx, Conexao& conexao,
                                 const base::Resultado<requisicao>& req) const;
  // The same for one input line, parsed here (blank: nothing).
  std::optional<Linha> responderLinha(const base::Contexto& ctx, Conexao& conexao, std::string_view linha) const;

  // Whether answering `req` on `conexao` may wait on the API (or anything
  // else outside the process): a tools/call that the gate, its params and
  // the tool's name let through. A transport runs such requests beside the
  // others; every other request, and every refusal, is answered at once.
  bool demorado(const Conexao& conexao, const requisicao& req) const;

 private:
  Servidor(Registro r, ChaveDeEstado chave);
  Saida inicializar(Conexao& conexao, const requisicao& req) const;
  // `legado`: a handshake-era call, confirmed here by asking through the
  // connection (a modern one was confirmed before).
  Saida chamarTool(const base::Contexto& ctx, const Conexao& conexao, const std::optional<json::Valor>& params,
                   bool legado) const;
  // The person's confirmation of a handshake-era call: the tool result that
  // ends the call here, or none when it may go on.
  std::optional<std::string> confirmarLegado(const base::Contexto& ctx, const Conexao& conexao,
                                             const chamadaDeTool& c) const;
  // The person's confirmation of a modern call: the answer that ends the
  // call here (the question, a refusal), or none when it may go on.
  std::optional<Saida> confirmarModerno(const Envelope& e, const Conexao& conexao, const json::Valor& params,
                                        const chamadaDeTool& c) const;
  // A request that names a 2026-07-28 envelope, and server/discover in
  // either era; none for the rest.
  std::optional<Saida> despacharModerno(const base::Contexto& ctx, const Conexao& conexao,
                                       const requisicao& req) const;

  const Registro registro_;
  const ChaveDeEstado chave_;
  // What tools/list answers in each era, written once: the registry never
  // changes after start-up.
  std::string listaLegada_;
  std::string listaModerna_;
};

}  // namespace mcp
