// The choice of tools against the real catalog: groups, globs, removals, the
// permission mode deciding first, and the patterns that match nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kivo/cliente.h"
#include "mcp/selecao.h"
#include "mcp/registro.h"

namespace {

using ::testing::HasSubstr;

std::shared_ptr<const kivo::Client> cliente() {
  auto c = kivo::Client::New("http://127.0.0.1:9/api/v1", nullptr, "", {}, nullptr, "kivo-mcp");
  return c.ok() ? *c : nullptr;
}

TEST(Selecao, Glob) {
  struct Caso {
    std::string_view padrao, nome;
    bool casa;
  } casos[] = {
      {"kivo_projects_get", "kivo_projects_get", true}, {"kivo_projects_get", "kivo_projects_gets", false},
      {"kivo_projects_*", "kivo_projects_get", true},   {"kivo_projects_*", "kivo_projects_", true},
      {"*_list", "kivo_projects_list", true},           {"*_list", "kivo_projects_list_x", false},
      {"*", "qualquer", true},                          {"*_*_get", "kivo_projects_get", true},
      {"kivo_*s_*", "kivo_projects_get", true},         {"kivo_*s_*", "kivo_project_get", false},
      {"**list", "list", true},                         {"Kivo_*", "kivo_a", false},
  };
  for (const auto& c : casos) EXPECT_EQ(mcp::casaGlob(c.padrao, c.nome), c.casa) << c.padrao << " " << c.nome;
}

// Each list in the three modes: read-only, with writes, with destruction.
TEST(Selecao, ListasNoCatalogoReal) {
  struct Caso {
    std::string_view lista;
    size_t leitura, mutacao, tudo;
  } casos[] = {
      {"", 67, 111, 118},                              // no selection
      {" , ,", 67, 111, 118},                          // only empty items: no selection either
      {"projects", 19, 28, 31},                        // a group
      {"projects,deployments", 24, 34, 38},            //
      {" projects , deployments ,", 24, 34, 38},       // items trimmed, a trailing comma
      {"projects,deployments,services", 26, 41, 45},   //
      {"kivo_projects_*", 19, 28, 31},                 // the same group as a glob
      {"*_list,*_get", 40, 40, 40},                    // globs over names
      {"kivo_projects_get", 1, 1, 1},                  // one tool by its name
      {"-kivo_projects_delete", 67, 111, 117},         // removals alone start from every tool
      {"projects,-kivo_projects_delete", 19, 28, 30},  // a removal from a group
      {"-kivo_projects_delete,projects", 19, 28, 30},  // in any order
      {"-projects,-organizations", 31, 57, 60},        //
      {"gateways,-*_list", 2, 12, 12},                 //
      {"secrets", 1, 1, 1},                            //
      {"projects,projects,kivo_projects_get", 19, 28, 31},
  };
  for (const auto& c : casos) {
    auto sel = mcp::Selecao::ler(c.lista);
    ASSERT_TRUE(sel.ok()) << c.lista << ": " << sel.erro().mensagem();
    const size_t esperado[] = {c.leitura, c.mutacao, c.tudo};
    const size_t noModo[] = {67, 111, 118};
    for (int modo = 0; modo < 3; ++modo) {
      mcp::Config cfg{cliente(), "org", modo >= 1, modo == 2, "v", *sel};
      auto s = mcp::Registro::Novo(cfg);
      ASSERT_TRUE(s.ok()) << c.lista << " modo " << modo << ": " << s.erro().mensagem();
      EXPECT_EQ(s->quantasTools(), esperado[modo]) << c.lista << " modo " << modo;
      EXPECT_EQ(s->quantasNoModo(), noModo[modo]) << c.lista << " modo " << modo;
      // The listing and the instructions' registry follow the selection.
      EXPECT_EQ(s->listar().size(), esperado[modo]) << c.lista;
    }
  }
}

TEST(Selecao, OModoDecideAntes) {
  // A write chosen by name stays absent read-only: the selection only narrows.
  auto sel = mcp::Selecao::ler("kivo_projects_delete,kivo_projects_get");
  ASSERT_TRUE(sel.ok());
  auto leitura = mcp::Registro::Novo(mcp::Config{cliente(), "org", false, false, "v", *sel});
  ASSERT_TRUE(leitura.ok());
  EXPECT_EQ(leitura->ordem(), std::vector<std::string>{"kivo_projects_get"});
  auto tudo = mcp::Registro::Novo(mcp::Config{cliente(), "org", true, true, "v", *sel});
  ASSERT_TRUE(tudo.ok());
  EXPECT_EQ(tudo->ordem(), (std::vector<std::string>{"kivo_projects_delete", "kivo_projects_get"}));

  // Nothing left under the mode: start-up fails as with an empty registry.
  auto soApagar = mcp::Selecao::ler("*_delete");
  ASSERT_TRUE(soApagar.ok());
  auto vazio = mcp::Registro::Novo(mcp::Config{cliente(), "org", false, false, "v", *soApagar});
  ASSERT_FALSE(vazio.ok());
  EXPECT_EQ(vazio.erro().mensagem(), "mcp: nenhuma ferramenta habilitada");
  auto tudoTirado = mcp::Selecao::ler("projects,-projects");
  ASSERT_TRUE(tudoTirado.ok());
  EXPECT_FALSE(mcp::Registro::Novo(mcp::Config{cliente(), "org", true, true, "v", *tudoTirado}).ok());
}

TEST(Selecao, PadroesQueNadaEscolhem) {
  const std::string grupos =
      "access, deployments, domains, environments, gateways, observability, operations, organizations, "
      "previews, projects, releases, secrets, security, services, usage, users";
  EXPECT_EQ(mcp::gruposDoCatalogo(), grupos);
  struct Caso {
    std::string_view lista, padrao;
  } casos[] = {
      {"projetos", "projetos"},                      // a group that does not exist
      {"projects,kivo_nada", "kivo_nada"},           // the first bad one is named
      {"proj*", "proj*"},                            // globs are over tool names, not groups
      {"-kivo_projects_remove", "kivo_projects_remove"},
      {"Projects", "Projects"},                      // names and groups are compared exactly
      {"kivo.projects.get", "kivo.projects.get"},    // the catalog's form is not a tool name
      {"kivo_deployments_buildLogs_stream", "kivo_deployments_buildLogs_stream"},  // streaming: never a tool
  };
  for (const auto& c : casos) {
    auto sel = mcp::Selecao::ler(c.lista);
    ASSERT_FALSE(sel.ok()) << c.lista;
    EXPECT_EQ(sel.erro().mensagem(), "o padrão \"" + std::string(c.padrao) +
                                         "\" não corresponde a nenhuma ferramenta do catálogo; grupos: " + grupos);
  }
  auto soHifen = mcp::Selecao::ler("projects, - ");
  ASSERT_FALSE(soHifen.ok());
  EXPECT_THAT(soHifen.erro().mensagem(), HasSubstr("\"-\""));
}

}  // namespace
