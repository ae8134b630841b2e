#pragma once
// The MCP server: the message loop, dispatch, handshake and the tool registry.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/contexto.h"
#include "base/resultado.h"
#include "json/json.h"
#include "kivo/cliente.h"
#include "kivo/operacoes.h"
#include "mcp/chamada.h"
#include "mcp/protocolo.h"
#include "mcp/selecao.h"

namespace mcp {

struct Config {
  std::shared_ptr<const kivo::Client> Cliente;  // required
  std::string Organizacao;
  bool PermitirMutacao = false;
  bool PermitirDestrutiva = false;
  std::string Versao;
  // What the agent is shown: the tools chosen among those the mode enables,
  // three tools that stand for them all, and answers without indentation.
  Selecao Ferramentas{};
  bool SuperficieCompacta = false;
  bool RespostaCompacta = false;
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
  // The tools the permission mode alone would enable, before the selection.
  size_t quantasNoModo() const { return noModo_; }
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

  // tools/call in either era: the compact surface's three tools, else `chamar`.
  Saida chamarTool(const base::Contexto& ctx, const std::optional<json::Valor>& params) const;
  // tools/call of one of the compact surface's three tools: its result; none
  // when the params name another tool (or do not decode), left to `chamar`.
  std::optional<Saida> chamarMeta(const base::Contexto& ctx, const std::optional<json::Valor>& params) const;
  std::string buscarOperacoes(const json::Valor* argumentos) const;
  std::string descreverOperacao(const json::Valor* argumentos) const;
  std::string executarOperacao(const base::Contexto& ctx, const json::Valor* argumentos) const;

 private:
  explicit Servidor(Config cfg) : cfg_(std::move(cfg)) {}
  Config cfg_;
  Tools tools_;
  std::vector<std::string> ordem_;
  bool inicializado_ = false;
  std::span<const kivo::APIOperation> catalogo_;
  size_t noModo_ = 0;
};

std::string nomeDaTool(const kivo::APIOperation& op);
// The descriptor tools/list gives for `op` under the name `nome`.
Tool descritorDe(std::string nome, const kivo::APIOperation& op);

constexpr size_t kLinhaInicial = 64 << 10;  // 64 KiB
constexpr size_t kLinhaMaxima = 8 << 20;    // 8 MiB, line end included

}  // namespace mcp
