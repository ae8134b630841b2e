#pragma once
// Finding operations by the words an agent has, in Portuguese or English:
// letter case and accents ignored, words reduced to their roots and read
// through the field's synonyms (mcp/vocabulario.h), and the operations ranked
// by BM25 over their name, title, description, path and what their method
// does, so a word weighs by how rare it is among the operations.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/operacoes.h"

namespace mcp {

// Lower case, Latin accents taken off ("Ação" → "acao"); other characters kept.
std::string dobrar(std::string_view texto);

// The longest query a search takes, in characters. Longer ones are refused
// before any work: a search then costs at most what this many characters
// cost, whatever the size of the line that brought it.
inline constexpr size_t kMaiorConsulta = 1000;

// How many characters (code points) a UTF-8 text holds, counting stops once
// past `ate`; a byte that begins no sequence counts as one.
size_t caracteres(std::string_view texto, size_t ate);

// The roots of a query's meaningful words: folded, split at everything that
// is not a letter or digit, expressions read as one word ("variável de
// ambiente" → "variavel"), empty words left out, each cut to its root
// ("Listar os PROJETOS" → "list", "projet"), without repeats.
std::vector<std::string> palavrasDaConsulta(std::string_view consulta);

struct Achado {
  std::string_view nome;
  const kivo::APIOperation* op;
  double pontos;  // how well it matches: higher is better
};

// The candidates that match the query, best first (more points, then the
// shorter name, then name), at most `limite` of them; `total` gets how many
// matched. A query word matches by its root (full weight) or by its sense
// (less); the tool's own name written in the query puts it first.
std::vector<Achado> buscar(std::string_view consulta,
                           const std::vector<std::pair<std::string_view, const kivo::APIOperation*>>& candidatos,
                           size_t limite, size_t& total);

}  // namespace mcp
