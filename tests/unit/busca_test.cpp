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

TEST(Busca, PalavrasDaConsulta) {
  struct Caso {
    std::string_view consulta;
    std::vector<std::string> palavras;
  } casos[] = {
      {"", {}},
      {"  de  os ", {}},
      {"Listar os PROJETOS", {"lista", "projeto"}},
      {"kivo_projects_get", {"kivo", "project", "get"}},
      {"GET /projects/{projectId}", {"get", "project", "projectid"}},
      {"remover variável", {"remove", "variave"}},
      {"deploy deploys", {"deploy"}},
      {"dns", {"dns"}},  // short words keep their "s"
      {"Variáveis implantações imagens locais", {"variave", "implantac", "image", "loca"}},
      {"variável implantação imagem local", {"variave", "implantac", "image", "loca"}},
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
  };
  for (const auto& k : casos) {
    size_t total = 0;
    auto achados = mcp::buscar(mcp::palavrasDaConsulta(k.consulta), c, 5, total);
    ASSERT_FALSE(achados.empty()) << k.consulta;
    EXPECT_EQ(achados[0].nome, k.primeiro) << k.consulta;
    EXPECT_LE(achados.size(), 5u);
    EXPECT_GE(total, achados.size());
    for (size_t i = 1; i < achados.size(); ++i) {
      EXPECT_GE(achados[i - 1].palavras, achados[i].palavras) << k.consulta;
    }
  }
  size_t total = 0;
  EXPECT_TRUE(mcp::buscar(mcp::palavrasDaConsulta("xyzzy"), c, 10, total).empty());
  EXPECT_EQ(total, 0u);
  // A group's name finds all of its operations.
  auto grupo = mcp::buscar(mcp::palavrasDaConsulta("deployments"), c, 50, total);
  size_t doGrupo = 0;
  for (const auto& a : grupo) doGrupo += mcp::grupoDe(*a.op) == "deployments";
  EXPECT_EQ(doGrupo, 7u);
}

}  // namespace
