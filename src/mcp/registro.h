#pragma once
// The tool registry: what the server offers, decided once at start-up from
// its configuration and the catalog (the permission mode, the selection, the
// surface), and read-only afterwards, so any number of requests may read it
// at once.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/resultado.h"
#include "kivo/cliente.h"
#include "kivo/operacoes.h"
#include "mcp/chamada.h"
#include "mcp/consentimento.h"
#include "mcp/permissao.h"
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
  // When the person is asked before a call (mcp/consentimento).
  PoliticaDeConfirmacao Confirmacao{};
  // The key of the questions' requestState (KIVO_CHAVE_DE_ESTADO_ARQUIVO);
  // empty: a random one for this process.
  std::string ChaveDeEstado{};
  // The two event streams of a deploy offered as tools that end
  // (mcp/acompanhamento), read-only, in every mode.
  bool Acompanhar = false;
};

class Registro {
 public:
  // The tools of `catalogo` (the compiled catalog by default) that the mode
  // enables and the selection chooses; an error when none is left or two
  // rows would give one name.
  static base::Resultado<Registro> Novo(Config cfg, std::span<const kivo::APIOperation> catalogo = kivo::Operacoes());

  const Config& config() const { return cfg_; }
  Modo modo() const { return Modo{cfg_.PermitirMutacao, cfg_.PermitirDestrutiva}; }
  const Tools& tools() const { return tools_; }
  // The tool names in byte order.
  const std::vector<std::string>& ordem() const { return ordem_; }
  std::span<const kivo::APIOperation> catalogo() const { return catalogo_; }
  size_t quantasTools() const { return tools_.size(); }
  // The tools the permission mode alone would enable, before the selection.
  size_t quantasNoModo() const { return noModo_; }

  // What tools/list shows: one descriptor per tool, or the compact surface's three.
  std::vector<Tool> listar() const;
  // The instructions both eras give: the tool count and the mode.
  std::string instrucoes() const;

 private:
  explicit Registro(Config cfg) : cfg_(std::move(cfg)) {}
  Config cfg_;
  Tools tools_;
  std::vector<std::string> ordem_;
  std::span<const kivo::APIOperation> catalogo_;
  size_t noModo_ = 0;
};

std::string nomeDaTool(const kivo::APIOperation& op);
// The descriptor tools/list gives for `op` under the name `nome`.
Tool descritorDe(std::string nome, const kivo::APIOperation& op);

}  // namespace mcp
