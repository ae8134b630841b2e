// Finding operations by words: folding, the words of a query, and the order
// of the matches over the real catalog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/busca.h"
#include "mcp/selecao.h"
#include "mcp/servidor.h"

namespace {

TEST(Busca, Dobrar) {
  EXPECT_EQ(mcp::dobrar("AÇÃO É Única"), "acao e unica");
  EXPECT_EQ(mcp::dobrar("Configuração/{projectId}"), "configuracao/{projectid}");
  EXPECT_EQ(mcp::dobrar("ß × ø ÿ"), "ß × o y");
  EXPECT_EQ(mcp::dobrar("日本 — ok"), "日本 — ok");  // other scripts and punctuation untouched
  EXPECT_EQ(mcp::dobrar(std::string("\xC3", 1)), std::string("\xC3", 1));  // a cut sequence stays
}

TEST(Busca, Caracteres) {
  struct Caso {
    std::string texto;
    size_t ate, n;
  } casos[] = {
      {"", 10, 0},
      {"abc", 10, 3},
      {"ação", 10, 4},              // two bytes, one character
      {"日本", 10, 2},              // three bytes, one character
      {std::string(5000, 'x'), 1000, 1001},  // counting stops past the bound
      {std::string(5000, '\xC3'), 10, 11},   // a lone lead byte counts as one
      {std::string(3, '\x80'), 10, 0},       // continuation bytes alone count nothing
  };
  for (const auto& c : casos) EXPECT_EQ(mcp::caracteres(c.texto, c.ate), c.n) << c.texto.substr(0, 20);
}

TEST(Busca, PalavrasDaConsulta) {
  struct Caso {
    std::string_view consulta;
    std::vector<std::string> palavras;
  } casos[] = {
      {"", {}},
      {"  de  os the of ", {}},
      {"Listar os PROJETOS", {"list", "projet"}},
      {"kivo_projects_get", {"project", "get"}},
      {"GET /projects/{projectId}", {"get", "project", "projectid"}},
      {"remover variável", {"remov", "variav"}},
      {"deploy deploys deployments", {"deploy"}},
      {"dns", {"dns"}},  // short words keep their "s"
      {"Variáveis implantações imagens locais", {"variav", "implant", "imagem", "loc"}},
      {"variável implantação imagem local", {"variav", "implant", "imagem", "loc"}},
      // Expressions read as one word.
      {"adicionar variável de ambiente", {"adicion", "variav"}},
      {"set env vars", {"set", "variav"}},
      {"visão geral do projeto", {"resum", "projet"}},
  };
  for (const auto& c : casos) EXPECT_EQ(mcp::palavrasDaConsulta(c.consulta), c.palavras) << c.consulta;
}

std::vector<std::pair<std::string_view, const kivo::APIOperation*>> candidatos(std::vector<std::string>& nomes) {
  std::vector<std::pair<std::string_view, const kivo::APIOperation*>> r;
  nomes.clear();
  for (const auto& op : kivo::Operacoes()) {
    if (mcp::podeSerTool(op)) nomes.push_back(mcp::nomeDaTool(op));
  }
  size_t i = 0;
  for (const auto& op : kivo::Operacoes()) {
    if (mcp::podeSerTool(op)) r.emplace_back(nomes[i++], &op);
  }
  return r;
}

TEST(Busca, NoCatalogoReal) {
  std::vector<std::string> nomes;
  auto c = candidatos(nomes);
  struct Caso {
    std::string_view consulta, primeiro;
  } casos[] = {
      {"detalhar projeto", "kivo_projects_get"},
      {"kivo_projects_get", "kivo_projects_get"},
      {"apagar projeto", "kivo_projects_delete"},
      {"apagar segredo do projeto", "kivo_projects_secrets_delete"},
      {"CONFIGURAÇÃO efetiva", "kivo_projects_configuration_effective"},
      {"listar variáveis do projeto", "kivo_projects_variables_list"},
      {"DELETE /projects/{projectId}", "kivo_projects_delete"},
      // Words the titles do not use, in either language.
      {"excluir um projeto", "kivo_projects_delete"},
      {"delete a project", "kivo_projects_delete"},
      {"convidar usuário", "kivo_users_create"},
      {"status de uma implantação", "kivo_deployments_get"},
      {"deployment status", "kivo_deployments_get"},
      {"visão geral do projeto", "kivo_projects_overview_get"},
      {"env vars of an environment", "kivo_environments_variables_list"},
      // The verb weighed against the method: the same thing seen, added, removed.
      {"ver segredos do projeto", "kivo_projects_secrets_list"},
      {"adicionar segredo ao projeto", "kivo_projects_secrets_put"},
      {"remove a secret from a project", "kivo_projects_secrets_delete"},
      // The tool's own name wins over any words around it.
      {"quero kivo_services_list agora", "kivo_services_list"},
  };
  for (const auto& k : casos) {
    size_t total = 0;
    auto achados = mcp::buscar(k.consulta, c, 5, total);
    ASSERT_FALSE(achados.empty()) << k.consulta;
    EXPECT_EQ(achados[0].nome, k.primeiro) << k.consulta;
    EXPECT_LE(achados.size(), 5u);
    EXPECT_GE(total, achados.size());
    for (size_t i = 1; i < achados.size(); ++i) {
      EXPECT_GE(achados[i - 1].pontos, achados[i].pontos) << k.consulta;
    }
  }
  size_t total = 0;
  EXPECT_TRUE(mcp::buscar("xyzzy", c, 10, total).empty());
  EXPECT_EQ(total, 0u);
  EXPECT_TRUE(mcp::buscar("  de the ", c, 10, total).empty());
  // A group's name finds all of its operations.
  auto grupo = mcp::buscar("deployments", c, 50, total);
  size_t doGrupo = 0;
  for (const auto& a : grupo) doGrupo += mcp::grupoDe(*a.op) == "deployments";
  EXPECT_EQ(doGrupo, 7u);
  // Only the candidates are searched, and ranked among themselves.
  std::vector<std::pair<std::string_view, const kivo::APIOperation*>> poucos;
  for (const auto& p : c) {
    if (mcp::grupoDe(*p.second) == "users") poucos.push_back(p);
  }
  auto achados = mcp::buscar("apagar projeto usuário", poucos, 50, total);
  ASSERT_FALSE(achados.empty());
  for (const auto& a : achados) EXPECT_EQ(mcp::grupoDe(*a.op), "users") << a.nome;
}

// Operations outside the compiled catalog (a server built over another one)
// are indexed when searched.
TEST(Busca, ForaDoCatalogoCompilado) {
  static const kivo::APIOperation ops[] = {
      {"getWidget", "GET", "/widgets/{widgetId}", "w:read", "kivo.widgets.get", true, false, false,
       "Detalha um widget.", "", {}, {}, false, "{}"},
      {"deleteWidget", "DELETE", "/widgets/{widgetId}", "w:write", "kivo.widgets.delete", true, true, false,
       "Apaga um widget.", "", {}, {}, false, "{}"},
  };
  std::vector<std::pair<std::string_view, const kivo::APIOperation*>> c{{"kivo_widgets_get", &ops[0]},
                                                                        {"kivo_widgets_delete", &ops[1]}};
  size_t total = 0;
  auto achados = mcp::buscar("excluir widgets", c, 5, total);
  ASSERT_EQ(total, 2u);
  EXPECT_EQ(achados[0].nome, "kivo_widgets_delete");
  achados = mcp::buscar("show widget", c, 5, total);
  ASSERT_EQ(total, 2u);
  EXPECT_EQ(achados[0].nome, "kivo_widgets_get");
}

}  // namespace
