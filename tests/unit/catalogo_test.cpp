// The operation catalog as built into the program, checked row by row against
// the invariants the registry and tool invocation rely on, and the generator
// refusing contracts that would break them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "comum/arquivos.h"
#include "comum/processo.h"
#include "json/json.h"
#include "kivo/operacoes.h"

namespace {

using kivo::APIOperation;

// Collects the names between each '{' and the next '}' in path order. For example,
// "/projects/{projectId}/variables/{key}" gives {"projectId", "key"}. The next search starts at
// the closing brace, and a '{' with no closing brace ends the scan.
std::vector<std::string> placeholders(std::string_view caminho) {
  std::vector<std::string> nomes;
  for (size_t i = caminho.find('{'); i != std::string_view::npos; i = caminho.find('{', i)) {
    size_t fim = caminho.find('}', i);
    if (fim == std::string_view::npos) break;
    nomes.emplace_back(caminho.substr(i + 1, fim - i - 1));
    i = fim;
  }
  return nomes;
}

// Copies the views into owned strings so that EXPECT_EQ can compare them with the vector returned
// by placeholders.
std::vector<std::string> textos(std::span<const std::string_view> v) { return {v.begin(), v.end()}; }

// Searches the keys one by one and takes the first match. The value is copied into the caller's
// saida, and its address is returned, so the pointer works both as a found flag and as the value.
// When the key is absent it returns nullptr and leaves saida untouched.
const json::Valor* membro(const json::Valor& obj, std::string_view nome, json::Valor& saida) {
  for (size_t i = 0; i < obj.tamanho(); ++i) {
    if (obj.chave(i) == nome) {
      saida = obj.valor(i);
      return &saida;
    }
  }
  return nullptr;
}

// Writes a parsed value back compactly with every object's keys in byte
// order: equal to the stored schema exactly when the schema already was so.
void reemitir(json::Escritor& e, const json::Valor& v) {
  // Numbers are written from their raw text, so "1.50" or "20" stays exactly as stored. The ASSERT
  // inside this void function returns only from this recursive call.
  switch (v.tipo()) {
    case json::Tipo::Nulo: e.nulo(); break;
    case json::Tipo::Booleano: e.booleano(v.booleano()); break;
    case json::Tipo::Numero: ASSERT_TRUE(e.bruto(v.bruto()).ok()); break;
    case json::Tipo::Texto: e.texto(v.texto()); break;
    case json::Tipo::Vetor:
      e.abrirVetor();
      for (size_t i = 0; i < v.tamanho(); ++i) reemitir(e, v.elemento(i));
      e.fecharVetor();
      break;
    case json::Tipo::Objeto: {
      // Sorts a permutation of indices rather than the members themselves. stable_sort keeps
      // repeated keys in their original order, and the comparison is string_view byte order, which
      // is the order the stored schemas must already have.
      std::vector<size_t> ordem(v.tamanho());
      for (size_t i = 0; i < ordem.size(); ++i) ordem[i] = i;
      std::stable_sort(ordem.begin(), ordem.end(), [&](size_t a, size_t b) { return v.chave(a) < v.chave(b); });
      e.abrirObjeto();
      for (size_t i : ordem) {
        e.chave(v.chave(i));
        reemitir(e, v.valor(i));
      }
      e.fecharObjeto();
      break;
    }
  }
}

// Linear lookup of a catalog row by ID. It returns nullptr when no row matches, so every caller
// asserts the result before dereferencing it.
const APIOperation* linha(std::string_view id) {
  for (const auto& op : kivo::Operacoes()) {
    if (op.ID == id) return &op;
  }
  return nullptr;
}

// Returns the names in the top-level "required" array, reading each element as text. If the member
// is absent the result is empty, which callers cannot tell apart from an empty array.
std::vector<std::string> obrigatorios(const json::Valor& raiz) {
  std::vector<std::string> r;
  // A placeholder value that membro overwrites when "required" exists.
  json::Valor req(nullptr, 0);
  if (!membro(raiz, "required", req)) return r;
  for (size_t i = 0; i < req.tamanho(); ++i) r.emplace_back(req.elemento(i).texto());
  return r;
}

// Pins the catalog's totals, so that adding, exposing or reshaping any row forces these numbers to
// be updated on purpose.
TEST(Catalogo, ContagensDasLinhas) {
  auto ops = kivo::Operacoes();
  ASSERT_EQ(ops.size(), 130u);

  std::map<std::string, int> metodos;
  std::set<std::string> naoExpostas;
  int destrutivas = 0, destrutivasExpostas = 0, fluxos = 0, corpos = 0, corposObrigatorios = 0, semDescricao = 0;
  int comPropriedades = 0, comObrigatoriosNoCorpo = 0;
  size_t caminhos = 0, caminhosDescritos = 0, consultas = 0, consultasDescritas = 0;
  std::set<std::string> semRequired;
  for (const auto& op : ops) {
    metodos[std::string(op.Method)]++;
    if (!op.AgentExposed) naoExpostas.insert(std::string(op.ID));
    if (op.Destructive) {
      destrutivas++;
      if (op.AgentExposed) destrutivasExpostas++;
    }
    // Streaming rows must be plain GETs and must be reachable by agents.
    if (op.Streaming) {
      fluxos++;
      EXPECT_EQ(op.Method, "GET") << op.ID;
      EXPECT_TRUE(op.AgentExposed) << op.ID;
    }
    if (op.Description.empty()) semDescricao++;

    auto doc = json::analisar(op.InputSchema);
    ASSERT_TRUE(doc.ok()) << op.ID;
    json::Valor raiz = doc->raiz(), props(nullptr, 0), x(nullptr, 0);
    ASSERT_TRUE(membro(raiz, "properties", props)) << op.ID;
    auto req = obrigatorios(raiz);
    // Tracks rows whose schema has no "required" member at all. Checking the member directly tells
    // this apart from a present but empty array.
    if (!membro(raiz, "required", x)) semRequired.insert(std::string(op.ID));
    if (op.HasBody) {
      corpos++;
      // The body counts as required when "body" appears in the top-level required list, not inside
      // the body's own schema.
      if (std::count(req.begin(), req.end(), "body")) corposObrigatorios++;
      json::Valor corpo(nullptr, 0);
      ASSERT_TRUE(membro(props, "body", corpo)) << op.ID;
      if (membro(corpo, "properties", x)) comPropriedades++;
      if (membro(corpo, "required", x)) comObrigatoriosNoCorpo++;
    }
    // Every property except the body is classed as a path parameter if PathParams names it, and as
    // a query parameter otherwise.
    for (size_t i = 0; i < props.tamanho(); ++i) {
      std::string_view nome = props.chave(i);
      if (nome == "body") continue;
      bool temDescricao = membro(props.valor(i), "description", x) != nullptr;
      bool ehCaminho = std::find(op.PathParams.begin(), op.PathParams.end(), nome) != op.PathParams.end();
      (ehCaminho ? caminhos : consultas)++;
      if (temDescricao) (ehCaminho ? caminhosDescritos : consultasDescritas)++;
    }
  }
  // 71 + 27 + 12 + 3 + 17 = 130, which matches the row count asserted above.
  EXPECT_EQ(metodos, (std::map<std::string, int>{{"GET", 71}, {"POST", 27}, {"PUT", 12}, {"PATCH", 3}, {"DELETE", 17}}));
  // Ten rows hidden from agents; InvariantesDeCadaLinha requires each of them to have an empty
  // Tool.
  EXPECT_EQ(naoExpostas, (std::set<std::string>{
                             "abandonProjectSourceAuthorization", "completeProjectSourceAuthorization",
                             "createApplicationCredential", "dismissPublicationAttempt", "listApplicationCredentials",
                             "listAuthorizedRepositories", "receiveGitEvent", "revokeApplicationCredential",
                             "rotateApplicationCredential", "updateApplicationCredential"}));
  EXPECT_EQ(destrutivas, 8);
  // Eight destructive rows and seven exposed ones, so exactly one destructive row is hidden from
  // agents.
  EXPECT_EQ(destrutivasExpostas, 7);
  EXPECT_EQ(fluxos, 2);
  EXPECT_EQ(corpos, 27);
  EXPECT_EQ(corposObrigatorios, 23);
  // 26 of the 27 bodies declare properties. The one without is receiveGitEvent, whose free-form
  // body LinhasConhecidas checks.
  EXPECT_EQ(comPropriedades, 26);
  EXPECT_EQ(comObrigatoriosNoCorpo, 16);
  EXPECT_EQ(semDescricao, 38);
  // These four rows have no required member, and listProjects has no parameters at all.
  EXPECT_EQ(semRequired, (std::set<std::string>{"listDomainDelegationProviders", "listOrganizations", "listProjects",
                                                "listServices"}));
  // 163 path and 53 query properties, 216 parameters in all, of which 28 and 37 carry a
  // description.
  EXPECT_EQ(caminhos, 163u);
  EXPECT_EQ(caminhosDescritos, 28u);
  EXPECT_EQ(consultas, 53u);
  EXPECT_EQ(consultasDescritas, 37u);
}

TEST(Catalogo, InvariantesDeCadaLinha) {
  const std::set<std::string_view> metodos = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  std::map<std::string, std::string> tools;
  // Starts empty, so the first non-empty ID already compares greater than it.
  std::string_view anterior;
  for (const auto& op : kivo::Operacoes()) {
    SCOPED_TRACE(std::string(op.ID));
    // Strictly increasing IDs also rule out a repeated ID.
    EXPECT_LT(anterior, op.ID) << "linhas fora da ordem de bytes do ID";
    anterior = op.ID;
    EXPECT_TRUE(metodos.count(op.Method));
    ASSERT_FALSE(op.Path.empty());
    // Paths start with '/' and never end with one.
    EXPECT_EQ(op.Path.front(), '/');
    EXPECT_NE(op.Path.back(), '/');
    EXPECT_FALSE(op.Scope.empty());
    EXPECT_FALSE(op.Summary.empty());
    EXPECT_EQ(op.Summary.find('\n'), std::string_view::npos) << "summary de uma linha só";

    // Path parameters must match the placeholders in both names and order.
    EXPECT_EQ(textos(op.PathParams), placeholders(op.Path));
    // Sorted with no equal neighbours means the query names are unique.
    EXPECT_TRUE(std::is_sorted(op.QueryParams.begin(), op.QueryParams.end()));
    EXPECT_EQ(std::adjacent_find(op.QueryParams.begin(), op.QueryParams.end()), op.QueryParams.end());
    for (auto q : op.QueryParams) {
      // A name is either a path or a query parameter, never both. "body" is reserved for the
      // property that carries the request body.
      EXPECT_EQ(std::find(op.PathParams.begin(), op.PathParams.end(), q), op.PathParams.end()) << q;
      EXPECT_NE(q, "body");
    }
    for (auto p : op.PathParams) EXPECT_NE(p, "body");
    if (op.Method == "GET") {
      EXPECT_FALSE(op.HasBody);
    }

    // A row has a tool name exactly when it is exposed to agents.
    EXPECT_EQ(op.Tool.empty(), !op.AgentExposed);
    if (!op.Tool.empty()) {
      // Tools are called by the name with dots replaced by underscores, as in kivo_projects_get
      // for kivo.projects.get. Two tools must therefore stay distinct after the replacement. For
      // example, "kivo.a.b" and "kivo.a_b" would both become kivo_a_b, which the generator also
      // refuses.
      EXPECT_EQ(op.Tool.substr(0, 5), "kivo.");
      std::string nome(op.Tool);
      std::replace(nome.begin(), nome.end(), '.', '_');
      auto [it, nova] = tools.emplace(nome, std::string(op.ID));
      EXPECT_TRUE(nova) << "tool " << nome << " repetida com " << it->second;
    }

    // None of the row's texts may contain '<', '>' or '&'; the generator refuses such a summary as
    // well.
    for (std::string_view t : {op.Summary, op.Description, op.InputSchema}) {
      EXPECT_EQ(t.find_first_of("<>&"), std::string_view::npos) << t;
    }
  }
}

// The round trip through reemitir reproduces the stored text only when the schema has no
// whitespace, has keys in byte order, and uses the same escaping that json::Escritor writes.
TEST(Catalogo, EsquemasCompactosComChavesOrdenadas) {
  size_t total = 0;
  for (const auto& op : kivo::Operacoes()) {
    SCOPED_TRACE(std::string(op.ID));
    // Sums the schema sizes, which are only printed at the end.
    total += op.InputSchema.size();
    auto doc = json::analisar(op.InputSchema);
    ASSERT_TRUE(doc.ok()) << doc.erro().mensagem();
    std::string de_novo;
    json::Escritor e(de_novo);
    reemitir(e, doc->raiz());
    EXPECT_EQ(de_novo, op.InputSchema);

    // Top level: exactly these keys, one property per parameter plus the body.
    json::Valor raiz = doc->raiz(), x(nullptr, 0), props(nullptr, 0);
    std::set<std::string> chaves;
    for (size_t i = 0; i < raiz.tamanho(); ++i) chaves.emplace(raiz.chave(i));
    // "required" is optional, and the remaining top-level keys must be exactly these three.
    chaves.erase("required");
    EXPECT_EQ(chaves, (std::set<std::string>{"additionalProperties", "properties", "type"}));
    ASSERT_TRUE(membro(raiz, "additionalProperties", x));
    EXPECT_EQ(x.bruto(), "false");
    ASSERT_TRUE(membro(raiz, "type", x));
    EXPECT_EQ(x.texto(), "object");
    ASSERT_TRUE(membro(raiz, "properties", props));
    // The schema's properties must equal the path parameters, plus the query parameters, plus
    // "body" when the row has a body, with nothing extra.
    std::set<std::string> esperadas(op.PathParams.begin(), op.PathParams.end());
    esperadas.insert(op.QueryParams.begin(), op.QueryParams.end());
    if (op.HasBody) esperadas.insert("body");
    std::set<std::string> vistas;
    for (size_t i = 0; i < props.tamanho(); ++i) vistas.emplace(props.chave(i));
    EXPECT_EQ(vistas, esperadas);

    auto req = obrigatorios(raiz);
    // The required list must be sorted. When it would be empty, the member must be left out, which
    // is why semRequired in ContagensDasLinhas lists rows without the member.
    EXPECT_TRUE(std::is_sorted(req.begin(), req.end()));
    if (membro(raiz, "required", x)) {
      EXPECT_FALSE(req.empty()) << "\"required\" vazio deveria ser omitido";
    }
    // Every path parameter is required and typed as a string.
    for (auto p : op.PathParams) {
      EXPECT_TRUE(std::count(req.begin(), req.end(), std::string(p))) << p;
      json::Valor s(nullptr, 0), t(nullptr, 0);
      ASSERT_TRUE(membro(props, p, s));
      ASSERT_TRUE(membro(s, "type", t));
      EXPECT_EQ(t.texto(), "string") << p;
    }
    for (auto q : op.QueryParams) {
      json::Valor s(nullptr, 0), t(nullptr, 0);
      ASSERT_TRUE(membro(props, q, s));
      ASSERT_TRUE(membro(s, "type", t));
      // Query parameters are limited to the string and integer types.
      EXPECT_TRUE(t.texto() == "string" || t.texto() == "integer") << q;
    }
    if (op.HasBody) {
      json::Valor corpo(nullptr, 0);
      ASSERT_TRUE(membro(props, "body", corpo));
      ASSERT_TRUE(membro(corpo, "description", x));
      // The generator attaches this fixed description to every body property.
      EXPECT_EQ(x.texto(), "O corpo da requisição.");
      ASSERT_TRUE(membro(corpo, "type", x));
      EXPECT_EQ(x.texto(), "object");
    }
  }
  std::printf("esquemas: %zu bytes ao todo\n", total);
}

// Spot-checks a few rows against their exact stored text.
TEST(Catalogo, LinhasConhecidas) {
  const APIOperation* rota = linha("createGatewayRoute");
  ASSERT_NE(rota, nullptr);
  // Shows the body's schema nested under "body" with its own sorted keys, its required list, a
  // default value and an enum. The top-level required list holds both the body and the path
  // parameter.
  EXPECT_EQ(rota->InputSchema,
            R"({"additionalProperties":false,"properties":{"body":{"description":"O corpo da requisição.","properties":{"domain_id":{"type":"string"},"path":{"default":"/","type":"string"},"path_type":{"enum":["prefix","exact"],"type":"string"},"service_id":{"type":"string"}},"required":["domain_id","service_id"],"type":"object"},"gatewayId":{"type":"string"}},"required":["body","gatewayId"],"type":"object"})");

  const APIOperation* projeto = linha("getProject");
  ASSERT_NE(projeto, nullptr);
  EXPECT_EQ(projeto->Summary, "Detalha um projeto.");
  EXPECT_EQ(projeto->Description, "");
  EXPECT_EQ(projeto->Tool, "kivo.projects.get");
  EXPECT_EQ(projeto->Scope, "project:read");
  EXPECT_EQ(projeto->Path, "/projects/{projectId}");

  const APIOperation* projetos = linha("listProjects");
  ASSERT_NE(projetos, nullptr);
  // A row with no parameters still keeps an empty properties object and has no required member.
  EXPECT_EQ(projetos->InputSchema, R"({"additionalProperties":false,"properties":{},"type":"object"})");

  // A free-form body keeps only its type and the added description.
  const APIOperation* git = linha("receiveGitEvent");
  ASSERT_NE(git, nullptr);
  EXPECT_NE(git->InputSchema.find(R"("body":{"description":"O corpo da requisição.","type":"object"})"),
            std::string_view::npos);

  // These writes take their whole input from the path: no body is ever sent.
  for (std::string_view id : {"putEnvironmentSecret", "putEnvironmentVariable", "putOrganizationSecret",
                              "putOrganizationVariable", "putProjectSecret", "putProjectVariable",
                              "grantProjectMember"}) {
    const APIOperation* op = linha(id);
    ASSERT_NE(op, nullptr) << id;
    EXPECT_EQ(op->Method, "PUT") << id;
    EXPECT_FALSE(op->HasBody) << id;
  }
}

// Query parameters as the tool's schema presents them: type, default, allowed
// values and whether the call needs them.
TEST(Catalogo, ParametrosDeConsulta) {
  // padrao and valores are compared with the raw JSON text. A string default therefore keeps its
  // quotes, as in "\"apps\"", while an integer default does not. An empty field means the member
  // must be absent.
  struct Caso {
    std::string_view id, nome, tipo, padrao, valores;
    bool obrigatorio;
  };
  const Caso casos[] = {
      {"getBuildLogs", "limit", "integer", "200", "", false},
      {"listDeployments", "limit", "integer", "20", "", false},
      {"listRealmUsers", "first", "integer", "0", "", false},
      {"getOrganizationOverview", "window", "integer", "30", "", false},
      {"getObservabilityRequests", "window", "string", "", R"(["1h","6h","24h","7d","30d","90d"])", false},
      {"getObservabilityRequests", "status_class", "string", "", R"(["1xx","2xx","3xx","4xx","5xx","none"])", false},
      {"getUsage", "from", "string", "", "", true},
      {"getUsage", "to", "string", "", "", true},
      {"getUsage", "group_by", "string", "", R"(["project","environment","service","metric"])", false},
      {"previewApplicationZone", "domain", "string", "", "", true},
      {"previewApplicationZone", "label", "string", R"("apps")", "", false},
      {"checkDomainAvailability", "label", "string", "", "", true},
      {"checkDomainAvailabilityInOrganization", "label", "string", "", "", true},
      {"listOperationEvents", "after_sequence", "integer", "", "", false},
      {"startProjectSourceAuthorization", "provider", "string", "", R"(["github","gitlab","bitbucket"])", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.id) + "." + std::string(c.nome));
    const APIOperation* op = linha(c.id);
    ASSERT_NE(op, nullptr);
    auto doc = json::analisar(op->InputSchema);
    ASSERT_TRUE(doc.ok());
    json::Valor props(nullptr, 0), s(nullptr, 0), x(nullptr, 0);
    ASSERT_TRUE(membro(doc->raiz(), "properties", props));
    ASSERT_TRUE(membro(props, c.nome, s));
    ASSERT_TRUE(membro(s, "type", x));
    EXPECT_EQ(x.texto(), c.tipo);
    // An absent member compares as "", which matches an empty expected field.
    EXPECT_EQ(membro(s, "default", x) ? x.bruto() : "", c.padrao);
    EXPECT_EQ(membro(s, "enum", x) ? x.bruto() : "", c.valores);
    auto req = obrigatorios(doc->raiz());
    // Counting exactly one occurrence checks both that the name is required and that it is listed
    // only once.
    EXPECT_EQ(std::count(req.begin(), req.end(), std::string(c.nome)) == 1, c.obrigatorio);
  }
}

TEST(Catalogo, VariaveisDoServicoSaoTextos) {
  for (std::string_view id : {"createService", "updateService"}) {
    const APIOperation* op = linha(id);
    ASSERT_NE(op, nullptr) << id;
    // The env member's additionalProperties is fixed to the string type, so every environment
    // value must be text.
    EXPECT_NE(op->InputSchema.find(R"("env":{"additionalProperties":{"type":"string"},)"), std::string_view::npos)
        << id;
  }
}

// ---------------------------------------------------------------------------
// The generator refusing broken contracts.

struct Execucao {
  // Stays -1 when the generator did not start, did not exit within the wait, or ended without a
  // normal exit.
  int codigo = -1;
  std::string erros;
  bool gerou = false;
  std::string saida;
};

// Writes the contract to a fixed input file and runs GERADOR_BIN with the input and output paths.
// The previous output is deleted first, so gerou reflects only this run, and the wait is limited
// to 20 seconds.
Execucao gerar(const teste::PastaTemporaria& pasta, const std::string& contrato) {
  std::string entrada = pasta.caminho() + "/contrato.json";
  std::string saida = pasta.caminho() + "/gerado.cpp";
  std::filesystem::remove(saida);
  teste::escreverArquivo(entrada, contrato);
  teste::OpcoesDeProcesso opcoes;
  opcoes.argumentos = {entrada, saida};
  teste::Processo p(GERADOR_BIN, opcoes);
  Execucao r;
  if (!p.iniciado()) return r;
  auto fim = p.esperar(std::chrono::seconds(20));
  // Only a normal exit records its code; a timeout or any other kind of ending leaves -1.
  if (fim && fim->saiu()) r.codigo = fim->codigo;
  r.erros = p.erros();
  r.gerou = std::filesystem::exists(saida);
  if (r.gerou) r.saida = teste::lerArquivo(saida);
  return r;
}

// The generated source with long literals joined again: the generator splits
// them into adjacent pieces, one per line.
std::string juntarLiterais(const std::string& fonte) {
  // Joins adjacent literal pieces by dropping a closing quote, the newline, the indentation spaces
  // and the next opening quote. For example, "ab"⏎␣␣"cd" becomes "abcd": i jumps to the second
  // quote, and continue steps past it.
  std::string r;
  for (size_t i = 0; i < fonte.size(); ++i) {
    if (fonte[i] == '"' && i + 1 < fonte.size() && fonte[i + 1] == '\n') {
      size_t j = i + 2;
      while (j < fonte.size() && fonte[j] == ' ') ++j;
      if (j < fonte.size() && fonte[j] == '"') {
        i = j;
        continue;
      }
    }
    r += fonte[i];
  }
  return r;
}

// One operation object of a synthetic contract.
std::string operacao(std::string_view id, std::string_view tool, std::string_view extra = "",
                     std::string_view resumo = "Lê um item.") {
  // Builds a GET-style operation that is exposed to agents and has the item:read scope. The extra
  // text is appended as more members before the closing brace. An empty tool yields
  // "x-kivo-tool":"".
  std::string s = R"({"operationId":")" + std::string(id) + R"(","summary":")" + std::string(resumo) +
                  R"(","x-kivo-scope":"item:read","x-kivo-agent-exposed":true,"x-kivo-tool":")" + std::string(tool) +
                  "\"";
  if (!extra.empty()) s.append(",").append(extra);
  return s + "}";
}

// A single required path parameter named itemId. Callers drop its final ']' with substr so they
// can append more parameters to the array.
const std::string kParamItem = R"("parameters":[{"name":"itemId","in":"path","required":true,"schema":{"type":"string"}}])";

TEST(GeradorDoCatalogo, GeraUmContratoValido) {
  teste::PastaTemporaria pasta("catalogo_test");
  ASSERT_FALSE(pasta.caminho().empty());
  // A GET with one path and one query parameter, and a PUT whose body is a $ref into components.
  std::string contrato = R"({"openapi":"3.1.0","paths":{"/itens/{itemId}":{"get":)" +
                         operacao("getItem", "kivo.items.get",
                                  kParamItem.substr(0, kParamItem.size() - 1) +
                                      R"(,{"name":"limite","in":"query","description":"Máximo de linhas.","schema":{"type":"integer","default":20,"format":"int32"}}])") +
                         R"(,"put":)" +
                         operacao("putItem", "kivo.items.put",
                                  kParamItem + R"(,"requestBody":{"required":true,"content":{"application/json":{"schema":{"$ref":"#/components/schemas/Item"}}}})") +
                         R"(}},"components":{"schemas":{"Item":{"type":"object","example":{},"properties":{"nome":{"type":"string","minLength":1}},"required":["nome"]}}}})";
  Execucao r = gerar(pasta, contrato);
  ASSERT_EQ(r.codigo, 0) << r.erros;
  ASSERT_TRUE(r.gerou);
  // Joins the literals before searching, so that an expected schema split across pieces can still
  // be found.
  r.saida = juntarLiterais(r.saida);
  // Every byte outside printable ASCII is an escape in the generated source.
  EXPECT_TRUE(std::all_of(r.saida.begin(), r.saida.end(),
                          [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }));
  EXPECT_NE(r.saida.find(R"("getItem"sv)"), std::string::npos);
  // The generated schema drops "format", keeps the description, sorts the keys, and requires only
  // itemId because the query parameter is optional. The non-ASCII letters of the contract appear
  // as octal escapes.
  EXPECT_NE(r.saida.find(R"({\"additionalProperties\":false,\"properties\":{\"itemId\":{\"type\":\"string\"},\"limite\":{\"default\":20,\"description\":\"M\303\241ximo de linhas.\",\"type\":\"integer\"}},\"required\":[\"itemId\"],\"type\":\"object\"})"),
            std::string::npos)
      << r.saida;
  // The $ref is resolved into the body, "example" and "minLength" are dropped, and the body's
  // required list is kept.
  EXPECT_NE(r.saida.find(R"(\"body\":{\"description\":\"O corpo da requisi\303\247\303\243o.\",\"properties\":{\"nome\":{\"type\":\"string\"}},\"required\":[\"nome\"],\"type\":\"object\"})"),
            std::string::npos)
      << r.saida;
  // Rows are emitted in ID byte order, so getItem comes before putItem.
  EXPECT_LT(r.saida.find(R"("getItem"sv)"), r.saida.find(R"("putItem"sv)"));
}

TEST(GeradorDoCatalogo, RecusaContratosQueQuebramOCatalogo) {
  struct Caso {
    const char* nome;
    std::string contrato;
    std::string mensagem;
  };
  // Wraps path members in the smallest document the generator reads.
  auto paths = [](const std::string& corpo) { return R"({"openapi":"3.1.0","paths":{)" + corpo + "}}"; };
  const Caso casos[] = {
      {"tool repetida depois de trocar . por _",
       paths(R"("/a":{"get":)" + operacao("getA", "kivo.a.b") + R"(},"/b":{"get":)" + operacao("getB", "kivo.a_b") + "}"),
       R"(as operações "getA" e "getB" produzem a mesma tool "kivo_a_b")"},
      {"placeholder sem parâmetro",
       paths(R"("/itens/{itemId}":{"get":)" +
             operacao("getItem", "kivo.items.get",
                      R"("parameters":[{"name":"id","in":"path","required":true,"schema":{"type":"string"}}])") +
             "}"),
       "os placeholders do caminho (itemId) não batem com os parâmetros de caminho (id)"},
      {"parâmetro sem placeholder",
       paths(R"("/itens":{"get":)" + operacao("listItens", "kivo.items.list", kParamItem) + "}"),
       "os placeholders do caminho (nenhum) não batem com os parâmetros de caminho (itemId)"},
      {"corpo em GET",
       paths(R"("/itens":{"get":)" +
             operacao("listItens", "kivo.items.list",
                      R"("requestBody":{"content":{"application/json":{"schema":{"type":"object"}}}})") +
             "}"),
       "GET /itens (\"listItens\"): uma operação GET não pode ter corpo"},
      {"operationId repetido",
       paths(R"("/a":{"get":)" + operacao("getA", "kivo.a.get") + R"(},"/b":{"get":)" + operacao("getA", "kivo.b.get") + "}"),
       R"(operationId "getA" repetido)"},
      {"parâmetro chamado body",
       paths(R"("/a":{"get":)" +
             operacao("getA", "kivo.a.get", R"("parameters":[{"name":"body","in":"query","schema":{"type":"string"}}])") +
             "}"),
       R"(parâmetro chamado "body")"},
      {"nome no caminho e na consulta",
       paths(R"("/itens/{itemId}":{"get":)" +
             operacao("getItem", "kivo.items.get",
                      kParamItem.substr(0, kParamItem.size() - 1) +
                          R"(,{"name":"itemId","in":"query","schema":{"type":"string"}}])") +
             "}"),
       R"("itemId" é parâmetro de caminho e de consulta)"},
      {"summary vazio", paths(R"("/a":{"get":)" + operacao("getA", "kivo.a.get", "", "") + "}"), "summary vazio"},
      {"texto com <", paths(R"("/a":{"get":)" + operacao("getA", "kivo.a.get", "", "Lê <tudo>.") + "}"),
       R"(o summary tem "<", ">" ou "&")"},
      {"exposta sem tool", paths(R"("/a":{"get":)" + operacao("getA", "") + "}"), "exposta a agentes, mas sem x-kivo-tool"},
      {"JSON inválido", R"({"paths":)", "contrato.json: "},
  };
  // One folder serves every case; gerar deletes the output first, so the check that no catalog was
  // generated applies to each case separately.
  teste::PastaTemporaria pasta("catalogo_test");
  ASSERT_FALSE(pasta.caminho().empty());
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Execucao r = gerar(pasta, c.contrato);
    EXPECT_EQ(r.codigo, 1);
    // rfind from position 0 is a prefix test, which requires the error output to begin with the
    // generator's name.
    EXPECT_EQ(r.erros.rfind("gerar_catalogo: ", 0), 0u) << r.erros;
    EXPECT_NE(r.erros.find(c.mensagem), std::string::npos) << r.erros;
    EXPECT_FALSE(r.gerou) << "um contrato recusado não deixa catálogo para trás";
  }
}

}  // namespace
