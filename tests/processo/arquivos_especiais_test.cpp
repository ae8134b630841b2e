// Session and configuration paths that name no regular file, or a huge one,
// through the built kivo-mcp: a FIFO (whose reader would wait for a writer),
// /dev/zero (which never ends), /dev/stdin (the protocol's own input) and a
// file over 1 MiB. Each is handled as an unreadable file, at once: a session
// fails start-up or the one call, a configuration is ignored, and the server
// goes on answering.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "comum/arquivos.h"
#include "comum/processo.h"
#include "comum/servidor_http.h"

namespace {

using namespace std::chrono_literals;
using teste::Processo;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

const std::string kSessao =
    R"({"emissor":"https://id.invalid","client_id":"kivo-cli","access_token":"tok-1","expira_em":"0001-01-01T00:00:00Z"})";
const std::string kSemCredencial = "kivo-mcp: nenhuma credencial: ";

class ArquivosEspeciais : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pasta_.caminho().empty());
    fs::create_directories(cfg_);
    api_.roteiro([](const teste::Recebida&) { return teste::respostaJSON(200, R"({"items":[]})"); });
  }

  std::map<std::string, std::string> ambiente() const {
    return {{"PATH", (pasta_ / "vazio").string()},  // no secret-tool: the plain vault
            {"HOME", pasta_.caminho()},
            {"KIVO_CONFIG", cfg_ + "/config.json"},
            {"KIVO_API_BASE_URL", api_.url()}};
  }

  // Start-up must end at once with the message of a missing session.
  void arranqueSemSessao(const char* caso) {
    teste::OpcoesDeProcesso o;
    o.ambiente = ambiente();
    o.argumentos = {"--org", "org-1"};
    o.entrada = "";
    auto inicio = std::chrono::steady_clock::now();
    auto e = teste::executar(KIVO_BIN, o, 10s);
    ASSERT_TRUE(e.termino) << caso << ": kivo-mcp não terminou";
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s) << caso;
    EXPECT_EQ(e.termino->codigo, 1) << caso;
    EXPECT_THAT(e.erros, StartsWith(kSemCredencial)) << caso;
    EXPECT_EQ(e.saida, "") << caso;
  }

  // The server past its handshake.
  std::unique_ptr<Processo> iniciar(std::map<std::string, std::string> amb) {
    teste::OpcoesDeProcesso o;
    o.ambiente = std::move(amb);
    o.argumentos = {"--org", "org-1"};
    auto p = std::make_unique<Processo>(KIVO_BIN, o);
    EXPECT_TRUE(p->iniciado()) << p->falha();
    EXPECT_TRUE(p->esperarErro("organização:", 10s)) << p->erros();
    p->escrever(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n");
    EXPECT_TRUE(p->lerLinha(10s)) << p->erros();
    return p;
  }

  static std::string chamar(Processo& p, int id) {
    p.escrever(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":"kivo_projects_list","arguments":{}}})" "\n");
    return p.lerLinha(10s).value_or("<sem resposta>");
  }

  // A ping is still answered and the input's end ends the server with 0.
  static void encerrar(Processo& p, int id) {
    p.escrever(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" "\n");
    EXPECT_EQ(p.lerLinha(10s).value_or("<sem resposta>"),
              R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})");
    p.fecharEntrada();
    auto fim = p.esperar(10s);
    ASSERT_TRUE(fim) << "kivo-mcp não terminou ao fim da entrada";
    EXPECT_EQ(fim->codigo, 0) << p.erros();
  }

  teste::PastaTemporaria pasta_{"kivo-especiais"};
  const std::string cfg_ = (pasta_ / "cfg").string();
  const std::string sessao_ = cfg_ + "/sessao.json";
  teste::ServidorHTTP api_;
};

TEST_F(ArquivosEspeciais, SessaoQueNaoEArquivoComumNoArranque) {
  ASSERT_EQ(mkfifo(sessao_.c_str(), 0600), 0);
  arranqueSemSessao("FIFO");
  fs::remove(sessao_);
  fs::create_symlink("/dev/zero", sessao_);
  arranqueSemSessao("/dev/zero");
  fs::remove(sessao_);
  // A session the server would take, padded past 1 MiB with white space.
  teste::escreverArquivo(sessao_, kSessao + std::string((1 << 20) + 1 - kSessao.size(), ' '));
  arranqueSemSessao("maior que 1 MiB");
}

TEST_F(ArquivosEspeciais, SessaoQueDeixaDeSerArquivoComumDuranteAsChamadas) {
  teste::escreverArquivo(sessao_, kSessao);
  auto p = iniciar(ambiente());
  EXPECT_THAT(chamar(*p, 2), Not(HasSubstr(R"("isError":true)")));

  struct Caso {
    const char* nome;
    std::function<void()> preparar;
  } casos[] = {
      {"FIFO", [&] { ASSERT_EQ(mkfifo(sessao_.c_str(), 0600), 0); }},
      {"/dev/zero", [&] { fs::create_symlink("/dev/zero", sessao_); }},
      {"maior que 1 MiB",
       [&] { teste::escreverArquivo(sessao_, kSessao + std::string((1 << 20) + 1 - kSessao.size(), ' ')); }},
  };
  int id = 3;
  for (const auto& c : casos) {
    fs::remove(sessao_);
    c.preparar();
    auto inicio = std::chrono::steady_clock::now();
    std::string linha = chamar(*p, id++);
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s) << c.nome;
    EXPECT_THAT(linha, HasSubstr(R"("isError":true)")) << c.nome;
    EXPECT_THAT(linha, HasSubstr("a chamada não pôde ser feita: kivo: credencial indisponível: read " + sessao_))
        << c.nome;
  }
  // A regular file again: the calls go through.
  fs::remove(sessao_);
  teste::escreverArquivo(sessao_, kSessao);
  EXPECT_THAT(chamar(*p, id++), Not(HasSubstr(R"("isError":true)")));
  encerrar(*p, id);
}

TEST_F(ArquivosEspeciais, ConfiguracaoQueNaoEArquivoComumEIgnorada) {
  ASSERT_EQ(mkfifo((pasta_ / "fifo").c_str(), 0600), 0);
  teste::escreverArquivo(pasta_ / "grande.json",
                         R"({"organization":"org-do-arquivo")" + std::string(1 << 20, ' ') + "}");
  for (std::string config : {(pasta_ / "fifo").string(), std::string("/dev/zero"), std::string("/dev/stdin"),
                             (pasta_ / "grande.json").string()}) {
    SCOPED_TRACE(config);
    auto amb = ambiente();
    amb["KIVO_CONFIG"] = config;
    amb["KIVO_TOKEN"] = "tok-da-variavel";
    auto inicio = std::chrono::steady_clock::now();
    auto p = iniciar(amb);
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
    // The flag's organization: nothing came from the file.
    EXPECT_THAT(p->erros(), HasSubstr("organização:  org-1 (--org)\n"));
    EXPECT_THAT(chamar(*p, 2), Not(HasSubstr(R"("isError":true)")));
    encerrar(*p, 3);
  }
}

}  // namespace
