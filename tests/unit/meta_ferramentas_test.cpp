// The compact surface in process: its three descriptors in each mode, and
// kivo_buscar, kivo_descrever and kivo_executar through the message dispatch,
// with a client whose API is unreachable (any request sent would show up as a
// transport failure in the text).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "kivo/cliente.h"
#include "mcp/meta_ferramentas.h"
#include "comum/nucleo.h"
#include "mcp/servidor.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds a test core in compact or complete mode, with the mutation and destructive flags and a
// tool selection parsed from `selecao`. It is initialised only when it was built, and returned
// either way so each test can assert on it.
teste::Nucleo servidor(bool compacta, bool mutacao = false, bool destrutiva = false,
                       std::string_view selecao = "") {
  auto sel = mcp::Selecao::ler(selecao);
  EXPECT_TRUE(sel.ok());
  auto s = teste::nucleo(mcp::Config{nullptr, "org", mutacao, destrutiva, "v", *sel, compacta});
  if (s) s.inicializar();
  return s;
}

// The result (or error) member of the answer to one tools/call.
std::string chamar(const teste::Nucleo& s, std::string_view nome, std::string_view argumentos) {
  // Every call uses id 7. The "arguments" member is left out when `argumentos` is empty, which is
  // a different request from passing the text "null".
  std::string linha = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + std::string(nome) +
                      "\"" + (argumentos.empty() ? "" : ",\"arguments\":" + std::string(argumentos)) + "}}";
  auto r = s.linha(linha);
  EXPECT_TRUE(r);
  // Cutting the fixed prefix and the final brace leaves one member, such as "result":{...} or
  // "error":{...}. resultado wraps that text back into an object, and tests compare it as text.
  const std::string prefixo = R"({"jsonrpc":"2.0","id":7,)";
  EXPECT_THAT(r->texto, StartsWith(prefixo));
  return r->texto.substr(prefixo.size(), r->texto.size() - prefixo.size() - 1);
}

// The text of a tool result, and whether it is an error.
struct Resultado {
  std::string texto;
  bool erro = false;
};
Resultado resultado(const std::string& membro) {
  Resultado r;
  const std::string objeto = "{" + membro + "}";  // the document holds views into it
  auto doc = json::analisar(objeto);
  EXPECT_TRUE(doc.ok()) << membro;
  if (!doc.ok()) return r;
  // The first member is taken as the result, and the expectation below flags any other first
  // member, such as an error.
  json::Valor res = doc->raiz().valor(0);
  EXPECT_EQ(doc->raiz().chave(0), "result") << membro;
  for (size_t i = 0; i < res.tamanho(); ++i) {
    // Without an isError member, erro stays false.
    if (res.chave(i) == "isError") r.erro = res.valor(i).booleano();
    // The text is read as the second member of the first content item, so it relies on that item's
    // member order.
    if (res.chave(i) == "content") r.texto = std::string(res.valor(i).elemento(0).valor(1).texto());
  }
  return r;
}

TEST(MetaFerramentas, DescritoresEmCadaModo) {
  struct Caso {
    bool mutacao, destrutiva;
    bool leitura, destroi, idempotente;
  } casos[] = {{false, false, true, false, true}, {true, false, false, false, false}, {true, true, false, true, false}};
  for (const auto& c : casos) {
    auto tools = mcp::ferramentasCompactas(c.mutacao, c.destrutiva);
    ASSERT_EQ(tools.size(), 3u);
    std::string lista = mcp::codificarTools(tools);
    // The whole compact listing stays under 2000 bytes in every mode.
    EXPECT_LT(lista.size(), 2000u) << lista;
    EXPECT_EQ(tools[0].Name, "kivo_buscar");
    EXPECT_EQ(tools[1].Name, "kivo_descrever");
    EXPECT_EQ(tools[2].Name, "kivo_executar");
    // kivo_buscar and kivo_descrever carry the same hints in every mode; only kivo_executar's
    // depend on the flags.
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(tools[i].Annotations->ReadOnlyHint);
      EXPECT_FALSE(tools[i].Annotations->DestructiveHint);
      EXPECT_FALSE(tools[i].Annotations->OpenWorldHint);  // only this server's own catalog
    }
    EXPECT_EQ(tools[2].Annotations->ReadOnlyHint, c.leitura);
    EXPECT_EQ(tools[2].Annotations->DestructiveHint, c.destroi);
    EXPECT_EQ(tools[2].Annotations->IdempotentHint, c.idempotente);
    EXPECT_TRUE(tools[2].Annotations->OpenWorldHint);
    // The schemas are valid JSON objects.
    for (const auto& t : tools) EXPECT_TRUE(json::analisar(t.InputSchema).ok()) << t.Name;
  }
}

TEST(MetaFerramentas, ListagemEInstrucoes) {
  auto s = servidor(true);
  ASSERT_TRUE(s);
  EXPECT_EQ(s.registro().listar().size(), 3u);
  auto r = s.linha(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
  // The initialize instructions still count the operations the mode enables, although the listing
  // has only three tools.
  EXPECT_THAT(r->texto, HasSubstr("(67 disponíveis, modo: somente leitura)"));
  EXPECT_THAT(r->texto, HasSubstr("Superfície compacta: as operações não aparecem uma a uma."));
  // The complete surface knows no meta-tool.
  auto completa = servidor(false);
  // In the complete surface a meta-tool name is a protocol error (-32602), not a tool result with
  // isError.
  EXPECT_THAT(chamar(completa, "kivo_buscar", R"({"consulta":"x"})"),
              StartsWith(R"("error":{"code":-32602,"message":"ferramenta desconhecida: \"kivo_buscar\"")"));
}

TEST(MetaFerramentas, DescreverComoASuperficieCompletaLista) {
  auto compacta = servidor(true);
  auto completa = servidor(false);
  // For each tool the complete surface lists, in its order, the expected text is that tool's
  // descriptor from a one-tool listing, indented. kivo_descrever in the compact surface must
  // return exactly that text.
  for (const auto& nome : completa.registro().ordem()) {
    std::string lista;
    for (const auto& t : completa.registro().listar()) {
      if (t.Name == nome) lista = mcp::codificarTools({t});
    }
    auto doc = json::analisar(lista);
    ASSERT_TRUE(doc.ok());
    // The first member of the one-tool listing holds the tool array; its only element is that
    // tool's descriptor.
    auto esperado = json::indentar(doc->raiz().valor(0).elemento(0).bruto());
    ASSERT_TRUE(esperado.ok());
    Resultado r = resultado(chamar(compacta, "kivo_descrever", R"({"nome":")" + nome + "\"}"));
    EXPECT_FALSE(r.erro) << nome;
    EXPECT_EQ(r.texto, *esperado) << nome;
  }
}

TEST(MetaFerramentas, Buscar) {
  // The selection "projects,deployments" enables 24 operations. A query of only spaces counts as
  // empty and lists the groups in alphabetical order with their counts (5 + 19).
  auto s = servidor(true, false, false, "projects,deployments");
  Resultado grupos = resultado(chamar(s, "kivo_buscar", R"({"consulta":"  "})"));
  EXPECT_FALSE(grupos.erro);
  EXPECT_EQ(grupos.texto,
            "24 operações habilitadas em 2 grupos. Busque pelo nome de um grupo para ver as operações dele.\n"
            "deployments: 5\nprojects: 19");

  // Matching ignores case. The header counts every match (24), while only `limite` lines follow,
  // best first.
  Resultado achados = resultado(chamar(s, "kivo_buscar", R"({"consulta":"Detalhar PROJETO","limite":2})"));
  EXPECT_FALSE(achados.erro);
  // Every operation that reads matches "detalhar" by its sense; the project's comes first.
  EXPECT_THAT(achados.texto, StartsWith("24 operações combinam com \"Detalhar PROJETO\"; as 2 melhores:\n"
                                        "kivo_projects_get: Detalha um projeto. (GET /projects/{projectId}; lê)\n"));

  // With no match the result is still not an error, and it points to the empty query.
  Resultado nada = resultado(chamar(s, "kivo_buscar", R"({"consulta":"gateway"})"));
  EXPECT_FALSE(nada.erro);
  EXPECT_EQ(nada.texto,
            "nenhuma operação habilitada combina com \"gateway\". Tente outras palavras, ou a consulta vazia para "
            "ver os grupos.");

  // A query is bounded in characters, not bytes: a thousand two-byte letters
  // pass, one more is refused before any search, without echoing the query.
  auto repetir = [](std::string_view t, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += t;
    return r;
  };
  // "ç" is two bytes in UTF-8, so this 2000-byte query of 1000 characters is still accepted.
  Resultado limite = resultado(chamar(s, "kivo_buscar", R"({"consulta":")" + repetir("ç", 1000) + "\"}"));
  EXPECT_FALSE(limite.erro);
  // One character over the bound, or a query of 1.4 million bytes, gets the same fixed refusal
  // text, which never repeats the query.
  for (std::string longa : {repetir("ç", 1001), repetir("deploy ", 200000)}) {
    Resultado recusa = resultado(chamar(s, "kivo_buscar", R"({"consulta":")" + longa + "\"}"));
    EXPECT_TRUE(recusa.erro);
    EXPECT_EQ(recusa.texto,
              "a consulta passa de 1000 caracteres, o máximo que kivo_buscar aceita. Use poucas palavras sobre a "
              "tarefa, como \"apagar projeto\" ou \"logs do deploy\".");
  }

  // What each line says about the operation's effect.
  auto tudo = servidor(true, true, true);
  // With mutation and destructive enabled, an exact tool name with limite 1 gives one line after
  // the header, naming the method, path and effect.
  EXPECT_THAT(resultado(chamar(tudo, "kivo_buscar", R"({"consulta":"kivo_projects_delete","limite":1})")).texto,
              HasSubstr("\nkivo_projects_delete: Apaga um projeto e tudo o que ele contém. (DELETE /projects/{projectId}; destrói)"));
  EXPECT_THAT(resultado(chamar(tudo, "kivo_buscar", R"({"consulta":"kivo_projects_create","limite":1})")).texto,
              HasSubstr("(POST /projects; escreve)"));
}

TEST(MetaFerramentas, ArgumentosRuins) {
  // A read-only compact core: every case below must come back as a tool result with isError set,
  // not as a protocol error.
  auto s = servidor(true);
  struct Caso {
    // Among the cases, no arguments and null arguments both count as a missing consulta. limite
    // must be an integer from 1 to 50, and the value is echoed as written. Unknown argument names
    // are case-sensitive, and the accepted names are listed in alphabetical order. A name the mode
    // does not enable is refused by both kivo_executar and kivo_descrever, naming the flag it
    // needs.
    std::string_view tool, argumentos, texto;
  } casos[] = {
      {"kivo_buscar", "", "falta o argumento obrigatório \"consulta\""},
      {"kivo_buscar", "null", "falta o argumento obrigatório \"consulta\""},
      {"kivo_buscar", R"({"consulta":null})", "falta o argumento obrigatório \"consulta\""},
      {"kivo_buscar", R"({"consulta":5})", "o argumento \"consulta\" precisa ser texto, e veio um número"},
      {"kivo_buscar", R"({"consulta":"x","limite":0})", "o argumento \"limite\" precisa ser um número inteiro de 1 a 50, e veio 0"},
      {"kivo_buscar", R"({"consulta":"x","limite":51})", "o argumento \"limite\" precisa ser um número inteiro de 1 a 50, e veio 51"},
      {"kivo_buscar", R"({"consulta":"x","limite":2.5})", "o argumento \"limite\" precisa ser um número inteiro de 1 a 50, e veio 2.5"},
      {"kivo_buscar", R"({"consulta":"x","limite":"5"})", "o argumento \"limite\" precisa ser um número inteiro de 1 a 50, e veio um texto"},
      {"kivo_buscar", R"({"consulta":"x","limite":99999999999999999999})",
       "o argumento \"limite\" precisa ser um número inteiro de 1 a 50, e veio 99999999999999999999"},
      {"kivo_buscar", R"({"consulta":"x","Limite":5})", "argumentos que esta ferramenta não aceita: Limite.\nAceitos: consulta, limite"},
      {"kivo_buscar", "[]", "os argumentos não são um objeto JSON: esperava um objeto e veio um vetor"},
      {"kivo_descrever", "{}", "falta o argumento obrigatório \"nome\""},
      {"kivo_descrever", R"({"nome":["kivo_projects_get"]})", "o argumento \"nome\" precisa ser texto, e veio um vetor"},
      {"kivo_executar", R"({"argumentos":{}})", "falta o argumento obrigatório \"nome\""},
      {"kivo_executar", R"({"nome":"kivo_projects_get","argumentos":[]})",
       "o argumento \"argumentos\" precisa ser um objeto JSON, e veio um vetor"},
      {"kivo_executar", R"({"nome":"kivo_projects_get","argumentos":"projectId=1"})",
       "o argumento \"argumentos\" precisa ser um objeto JSON, e veio um texto"},
      {"kivo_executar", R"({"nome":"kivo_projects_get","args":{}})",
       "argumentos que esta ferramenta não aceita: args.\nAceitos: argumentos, nome"},
      // Names it cannot use: nothing is sent, and the agent is pointed to the search.
      {"kivo_executar", R"({"nome":"kivo_nao_existe"})",
       "ferramenta desconhecida: \"kivo_nao_existe\". Use kivo_buscar para ver as operações habilitadas."},
      {"kivo_executar", R"({"nome":"kivo_buscar","argumentos":{"consulta":"x"}})",
       "ferramenta desconhecida: \"kivo_buscar\". Use kivo_buscar para ver as operações habilitadas."},
      {"kivo_executar", R"({"nome":"kivo_projects_create","argumentos":{}})",
       "a ferramenta \"kivo_projects_create\" existe, mas o modo deste servidor não a habilita: ela escreve e exige "
       "--permitir-mutacao. Use kivo_buscar para ver as operações habilitadas."},
      {"kivo_descrever", R"({"nome":"kivo_projects_delete"})",
       "a ferramenta \"kivo_projects_delete\" existe, mas o modo deste servidor não a habilita: ela destrói e exige "
       "--permitir-destrutiva. Use kivo_buscar para ver as operações habilitadas."},
      {"kivo_executar", R"({"nome":"kivo_deployments_buildLogs_stream"})",
       "ferramenta desconhecida: \"kivo_deployments_buildLogs_stream\". Use kivo_buscar para ver as operações habilitadas."},
  };
  // Each case must give both the error flag and the exact text.
  for (const auto& c : casos) {
    Resultado r = resultado(chamar(s, c.tool, c.argumentos));
    EXPECT_TRUE(r.erro) << c.tool << " " << c.argumentos;
    EXPECT_EQ(r.texto, c.texto) << c.tool << " " << c.argumentos;
  }
  // With only "services" selected, kivo_executar gives a projects operation a different refusal
  // from the mode refusal: it says the tool was left out of the selection.
  auto selecionado = servidor(true, false, false, "services");
  Resultado fora = resultado(chamar(selecionado, "kivo_executar", R"({"nome":"kivo_projects_get"})"));
  EXPECT_TRUE(fora.erro);
  EXPECT_EQ(fora.texto,
            "a ferramenta \"kivo_projects_get\" existe, mas ficou fora da seleção de ferramentas deste servidor. Use "
            "kivo_buscar para ver as operações habilitadas.");
  // tools/call by name: outside the selection it is unknown, as outside the mode.
  EXPECT_THAT(chamar(selecionado, "kivo_projects_get", "{}"),
              StartsWith(R"("error":{"code":-32602,"message":"ferramenta desconhecida: \"kivo_projects_get\"")"));
}

// kivo_executar must give the same member as calling the tool by name, whether the call fails on
// its arguments or on the request.
TEST(MetaFerramentas, ExecutarDaOMesmoResultadoQueAFerramenta) {
  auto s = servidor(true);
  struct Caso {
    std::string_view tool, argumentos;
  } casos[] = {
      {"kivo_projects_get", ""},                                    // a missing path parameter
      {"kivo_projects_get", R"({"projectId":""})"},                 // an empty one
      {"kivo_projects_get", R"({"projectId":"p","extra":1})"},      // an unknown argument
      {"kivo_projects_get", R"({"projectId":{"x":1}})"},            // not a scalar
      {"kivo_projects_list", R"({})"},                              // a request, to an API that is not there
  };
  for (const auto& c : casos) {
    // "argumentos" is left out when the case has none, mirroring how chamar leaves out
    // "arguments", so both calls get the same input.
    std::string meta = R"({"nome":")" + std::string(c.tool) + "\"" +
                       (c.argumentos.empty() ? "" : ",\"argumentos\":" + std::string(c.argumentos)) + "}";
    std::string viaMeta = chamar(s, "kivo_executar", meta);
    // Both answers pass through teste::semMilissegundos before they are compared.
    EXPECT_EQ(teste::semMilissegundos(viaMeta), teste::semMilissegundos(chamar(s, c.tool, c.argumentos)))
        << c.tool << " " << c.argumentos;
    // Every case, the list request included, ends as a tool result with isError set.
    EXPECT_TRUE(resultado(viaMeta).erro);
  }
  // `argumentos: null` is no arguments, as `arguments: null` is.
  EXPECT_EQ(chamar(s, "kivo_executar", R"({"nome":"kivo_projects_get","argumentos":null})"),
            chamar(s, "kivo_projects_get", "null"));
}

}  // namespace
