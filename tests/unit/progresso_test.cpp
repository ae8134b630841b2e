#include "mcp/progresso.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct Gravador : mcp::Avisador {
  std::vector<std::string> linhas;
  void avisar(std::string linha) override { linhas.push_back(std::move(linha)); }
};

TEST(Progresso, TokenDosParametros) {
  struct Caso {
    const char* params;
    std::optional<std::string> token;
  };
  const Caso casos[] = {
      {R"({"_meta":{"progressToken":"abc\u00e9"}})", R"("abc\u00e9")"},  // as the client wrote it
      {R"({"_meta":{"progressToken":42}})", "42"},
      {R"({"_meta":{"progressToken":-7}})", "-7"},
      {R"({"_meta":{"progressToken":1.5}})", std::nullopt},
      {R"({"_meta":{"progressToken":1e3}})", std::nullopt},
      {R"({"_meta":{"progressToken":null}})", std::nullopt},
      {R"({"_meta":{"progressToken":{"a":1}}})", std::nullopt},
      {R"({"_meta":{}})", std::nullopt},
      {R"({"_meta":"x"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.params);
    auto doc = json::analisar(c.params);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(mcp::tokenDeProgresso(doc->raiz()), c.token);
  }
  EXPECT_EQ(mcp::tokenDeProgresso(std::nullopt), std::nullopt);
}

TEST(Progresso, LinhaCortaAMensagemSemPartirUmCaractere) {
  std::string longa(mcp::Progresso::kMensagemMaxima - 1, 'a');
  longa += "é fim";  // "é" straddles the bound
  std::string l = mcp::Progresso::linha("\"t\"", 3, longa);
  auto doc = json::analisar(l);
  ASSERT_TRUE(doc.ok()) << l;
  auto params = json::ultimoExato(doc->raiz(), "params");
  ASSERT_TRUE(params);
  EXPECT_EQ(json::ultimoExato(*params, "progressToken")->texto(), "t");
  EXPECT_EQ(json::ultimoExato(*params, "progress")->bruto(), "3");
  EXPECT_EQ(json::ultimoExato(*params, "message")->texto(), std::string(mcp::Progresso::kMensagemMaxima - 1, 'a'));
  EXPECT_EQ(json::ultimoExato(doc->raiz(), "method")->texto(), "notifications/progress");
  EXPECT_FALSE(json::ultimoExato(doc->raiz(), "id"));
}

TEST(Progresso, NoMaximoUmaPorIntervaloComOUltimoEstadoEContagemQueSobe) {
  Gravador g;
  mcp::Progresso p(&g, "1");
  for (int i = 1; i <= 10; ++i) p.informar("linha " + std::to_string(i));
  ASSERT_EQ(g.linhas.size(), 1u);
  EXPECT_NE(g.linhas[0].find("\"progress\":1,\"message\":\"linha 1\""), std::string::npos) << g.linhas[0];
  p.emDia();
  EXPECT_EQ(g.linhas.size(), 1u);
  std::this_thread::sleep_for(mcp::Progresso::kIntervalo + std::chrono::milliseconds(20));
  p.emDia();
  ASSERT_EQ(g.linhas.size(), 2u);
  // The latest state, counted with the reports that were skipped.
  EXPECT_NE(g.linhas[1].find("\"progress\":10,\"message\":\"linha 10\""), std::string::npos) << g.linhas[1];
  // Nothing waits: nothing more goes out.
  std::this_thread::sleep_for(mcp::Progresso::kIntervalo + std::chrono::milliseconds(20));
  p.emDia();
  EXPECT_EQ(g.linhas.size(), 2u);
}

}  // namespace
