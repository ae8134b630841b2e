// The words of the field: roots, empty words, synonyms, expressions and the
// senses of the methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/vocabulario.h"

namespace {

TEST(Vocabulario, Radical) {
  struct Caso {
    std::vector<std::string_view> formas;  // all reduce to the same root
    std::string raiz;
  } casos[] = {
      {{"projeto", "projetos"}, "projet"},
      {{"project", "projects"}, "project"},
      {{"servico", "servicos", "service", "services"}, "servic"},
      {{"organizacao", "organizacoes", "organization", "organizations"}, "organiz"},
      {{"configuracao", "configurar", "configuration"}, "configur"},
      {{"observabilidade", "observability"}, "observabil"},
      {{"implantacao", "implantacoes", "implantar"}, "implant"},
      {{"deploy", "deploys", "deployment", "deployments", "deployed", "deploying"}, "deploy"},
      {{"variavel", "variaveis"}, "variav"},
      {{"imagem", "imagens"}, "imagem"},
      {{"listar", "lista", "list", "listing"}, "list"},
      {{"policy", "policies"}, "policy"},
      {{"zona", "zonas", "zone", "zones"}, "zon"},
      {{"canonico", "canonical"}, "canonic"},
      // Short words, and endings that are no suffix, stay whole.
      {{"dns"}, "dns"},
      {{"ver"}, "ver"},
      {{"logs", "log"}, "log"},
      {{"access"}, "access"},
      {{"status"}, "status"},
      {{"geral"}, "geral"},
      {{"user", "users"}, "user"},
      // A word no table knows still meets its plural.
      {{"xilofone", "xilofones"}, "xilofon"},
  };
  for (const auto& c : casos) {
    for (auto f : c.formas) EXPECT_EQ(mcp::radical(f), c.raiz) << f;
  }
  bool plural = false;
  EXPECT_EQ(mcp::radical("segredos", &plural), "segred");
  EXPECT_TRUE(plural);
  EXPECT_EQ(mcp::radical("segredo", &plural), "segred");
  EXPECT_FALSE(plural);
  // At least three letters always remain.
  for (std::string_view p : {"ada", "ando", "ação", "ments", "eis", "oes"}) EXPECT_GE(mcp::radical(p).size(), 3u) << p;
}

TEST(Vocabulario, PalavrasVazias) {
  for (std::string_view p : {"de", "do", "the", "of", "my", "kivo", "quero", "please"}) EXPECT_TRUE(mcp::vazia(p)) << p;
  for (std::string_view p : {"projeto", "delete", "novo", "new", "todos", "all", "dns"}) EXPECT_FALSE(mcp::vazia(p)) << p;
}

// Every word of every group reaches its own group: a root claimed by two
// groups (two words that reduce alike) would send one of them astray.
TEST(Vocabulario, CadaSinonimoNoSeuGrupo) {
  for (const auto& g : mcp::tabelaDeSinonimos()) {
    std::string_view ps = g.palavras;
    while (!ps.empty()) {
      size_t fim = ps.find(' ');
      std::string_view p = ps.substr(0, fim);
      ps = fim == std::string_view::npos ? std::string_view{} : ps.substr(fim + 1);
      if (p.empty()) continue;
      EXPECT_FALSE(mcp::vazia(p)) << p;
      EXPECT_EQ(mcp::sentido(mcp::radical(p)), g.sentido) << p;
    }
  }
}

TEST(Vocabulario, Sentidos) {
  struct Caso {
    std::string_view palavra, sentido;
  } casos[] = {
      {"apagar", "apagar"},   {"excluir", "apagar"},     {"removidos", "apagar"},  // a form no group lists
      {"delete", "apagar"},   {"revoke", "apagar"},      {"convidar", "criar"},
      {"new", "criar"},       {"implantacao", "deploy"}, {"publicacoes", "deploy"},
      {"overview", "resumo"}, {"env", "variavel"},       {"secrets", "segredo"},
      {"staging", "ambiente"}, {"xilofone", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(mcp::sentido(mcp::radical(c.palavra)), c.sentido) << c.palavra;
}

TEST(Vocabulario, Expressoes) {
  auto raizes = [](std::initializer_list<std::string_view> ps) {
    std::vector<std::string> r;
    for (auto p : ps) r.push_back(mcp::radical(p));
    return r;
  };
  struct Caso {
    std::vector<std::string> raizes;
    size_t tomadas;
    std::string palavra;
  } casos[] = {
      {raizes({"variaveis", "de", "ambiente", "do", "projeto"}), 3, "variavel"},
      {raizes({"environment", "variables"}), 2, "variavel"},
      {raizes({"env", "vars"}), 2, "variavel"},
      {raizes({"visao", "geral"}), 2, "resumo"},
      {raizes({"roll", "back"}), 2, "rollback"},
      {raizes({"ambiente", "de", "variaveis"}), 0, ""},
      {raizes({"visao"}), 0, ""},
      {{}, 0, ""},
  };
  for (const auto& c : casos) {
    std::string palavra;
    EXPECT_EQ(mcp::expressao(c.raizes, palavra), c.tomadas);
    EXPECT_EQ(palavra, c.palavra);
  }
}

TEST(Vocabulario, SentidosDoMetodo) {
  auto sentidos = [](std::string_view m) {
    auto s = mcp::sentidosDoMetodo(m);
    return std::vector<std::string_view>(s.begin(), s.end());
  };
  EXPECT_EQ(sentidos("GET"), (std::vector<std::string_view>{"ver"}));
  EXPECT_EQ(sentidos("DELETE"), (std::vector<std::string_view>{"apagar"}));
  EXPECT_EQ(sentidos("POST"), (std::vector<std::string_view>{"criar"}));
  EXPECT_EQ(sentidos("PUT"), (std::vector<std::string_view>{"definir", "criar", "alterar"}));
  EXPECT_EQ(sentidos("PATCH"), (std::vector<std::string_view>{"alterar", "definir"}));
  EXPECT_TRUE(sentidos("OPTIONS").empty());
  // Every sense of a method is a group of the table.
  for (auto m : {"GET", "DELETE", "POST", "PUT", "PATCH"}) {
    for (auto s : mcp::sentidosDoMetodo(m)) EXPECT_EQ(mcp::sentido(mcp::radical(s)), s) << s;
  }
}

}  // namespace
