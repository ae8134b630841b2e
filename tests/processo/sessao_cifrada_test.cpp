// The built program without KIVO_TOKEN, beside a real Secret Service (run
// under scripts/com-chaveiro, which sets KIVO_TESTE_CHAVEIRO=1) and a real
// OpenID provider: the stored plain session is migrated to the encrypted file,
// renewed on the first call and saved back encrypted; a deleted session fails
// that call only.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "comum/arquivos.h"
#include "comum/processo.h"
#include "comum/provedor_oidc.h"
#include "comum/segredos.h"
#include "comum/servidor_http.h"
#include "kivo/cofre_cifrado.h"
#include "kivo/sessao.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

const char* kRefresh = "refresh-do-login";

class SessaoCifrada : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* v = std::getenv("KIVO_TESTE_CHAVEIRO");
    if (v == nullptr || std::string(v) != "1") {
      GTEST_SKIP() << "sem Secret Service privado: rode com scripts/com-chaveiro (ctest -L chaveiro)";
    }
    temporaria_.emplace("kivo-cifrada");
    ASSERT_FALSE(temporaria_->caminho().empty());
    pasta_ = temporaria_->caminho();
    arquivo_ = pasta_ + "/kivo/sessao.json";
  }

  teste::OpcoesDeProcesso opcoes(const std::string& api) const {
    teste::OpcoesDeProcesso o;
    o.ambiente = teste::ambienteMinimo();
    for (const char* nome : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
      if (const char* v = std::getenv(nome)) o.ambiente[nome] = v;
    }
    o.ambiente["HOME"] = pasta_;
    o.ambiente["XDG_CONFIG_HOME"] = pasta_;
    o.ambiente["KIVO_API_BASE_URL"] = api;
    o.argumentos = {"--org", "org-1"};
    return o;
  }

  std::optional<teste::PastaTemporaria> temporaria_;  // made only when the keychain is there
  std::string pasta_, arquivo_;
};

TEST_F(SessaoCifrada, MigraRenovaGuardaCifradoESobreviveASessaoApagada) {
  teste::ProvedorOIDC idp;
  if (auto porque = idp.iniciar(kRefresh, "kivo-cli"); !porque.empty()) GTEST_SKIP() << porque;
  teste::ServidorHTTP api;
  api.roteiro([](const teste::Recebida&) {
    return teste::respostaJSON(200, "{}");
  });

  // A plain session, as an older command-line tool left it, already expired.
  kivo::Sessao s;
  s.Emissor = idp.emissor();
  s.ClientID = "kivo-cli";
  s.AccessToken = "acesso-vencido";
  s.RefreshToken = kRefresh;
  s.ExpiraEm = kivo::Instante::agora().mais(-10s);
  ASSERT_FALSE(kivo::NovoCofre(arquivo_)->Guardar(s));
  const std::string textoPuro = teste::lerArquivo(arquivo_);
  std::string visto;  // every line the program answered

  teste::Processo p(KIVO_BIN, opcoes(api.url()));
  ASSERT_TRUE(p.iniciado());
  ASSERT_TRUE(p.esperarErro("organização:", 10s)) << p.erros();
  EXPECT_THAT(p.erros(), HasSubstr("credencial:   sessão em " + arquivo_ +
                                   " (cifrado; a chave está em Secret Service (secret-tool))\n"));

  // Start-up read it once and migrated it: one Base64 line, its key stored
  // under the file's account.
  std::string cifrado = teste::lerArquivo(arquivo_);
  EXPECT_NE(cifrado.front(), '{');
  EXPECT_EQ(cifrado.find('\n'), cifrado.size() - 1);
  auto chave = teste::executar("/usr/bin/env", [&] {
    teste::OpcoesDeProcesso o = opcoes(api.url());
    o.argumentos = {"secret-tool", "lookup", "servico", "kivo-cli", "conta", "sessao:" + arquivo_};
    return o;
  }());
  ASSERT_TRUE(chave.termino);
  EXPECT_EQ(chave.termino->codigo, 0);
  EXPECT_EQ(chave.saida.size(), 44u);

  // The first call renews at the provider and sends the new token.
  p.escrever(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})" "\n");
  auto inicial = p.lerLinha(10s);
  ASSERT_TRUE(inicial);
  visto += *inicial;
  p.escrever(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kivo_projects_get","arguments":{"projectId":"p1"}}})" "\n");
  auto r = p.lerLinha(30s);
  ASSERT_TRUE(r) << p.erros();
  visto += *r;
  EXPECT_THAT(*r, HasSubstr(R"("id":1,"result":{"content")"));
  EXPECT_THAT(*r, ::testing::Not(HasSubstr("isError")));
  ASSERT_TRUE(idp.proximoPedido(5s));
  ASSERT_EQ(api.quantas(), 1u);
  std::string bearer = api.ultima().cabecalho("Authorization");
  EXPECT_NE(bearer, "Bearer acesso-vencido");

  // ...and saved the renewed session back, encrypted.
  EXPECT_NE(teste::lerArquivo(arquivo_).front(), '{');
  auto cofre = kivo::NovoCofreCifrado(arquivo_, std::make_shared<kivo::chaveiroSecretService>());
  auto guardada = cofre->Ler();
  ASSERT_TRUE(guardada.ok()) << guardada.erro().mensagem();
  EXPECT_EQ("Bearer " + guardada->AccessToken, bearer);
  EXPECT_NE(guardada->RefreshToken, kRefresh);
  EXPECT_FALSE(guardada->Vencido(kivo::Instante::agora()));

  // The session file removed while the server runs: that call fails, the
  // server keeps serving.
  fs::remove(arquivo_);
  p.escrever(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kivo_projects_get","arguments":{"projectId":"p1"}}})" "\n");
  r = p.lerLinha(30s);
  ASSERT_TRUE(r);
  visto += *r;
  EXPECT_THAT(*r, HasSubstr(R"("isError":true)"));
  EXPECT_THAT(*r, HasSubstr("kivo: nenhuma sessão guardada"));
  p.escrever(R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n");
  r = p.lerLinha(10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"jsonrpc":"2.0","id":3,"result":{}})");
  p.fecharEntrada();
  auto fim = p.esperar(10s);
  ASSERT_TRUE(fim);
  EXPECT_EQ(fim->codigo, 0);
  EXPECT_EQ(api.quantas(), 1u);

  // Nothing the program wrote, nor any file beside the session, carries a
  // token, the keychain's key or the session's plain text.
  const std::vector<std::string> segredos{"acesso-vencido", kRefresh, guardada->AccessToken,
                                          guardada->RefreshToken, chave.saida, textoPuro};
  teste::semSegredos("stdout", visto + p.saida(), segredos);
  teste::semSegredos("stderr", p.erros(), segredos);
  teste::pastaSemSegredos(pasta_, segredos, {arquivo_});
}

TEST_F(SessaoCifrada, SemSessaoGuardadaNaoSobe) {
  teste::ServidorHTTP api;
  auto e = teste::executar(KIVO_BIN, opcoes(api.url()));
  ASSERT_TRUE(e.termino);
  EXPECT_EQ(e.termino->codigo, 1);
  const std::string mensagem =
      "nenhuma credencial: não há sessão guardada e KIVO_TOKEN não está definida.\n"
      "Para um agente, crie uma credencial de aplicação no console (Membros →\n"
      "Credenciais) e defina KIVO_TOKEN com ela. Para uso pessoal, rode\n"
      "`kivo auth login`.";
  EXPECT_EQ(mensagem.size(), 238u);
  EXPECT_EQ(e.erros, "kivo-mcp: " + mensagem + "\n");
  EXPECT_EQ(e.saida, "");
}

}  // namespace
