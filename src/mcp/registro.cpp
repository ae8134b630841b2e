/*
 * Builds the registry once from a catalog: it filters rows by the permission mode and the
 * selection, maps each derived tool name to its row and sorts the names. listar and instrucoes
 * then read that fixed state to describe the tools.
 */
#include "mcp/registro.h"

#include <algorithm>

#include "base/texto.h"
#include "mcp/acompanhamento.h"
#include "mcp/meta_ferramentas.h"

namespace mcp {

std::string nomeDaTool(const kivo::APIOperation& op) {
  // An explicit Tool name wins over the ID, and dots become underscores, so an ID a.b gives a_b.
  std::string nome(op.Tool.empty() ? op.ID : op.Tool);
  std::replace(nome.begin(), nome.end(), '.', '_');
  return nome;
}

base::Resultado<Registro> Registro::Novo(Config cfg, std::span<const kivo::APIOperation> catalogo) {
  if (!cfg.Cliente) return base::Erro::novo("mcp: o cliente da API é obrigatório");
  Registro r(std::move(cfg));
  r.catalogo_ = catalogo;
  const Modo modo = r.modo();
  for (const auto& op : catalogo) {
    // Watch rows pass when Acompanhar is on even where the mode would refuse them, so they appear
    // in every mode.
    const bool acompanha = r.cfg_.Acompanhar && op.AgentExposed && ehAcompanhamento(op);
    if (!acompanha && !permitida(op, modo)) continue;
    // Counted before the selection, so quantasNoModo reports what the mode alone enables.
    ++r.noModo_;
    if (!r.cfg_.Ferramentas.escolhe(op)) continue;
    std::string nome = nomeDaTool(op);
    // Rows x.y and x_y would both give x_y, and that fails the whole build instead of one row
    // hiding the other.
    if (r.tools_.count(nome)) {
      return base::Erro::novo("mcp: duas operações produzem a tool " + base::citar(nome));
    }
    // The map holds pointers into catalogo, so the catalog's storage must outlive the registry.
    r.tools_.emplace(nome, &op);
    r.ordem_.push_back(std::move(nome));
  }
  std::sort(r.ordem_.begin(), r.ordem_.end());
  if (r.tools_.empty()) return base::Erro::novo("mcp: nenhuma ferramenta habilitada");
  return r;
}

Tool descritorDe(std::string nome, const kivo::APIOperation& op) {
  if (ehAcompanhamento(op)) return descritorDeAcompanhamento(std::move(nome), op);
  Tool t;
  t.Name = std::move(nome);
  t.Title = std::string(op.Summary);
  std::string& d = t.Description;
  d.reserve(op.Summary.size() + op.Description.size() + op.Path.size() + op.Scope.size() + 32);
  d += op.Summary;
  if (!op.Description.empty()) {
    d += "\n\n";
    d += op.Description;
  }
  d += "\n\n";
  d += op.Method;
  d += ' ';
  d += op.Path;
  d += " — escopo `";
  d += op.Scope;
  d += "`.";
  std::string_view aparado = base::aparar(d);
  // With an empty Summary and Description the text starts with blank lines, and the trim removes
  // them.
  if (aparado.size() != d.size()) d = std::string(aparado);
  t.InputSchema = op.InputSchema;
  const bool le = ehLeitura(op);
  // GET, PUT and DELETE count as idempotent, and every tool is marked open-world.
  t.Annotations = anotacoes{
      le,
      op.Destructive,
      le || op.Method == "PUT" || op.Method == "DELETE",
      true,
  };
  return t;
}

std::vector<Tool> Registro::listar() const {
  // The compact surface lists only the three meta-tools and ignores ordem_, while instrucoes still
  // counts every enabled tool.
  if (cfg_.SuperficieCompacta) return ferramentasCompactas(cfg_.PermitirMutacao, cfg_.PermitirDestrutiva);
  std::vector<Tool> lista;
  lista.reserve(ordem_.size());
  for (const auto& nome : ordem_) lista.push_back(descritorDe(nome, *tools_.at(nome)));
  return lista;
}

std::string Registro::instrucoes() const {
  const char* modo = cfg_.PermitirDestrutiva ? "leitura, escrita e operações destrutivas"
                     : cfg_.PermitirMutacao  ? "leitura e escrita"
                                             : "somente leitura";
  std::string t = "Ferramentas da plataforma Kivo, geradas do contrato oficial da API (" +
                  std::to_string(tools_.size()) + " disponíveis, modo: " + modo +
                  ").\n\nToda chamada usa a MESMA API e a MESMA autorização do console: "
                  "não há caminho privilegiado para agentes.\n\nO escopo de organização é "
                  "fixo neste servidor e não é argumento de ferramenta nenhuma — um agente "
                  "não troca de tenant.";
  if (cfg_.SuperficieCompacta) t += instrucoesCompactas();
  return t;
}

}  // namespace mcp
