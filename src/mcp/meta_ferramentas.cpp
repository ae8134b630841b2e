/*
 * Offers a three-tool surface in place of the full catalog. kivo_buscar searches the registry's
 * enabled tools, kivo_descrever prints one tool's descriptor, and kivo_executar runs a tool by
 * name through chamarOperacao, the same path a direct call takes. chamarMeta dispatches by name.
 * Each handler first validates its own arguments with lerArgumentos and texto, returning any
 * problem through falha. Names a handler cannot use are explained by recusaDoNome, which separates
 * unknown tools from those disabled by the mode and those left out of the selection.
 */
#include "mcp/meta_ferramentas.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "base/erro.h"
#include "base/texto.h"
#include "json/json.h"
#include "mcp/busca.h"
#include "mcp/chamada.h"
#include "mcp/selecao.h"
#include "mcp/permissao.h"
#include "mcp/registro.h"

namespace mcp {

namespace {

// Schemas compact, keys in byte order: the listing writes them as they are.
constexpr std::string_view kSchemaBuscar =
    R"({"additionalProperties":false,"properties":{"consulta":{"description":"palavras a buscar; vazia lista os grupos","type":"string"},"limite":{"default":10,"description":"máximo de linhas","maximum":50,"minimum":1,"type":"integer"}},"required":["consulta"],"type":"object"})";
constexpr std::string_view kSchemaDescrever =
    R"({"additionalProperties":false,"properties":{"nome":{"description":"nome da ferramenta, como kivo_buscar mostra","type":"string"}},"required":["nome"],"type":"object"})";
constexpr std::string_view kSchemaExecutar =
    R"({"additionalProperties":false,"properties":{"argumentos":{"description":"argumentos da operação, conforme kivo_descrever","type":"object"},"nome":{"description":"nome da ferramenta","type":"string"}},"required":["nome"],"type":"object"})";

// These must agree with the default, minimum and maximum declared in kSchemaBuscar; limiteDe
// enforces them.
constexpr size_t kLimitePadrao = 10;
constexpr int64_t kLimiteMaximo = 50;

// Example: plural(1, "grupo", "grupos") gives "1 grupo"; plural(0, ...) gives "0 grupos".
std::string plural(size_t n, std::string_view um, std::string_view varios) {
  return std::to_string(n) + " " + std::string(n == 1 ? um : varios);
}

// The members of a meta-tool's arguments, checked against the names it takes.
// `null` members count as missing.
struct Argumentos {
  // Only accepted names with non-null values are stored; because they are keyed by name, a
  // duplicate JSON key keeps its last value.
  std::map<std::string, json::Valor> membros;
  const json::Valor* membro(const std::string& nome) const {
    auto it = membros.find(nome);
    return it == membros.end() ? nullptr : &it->second;
  }
};

std::optional<std::string> lerArgumentos(const json::Valor* raiz, std::initializer_list<std::string_view> aceitos,
                                         Argumentos& args) {
  // Absent or null arguments are not an error: every member then counts as missing, and texto
  // reports the required ones.
  if (raiz == nullptr || raiz->nulo()) return std::nullopt;
  if (raiz->tipo() != json::Tipo::Objeto) {
    return std::string("os argumentos não são um objeto JSON: esperava um objeto e veio ") +
           nomeDoTipo(raiz->tipo());
  }
  std::vector<std::string> extras;
  for (size_t i = 0; i < raiz->tamanho(); ++i) {
    std::string nome(raiz->chave(i));
    // Unknown names are collected once each and do not stop the scan, so one message lists them
    // all.
    if (std::find(aceitos.begin(), aceitos.end(), nome) == aceitos.end()) {
      if (std::find(extras.begin(), extras.end(), nome) == extras.end()) extras.push_back(nome);
      continue;
    }
    // A null value removes an earlier value for the same key, so {"nome":"x","nome":null} leaves
    // nome missing.
    if (raiz->valor(i).nulo()) {
      args.membros.erase(nome);
    } else {
      args.membros.insert_or_assign(nome, raiz->valor(i));
    }
  }
  if (extras.empty()) return std::nullopt;
  std::sort(extras.begin(), extras.end());
  // Extras are reported sorted; the accepted names follow in the order the handler passed them.
  return "argumentos que esta ferramenta não aceita: " + base::juntar(extras, ", ") + ".\nAceitos: " +
         base::juntar(std::vector<std::string_view>(aceitos), ", ");
}

// A required text member.
std::optional<std::string> texto(const Argumentos& args, const std::string& nome, std::string& destino) {
  // Only a JSON string passes; a number such as 5 is rejected rather than converted.
  const json::Valor* v = args.membro(nome);
  if (v == nullptr) return "falta o argumento obrigatório " + base::citar(nome);
  if (v->tipo() != json::Tipo::Texto) {
    return "o argumento " + base::citar(nome) + " precisa ser texto, e veio " + nomeDoTipo(v->tipo());
  }
  destino = std::string(v->texto());
  return std::nullopt;
}

}  // namespace

bool ehMetaFerramenta(std::string_view nome) { return nome == kBuscar || nome == kDescrever || nome == kExecutar; }

std::vector<Tool> ferramentasCompactas(bool permitirMutacao, bool permitirDestrutiva) {
  // kivo_buscar and kivo_descrever read only the registry, so both take these values in every
  // mode.
  const anotacoes soLeitura{true, false, true, false};
  std::vector<Tool> t(3);
  t[0].Name = std::string(kBuscar);
  t[0].Title = "Buscar operações da API Kivo";
  t[0].Description =
      "Acha, entre as operações habilitadas, as que combinam com as palavras (nome, título, descrição, "
      "método, caminho, grupo; sem distinguir maiúsculas nem acentos). Uma linha por operação: nome, "
      "título, método e caminho, e se lê, escreve ou destrói. Consulta vazia lista os grupos.";
  t[0].InputSchema = kSchemaBuscar;
  t[0].Annotations = soLeitura;

  t[1].Name = std::string(kDescrever);
  t[1].Title = "Descrever uma operação";
  t[1].Description =
      "O descritor completo de uma operação (título, descrição, inputSchema e anotações) em JSON "
      "indentado: os argumentos que kivo_executar espera.";
  t[1].InputSchema = kSchemaDescrever;
  t[1].Annotations = soLeitura;

  t[2].Name = std::string(kExecutar);
  t[2].Title = "Executar uma operação";
  t[2].Description =
      "Chama a operação pelo nome com os argumentos do inputSchema dela e devolve o que ela devolveria: "
      "a resposta da API ou a explicação da recusa. Mesma autorização, modo e organização de qualquer "
      "chamada.";
  t[2].InputSchema = kSchemaExecutar;
  // Read-only, every enabled operation is a GET.
  t[2].Annotations = anotacoes{!permitirMutacao, permitirDestrutiva, !permitirMutacao, true};
  return t;
}

std::string_view instrucoesCompactas() {
  // Begins with a blank line, so it reads as its own paragraph after whatever text precedes it.
  return "\n\nSuperfície compacta: as operações não aparecem uma a uma. Ache-as com kivo_buscar, veja os "
         "argumentos com kivo_descrever e chame com kivo_executar.";
}

}  // namespace mcp

namespace mcp {

namespace {

// What the agent reads when a meta-tool is given a name it cannot use.
std::string recusaDoNome(std::string_view nome, const Registro& r) {
  const std::string dica = " Use kivo_buscar para ver as operações habilitadas.";
  for (const auto& op : r.catalogo()) {
    // Searches the whole catalog, not r.tools(), so a name filtered out by mode or selection is
    // still recognized; the first row that can be a tool with that name decides.
    if (!podeSerTool(op) || nomeDaTool(op) != nome) continue;
    if (!permitida(op, r.modo())) {
      return "a ferramenta " + base::citar(nome) + " existe, mas o modo deste servidor não a habilita: ela " +
             std::string(exigenciaDe(op)) + dica;
    }
    return "a ferramenta " + base::citar(nome) + " existe, mas ficou fora da seleção de ferramentas deste servidor." +
           dica;
  }
  return "ferramenta desconhecida: " + base::citar(nome) + "." + dica;
}

// "limite": an integer from 1 to 50; 10 when missing.
std::optional<std::string> limiteDe(const Argumentos& args, size_t& limite) {
  // Set before any return, so limite holds a value on every path, including the error paths.
  limite = kLimitePadrao;
  const json::Valor* v = args.membro("limite");
  if (v == nullptr) return std::nullopt;
  const std::string problema = "o argumento \"limite\" precisa ser um número inteiro de 1 a " +
                               std::to_string(kLimiteMaximo) + ", e veio ";
  if (v->tipo() != json::Tipo::Numero) return problema + nomeDoTipo(v->tipo());
  // The number's raw text is parsed as an integer, so "2.5" or "1e1" stops before the end and is
  // rejected with that text; "7" gives 7.
  std::string_view t = v->bruto();
  int64_t n = 0;
  auto [fim, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || fim != t.data() + t.size() || n < 1 || n > kLimiteMaximo) {
    return problema + std::string(t);
  }
  limite = static_cast<size_t>(n);
  return std::nullopt;
}

}  // namespace

std::string chamarMeta(const Registro& r, const kivo::Client& cliente, const base::Contexto& ctx,
                       const chamadaDeTool& c, Progresso* progresso) {
  // Absent arguments become nullptr, which each handler treats like JSON null.
  const json::Valor* argumentos = c.Arguments ? &*c.Arguments : nullptr;
  if (c.Name == kBuscar) return buscarOperacoes(r, argumentos);
  if (c.Name == kDescrever) return descreverOperacao(r, argumentos);
  // Any name other than the first two goes to executarOperacao.
  return executarOperacao(r, cliente, ctx, argumentos, progresso);
}

std::string buscarOperacoes(const Registro& r, const json::Valor* argumentos) {
  Argumentos args;
  if (auto p = lerArgumentos(argumentos, {"consulta", "limite"}, args)) return falha(*p);
  std::string consulta;
  if (auto p = texto(args, "consulta", consulta)) return falha(*p);
  size_t limite = 0;
  if (auto p = limiteDe(args, limite)) return falha(*p);

  // Bounded before any work: what a search costs grows with its words.
  if (caracteres(consulta, kMaiorConsulta) > kMaiorConsulta) {
    return falha("a consulta passa de " + std::to_string(kMaiorConsulta) +
                 " caracteres, o máximo que kivo_buscar aceita. Use poucas palavras sobre a tarefa, como "
                 "\"apagar projeto\" ou \"logs do deploy\".");
  }

  std::vector<std::pair<std::string_view, const kivo::APIOperation*>> candidatos;
  candidatos.reserve(r.ordem().size());
  // Names come in r.ordem()'s order; at() throws std::out_of_range for a name that r.tools()
  // lacks.
  for (const auto& nome : r.ordem()) candidatos.emplace_back(nome, r.tools().at(nome));

  if (palavrasDaConsulta(consulta).empty()) {
    // No words: the groups, so the agent knows what to ask for.
    std::map<std::string_view, size_t> grupos;
    for (const auto& [_, op] : candidatos) {
      std::string_view g = grupoDe(*op);
      // Operations without a group are counted under "(sem grupo)", and the map orders groups by
      // name. Example: 3 operations in groups "logs" and "projetos" give "3 operações habilitadas
      // em 2 grupos." followed by one count line per group.
      ++grupos[g.empty() ? std::string_view("(sem grupo)") : g];
    }
    std::string t = plural(candidatos.size(), "operação habilitada", "operações habilitadas") + " em " +
                    plural(grupos.size(), "grupo", "grupos") +
                    ". Busque pelo nome de um grupo para ver as operações dele.";
    for (const auto& [g, n] : grupos) t += "\n" + std::string(g) + ": " + std::to_string(n);
    return textoDe(t);
  }

  size_t total = 0;
  // total is read below as the count of all matches, and achados as the best of them that are
  // shown.
  std::vector<Achado> achados = buscar(consulta, candidatos, limite, total);
  const std::string citada = base::citar(base::aparar(consulta));
  if (achados.empty()) {
    return textoDe("nenhuma operação habilitada combina com " + citada +
                   ". Tente outras palavras, ou a consulta vazia para ver os grupos.");
  }
  // Example: 12 matches with limite 10 give "12 operações combinam com ...; as 10 melhores:"; a
  // single match takes the singular heading.
  std::string t = total == 1 ? "1 operação combina com " + citada + ":"
                             : std::to_string(total) + " operações combinam com " + citada +
                                   (total > achados.size() ? "; as " + std::to_string(achados.size()) + " melhores:"
                                                           : ":");
  for (const auto& a : achados) {
    t += "\n";
    t += a.nome;
    t += ": ";
    t += a.op->Summary;
    t += " (";
    t += a.op->Method;
    t += " ";
    t += a.op->Path;
    t += "; ";
    t += efeito(*a.op);
    t += ")";
  }
  return textoDe(t);
}

std::string descreverOperacao(const Registro& r, const json::Valor* argumentos) {
  Argumentos args;
  if (auto p = lerArgumentos(argumentos, {"nome"}, args)) return falha(*p);
  std::string nome;
  if (auto p = texto(args, "nome", nome)) return falha(*p);
  // Only enabled, selected tools are found here; any other name gets recusaDoNome's reason.
  auto it = r.tools().find(nome);
  if (it == r.tools().end()) return falha(recusaDoNome(nome, r));
  // The descriptor as the complete surface writes it, indented.
  return textoDe(codificarToolIndentada(descritorDe(nome, *it->second)));
}

std::string executarOperacao(const Registro& r, const kivo::Client& cliente, const base::Contexto& ctx,
                             const json::Valor* argumentos, Progresso* progresso) {
  Argumentos args;
  if (auto p = lerArgumentos(argumentos, {"argumentos", "nome"}, args)) return falha(*p);
  std::string nome;
  if (auto p = texto(args, "nome", nome)) return falha(*p);
  const json::Valor* argsDaOperacao = args.membro("argumentos");
  // A null "argumentos" was already dropped by lerArgumentos, so it reaches chamarOperacao as
  // absent, the same as leaving it out.
  if (argsDaOperacao != nullptr && argsDaOperacao->tipo() != json::Tipo::Objeto) {
    return falha(std::string("o argumento \"argumentos\" precisa ser um objeto JSON, e veio ") +
                 nomeDoTipo(argsDaOperacao->tipo()));
  }
  auto it = r.tools().find(nome);
  if (it == r.tools().end()) return falha(recusaDoNome(nome, r));
  std::optional<json::Valor> operacao;
  if (argsDaOperacao != nullptr) operacao = *argsDaOperacao;
  const Config& cfg = r.config();
  // Organization and compactness come from the registry's config, so the call runs as a direct
  // call of that tool would.
  return chamarOperacao(ctx, cliente, cfg.Organizacao, *it->second, operacao, cfg.RespostaCompacta, progresso);
}

}  // namespace mcp
