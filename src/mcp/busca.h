#pragma once
// Finding operations by the words an agent has: letter case and accents
// ignored, over the tool name, title, description, method, path and group.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/operacoes.h"

namespace mcp {

// Lower case, Latin accents taken off ("Ação" → "acao"); other characters kept.
std::string dobrar(std::string_view texto);

// The words of a query as they are matched: folded, split at everything that
// is not a letter or digit, common Portuguese connectives left out, cut to the
// part singular and plural share and an infinitive's "r" taken off
// ("projetos" → "projeto", "variáveis" → "variave", "listar" → "lista"), so
// the words meet the catalog's titles in either form.
std::vector<std::string> palavrasDaConsulta(std::string_view consulta);

struct Achado {
  std::string_view nome;
  const kivo::APIOperation* op;
  int palavras;  // how many words of the query it matched
  int pontos;    // where: name and group weigh most, description least
};

// The candidates that match at least one word, best first (more words, then
// more points, then the shorter name, then name), at most `limite` of them; `total` gets how many matched.
std::vector<Achado> buscar(const std::vector<std::string>& palavras,
                           const std::vector<std::pair<std::string_view, const kivo::APIOperation*>>& candidatos,
                           size_t limite, size_t& total);

}  // namespace mcp
