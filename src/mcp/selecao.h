#pragma once
// The choice of tools: a comma-separated list of patterns that narrows the
// tools the permission mode enables. A pattern is a group (the word after
// "kivo." in a row's tool value: "projects", "deployments"), or a tool name
// in which "*" stands for any run of characters ("kivo_projects_*", "*_list").
// A pattern behind "-" takes away what it matches; a list of removals only
// starts from every tool.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"
#include "kivo/operacoes.h"

namespace mcp {

// The group of a row: "projects" for the tool value "kivo.projects.get";
// empty when the value does not begin with "kivo." and a word.
std::string_view grupoDe(const kivo::APIOperation& op);

// Whether a row is a tool in some permission mode (agent-exposed, not streaming).
bool podeSerTool(const kivo::APIOperation& op);

// The groups of the rows that can be tools, in ascending order, joined by ", ".
std::string gruposDoCatalogo(std::span<const kivo::APIOperation> catalogo = kivo::Operacoes());

// `*` matches any run of characters, every other character itself.
bool casaGlob(std::string_view padrao, std::string_view nome);

class Selecao {
 public:
  // Every tool: what a server without a selection offers.
  Selecao() = default;

  // Reads `lista`. Fails when a pattern matches no row of `catalogo` that can
  // be a tool, naming the pattern and the groups. Items are trimmed; empty
  // items are skipped, and a list of nothing but empty items chooses all.
  static base::Resultado<Selecao> ler(std::string_view lista,
                                      std::span<const kivo::APIOperation> catalogo = kivo::Operacoes());

  bool escolhe(const kivo::APIOperation& op) const;
  // Whether this chooses every tool without a pattern to say so.
  bool todas() const { return padroes_.empty(); }

 private:
  struct Padrao {
    std::string texto;
    bool remove = false;
  };
  static bool casa(const Padrao& p, const kivo::APIOperation& op);
  std::vector<Padrao> padroes_;
  bool temInclusao_ = false;
};

}  // namespace mcp
