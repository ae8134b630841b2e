/*
 * Reads a comma-separated list of group names and tool-name globs into an ordered list of
 * patterns, rejecting any pattern that matches no row that can be a tool. It then decides, row by
 * row, whether the patterns choose it. A row is included when there is no inclusion pattern or
 * when at least one inclusion pattern matches it. It is then dropped if any removal pattern
 * matches, wherever that removal sits in the list.
 */
#include "mcp/selecao.h"

#include <algorithm>
#include <set>

#include "base/erro.h"
#include "base/texto.h"
#include "mcp/servidor.h"

namespace mcp {

std::string_view grupoDe(const kivo::APIOperation& op) {
  constexpr std::string_view prefixo = "kivo.";
  // The group runs up to the next dot, or to the end when there is none: "kivo.projects.get" gives
  // "projects". A bare "kivo." gives an empty group, which gruposDoCatalogo skips.
  if (op.Tool.substr(0, prefixo.size()) != prefixo) return {};
  std::string_view resto = op.Tool.substr(prefixo.size());
  return resto.substr(0, resto.find('.'));
}

bool podeSerTool(const kivo::APIOperation& op) { return op.AgentExposed && !op.Streaming; }

std::string gruposDoCatalogo(std::span<const kivo::APIOperation> catalogo) {
  // The set removes duplicate groups and keeps them in ascending order for the joined message.
  std::set<std::string_view> grupos;
  for (const auto& op : catalogo) {
    if (podeSerTool(op) && !grupoDe(op).empty()) grupos.insert(grupoDe(op));
  }
  std::string r;
  for (auto g : grupos) {
    if (!r.empty()) r += ", ";
    r += g;
  }
  return r;
}

bool casaGlob(std::string_view padrao, std::string_view nome) {
  // Greedy with one point of return: the last "*" seen absorbs one more
  // character whenever the rest fails to match.
  size_t p = 0, n = 0, estrela = std::string_view::npos, volta = 0;
  // Example: pattern "*_list" against "a_list". The "*" sets estrela=0 and volta=0. "_" fails
  // against "a", so matching backs up to p=1, n=1, and "_list" then matches the rest.
  while (n < nome.size()) {
    if (p < padrao.size() && padrao[p] == '*') {
      estrela = p++;
      volta = n;
    } else if (p < padrao.size() && padrao[p] == nome[n]) {
      ++p;
      ++n;
    } else if (estrela != std::string_view::npos) {
      p = estrela + 1;
      n = ++volta;
    } else {
      return false;
    }
  }
  while (p < padrao.size() && padrao[p] == '*') ++p;
  return p == padrao.size();
}

bool Selecao::casa(const Padrao& p, const kivo::APIOperation& op) {
  // A group name is also tried as a glob on the tool's name, so it may match in either way.
  return p.texto == grupoDe(op) || casaGlob(p.texto, nomeDaTool(op));
}

base::Resultado<Selecao> Selecao::ler(std::string_view lista, std::span<const kivo::APIOperation> catalogo) {
  Selecao s;
  while (!lista.empty()) {
    size_t virgula = lista.find(',');
    std::string_view item = base::aparar(lista.substr(0, virgula));
    lista = virgula == std::string_view::npos ? std::string_view{} : lista.substr(virgula + 1);
    if (item.empty()) continue;
    Padrao p;
    if (item[0] == '-') {
      p.remove = true;
      item = base::aparar(item.substr(1));
      if (item.empty()) return base::Erro::novo("o padrão \"-\" não diz o que tirar");
    }
    p.texto = std::string(item);
    // Only rows that can be tools count, for removal patterns as well as inclusions.
    bool casou = std::any_of(catalogo.begin(), catalogo.end(),
                             [&](const kivo::APIOperation& op) { return podeSerTool(op) && casa(p, op); });
    if (!casou) {
      return base::Erro::novo("o padrão " + base::citar(p.texto) +
                              " não corresponde a nenhuma ferramenta do catálogo; grupos: " +
                              gruposDoCatalogo(catalogo));
    }
    s.temInclusao_ = s.temInclusao_ || !p.remove;
    s.padroes_.push_back(std::move(p));
  }
  return s;
}

bool Selecao::escolhe(const kivo::APIOperation& op) const {
  // Without any inclusion pattern, every row starts chosen.
  bool escolhida = !temInclusao_;
  for (const auto& p : padroes_) {
    if (!p.remove && !escolhida && casa(p, op)) escolhida = true;
  }
  if (!escolhida) return false;
  return std::none_of(padroes_.begin(), padroes_.end(),
                      [&](const Padrao& p) { return p.remove && casa(p, op); });
}

}  // namespace mcp
