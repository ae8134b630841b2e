#pragma once
// The MCP server: the message loop, dispatch, handshake and the tool registry.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/contexto.h"
#include "base/resultado.h"
#include "kivo/cliente.h"
#include "kivo/operacoes.h"
#include "mcp/chamada.h"
#include "mcp/protocolo.h"

namespace mcp {

struct Config {
  std::shared_ptr<const kivo::Client> Cliente;  // required
  std::string Organizacao;
  bool PermitirMutacao = false;
  bool PermitirDestrutiva = false;
  std::string Versao;
};

class Servidor {
 public:
  // Builds the registry from `catalogo` (the compiled catalog by default).
  static base::Resultado<std::unique_ptr<Servidor>> Novo(
      Config cfg, std::span<const kivo::APIOperation> catalogo = kivo::Operacoes());

  // Runs the message loop over two file descriptors (the program uses 0 and 1)
  // until the input ends (no error), or until the input cannot be read or a
  // response cannot be written. With a wake-up descriptor (`despertador`,
  // which becomes readable when `ctx` is cancelled) the loop also ends, with
  // no error, once `ctx` is cancelled: the line in hand is answered, and no
  // other is read; the descriptor, polled beside the input, wakes it while it
  // waits.
  base::Erro Atender(const base::Contexto& ctx, int entrada, int saida, int despertador = -1);

  // Handles one input line to completion: gives the line to write (without
  // line feed), or nothing for a notification or a blank line. `resposta` is
  // false for the answers to malformed lines and wrong versions, whose failed
  // write does not end the loop by itself.
  struct Linha {
    std::string texto;
    bool resposta;
  };
  std::optional<Linha> tratarLinha(const base::Contexto& ctx, std::string_view linha);

  size_t quantasTools() const { return tools_.size(); }
  const Config& config() const { return cfg_; }
  const Tools& tools() const { return tools_; }
  // The instructions both eras give: the tool count and the mode.
  std::string instrucoes() const;
  const std::vector<std::string>& ordem() const { return ordem_; }
  bool inicializado() const { return inicializado_; }

  // Internals, public for tests.
  bool permitida(const kivo::APIOperation& op) const;
  std::vector<Tool> listar() const;
  Saida despachar(const base::Contexto& ctx, const requisicao& req);
  Saida inicializar(const requisicao& req);

 private:
  explicit Servidor(Config cfg) : cfg_(std::move(cfg)) {}
  Config cfg_;
  Tools tools_;
  std::vector<std::string> ordem_;
  bool inicializado_ = false;
};

std::string nomeDaTool(const kivo::APIOperation& op);

constexpr size_t kLinhaInicial = 64 << 10;  // 64 KiB
constexpr size_t kLinhaMaxima = 8 << 20;    // 8 MiB, line end included

}  // namespace mcp
