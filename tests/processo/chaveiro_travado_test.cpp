// A keychain that never answers, through the built kivo-mcp: a `secret-tool`
// first on PATH that logs its call and its process id, then sleeps for good.
// Start-up and each call cost one bound of the keychain (10 s), not one per
// command; the plain session is then read as it is; and a SIGTERM during
// start-up takes the hanging child (and the child's own child) with it.
//
// This test process is made a subreaper, so that children the server leaves
// behind come to it and can be seen ending.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comum/arquivos.h"
#include "comum/processo.h"
#include "comum/servidor_http.h"

namespace {

using namespace std::chrono_literals;
using teste::Processo;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr auto kLimite = 10s;  // the server's bound on one keychain command

const std::string kSessao =
    R"({"emissor":"https://id.invalid","client_id":"kivo-cli","access_token":"tok-1","expira_em":"0001-01-01T00:00:00Z"})";

class ChaveiroTravado : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_FALSE(pasta_.caminho().empty());
    fs::create_directories(pasta_ / "bin");
    fs::create_directories(pasta_ / "cfg");
    const std::string e = pasta_.caminho();
    teste::escreverArquivo(pasta_ / "bin" / "secret-tool",
                           "#!/bin/sh\necho \"$1\" >> '" + e + "/chamadas'\necho $$ >> '" + e + "/pids'\nsleep 1000\n");
    chmod((pasta_ / "bin" / "secret-tool").c_str(), 0755);
    teste::escreverArquivo(pasta_ / "cfg" / "sessao.json", kSessao);
    api_.roteiro([](const teste::Recebida&) { return teste::respostaJSON(200, R"({"items":[]})"); });
  }

  void TearDown() override {
    // Whatever came to us is reaped; a group still running is killed first.
    for (pid_t grupo : grupos()) kill(-grupo, SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  std::unique_ptr<Processo> iniciar() {
    teste::OpcoesDeProcesso o;
    o.ambiente = {{"PATH", (pasta_ / "bin").string() + ":/usr/bin:/bin"},
                  {"HOME", pasta_.caminho()},
                  {"KIVO_CONFIG", (pasta_ / "cfg" / "config.json").string()},
                  {"KIVO_API_BASE_URL", api_.url()}};
    o.argumentos = {"--org", "org-1"};
    auto p = std::make_unique<Processo>(KIVO_BIN, o);
    EXPECT_TRUE(p->iniciado()) << p->falha();
    return p;
  }

  std::string chamadas() const { return teste::lerArquivo(pasta_ / "chamadas"); }

  // The process groups of the keychain commands started so far.
  std::vector<pid_t> grupos() const {
    std::vector<pid_t> g;
    std::string texto = teste::lerArquivo(pasta_ / "pids");
    for (size_t i = 0; i < texto.size();) {
      size_t fim = texto.find('\n', i);
      if (fim == std::string::npos) break;
      g.push_back(static_cast<pid_t>(std::stol(texto.substr(i, fim - i))));
      i = fim + 1;
    }
    return g;
  }

  // Whether every keychain command, its own children included, is gone within
  // `prazo` (the ones that came to this subreaper are reaped on the way).
  bool semComandosVivos(std::chrono::milliseconds prazo) const {
    auto fim = std::chrono::steady_clock::now() + prazo;
    for (;;) {
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      bool algum = false;
      for (pid_t grupo : grupos()) algum = algum || kill(-grupo, 0) == 0 || errno != ESRCH;
      if (!algum) return true;
      if (std::chrono::steady_clock::now() >= fim) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Once start-up has had its bound: the handshake, then a call (id 2) that
  // waits on its own keychain command, the second one started.
  ::testing::AssertionResult chamadaPresaNoChaveiro(Processo& p) {
    if (!p.esperarErro("organização:", 3 * kLimite)) return ::testing::AssertionFailure() << p.erros();
    p.escrever(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})" "\n");
    if (!p.lerLinha(10s)) return ::testing::AssertionFailure() << "sem handshake: " << p.erros();
    p.escrever(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kivo_projects_list","arguments":{}}})"
               "\n");
    for (int i = 0; i < 500 && grupos().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    if (grupos().size() != 2) return ::testing::AssertionFailure() << "a chamada não chegou ao chaveiro: " << p.erros();
    return ::testing::AssertionSuccess();
  }

  teste::PastaTemporaria pasta_{"kivo-chaveiro-travado"};
  teste::ServidorHTTP api_;
};

TEST_F(ChaveiroTravado, ArranqueEChamadaCustamUmLimiteCada) {
  auto inicio = std::chrono::steady_clock::now();
  auto p = iniciar();
  ASSERT_TRUE(p->esperarErro("organização:", 3 * kLimite)) << p->erros();
  auto arranque = std::chrono::steady_clock::now() - inicio;
  EXPECT_GE(arranque, kLimite - 500ms);
  EXPECT_LT(arranque, 2 * kLimite - 1s);
  EXPECT_EQ(chamadas(), "lookup\n");  // no second lookup, no store
  EXPECT_THAT(p->erros(), HasSubstr("credencial:   sessão em " + (pasta_ / "cfg" / "sessao.json").string() +
                                    " (cifrado; a chave está em Secret Service (secret-tool))\n"));

  p->escrever(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n");
  ASSERT_TRUE(p->lerLinha(10s));
  inicio = std::chrono::steady_clock::now();
  p->escrever(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kivo_projects_list","arguments":{}}})"
              "\n");
  auto linha = p->lerLinha(3 * kLimite + 5s);
  auto chamada = std::chrono::steady_clock::now() - inicio;
  ASSERT_TRUE(linha) << p->erros();
  // The plain session served the call once the keychain had its one bound.
  EXPECT_THAT(*linha, Not(HasSubstr("PRAZO_ESTOURADO")));
  EXPECT_THAT(*linha, Not(HasSubstr(R"("isError":true)")));
  EXPECT_EQ(api_.quantas(), 1u);
  EXPECT_GE(chamada, kLimite - 500ms);
  EXPECT_LT(chamada, 2 * kLimite - 1s);
  EXPECT_EQ(chamadas(), "lookup\nlookup\n");
  EXPECT_EQ(teste::lerArquivo(pasta_ / "cfg" / "sessao.json"), kSessao);  // still plain

  p->escrever(R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n");
  EXPECT_EQ(p->lerLinha(10s).value_or("<nada>"), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  p->fecharEntrada();
  auto fim = p->esperar(10s);
  ASSERT_TRUE(fim);
  EXPECT_EQ(fim->codigo, 0) << p->erros();
  EXPECT_TRUE(semComandosVivos(5s));
}

// Every signal sent from outside whose default ends the process, while the
// keychain hangs at start-up: the process ends by that signal, and the
// hanging command's group goes with it.
TEST_F(ChaveiroTravado, SinaisNoArranqueNaoDeixamFilho) {
  for (int sinal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2}) {
    SCOPED_TRACE(strsignal(sinal));
    std::filesystem::remove(pasta_ / "pids");
    auto p = iniciar();
    for (int i = 0; i < 500 && grupos().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(grupos().size(), 1u) << "secret-tool não começou; stderr: " << p->erros();
    p->sinalizar(sinal);
    auto fim = p->esperar(5s);
    ASSERT_TRUE(fim) << "kivo-mcp não terminou com o sinal";
    EXPECT_EQ(fim->sinal, sinal);
    EXPECT_TRUE(semComandosVivos(5s)) << "secret-tool " << grupos()[0] << " ficou rodando";
  }
}

// A termination while a call waits on the hanging keychain: the call ends at
// once, cancelled and answered, the process exits 0, and no command is left.
TEST_F(ChaveiroTravado, SinalDuranteUmaChamadaComOChaveiroTravado) {
  for (int sinal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sinal));
    std::filesystem::remove(pasta_ / "pids");
    auto p = iniciar();
    ASSERT_TRUE(chamadaPresaNoChaveiro(*p));
    auto inicio = std::chrono::steady_clock::now();
    p->sinalizar(sinal);
    auto linha = p->lerLinha(5s);
    ASSERT_TRUE(linha) << p->erros();
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 1s);
    EXPECT_THAT(*linha, HasSubstr(R"("id":2)"));
    EXPECT_THAT(*linha, HasSubstr("context canceled"));
    auto fim = p->esperar(5s);
    ASSERT_TRUE(fim);
    EXPECT_TRUE(fim->saiu());
    EXPECT_EQ(fim->codigo, 0) << p->erros();
    EXPECT_EQ(api_.quantas(), 0u);
    EXPECT_TRUE(semComandosVivos(2s));
  }
}

// The client cancels a call that waits on the hanging keychain: the command
// is killed with its group at once, the call is not answered, and the server
// goes on serving.
TEST_F(ChaveiroTravado, CancelamentoDaChamadaMataOComando) {
  auto p = iniciar();
  ASSERT_TRUE(chamadaPresaNoChaveiro(*p));
  auto inicio = std::chrono::steady_clock::now();
  p->escrever(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})" "\n"
              R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n");
  EXPECT_EQ(p->lerLinha(5s).value_or("<nada>"), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  // Only the start-up's command may still be around (it was killed at its bound).
  auto fim = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < fim && kill(-grupos()[1], 0) == 0) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(kill(-grupos()[1], 0), 0) << "o secret-tool da chamada cancelada ficou rodando";
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 1s);
  p->fecharEntrada();
  auto termino = p->esperar(5s);
  ASSERT_TRUE(termino);
  EXPECT_EQ(termino->codigo, 0) << p->erros();
  EXPECT_EQ(p->saida(), "") << "a chamada cancelada foi respondida";
  EXPECT_EQ(api_.quantas(), 0u);
  EXPECT_TRUE(semComandosVivos(2s));
}

}  // namespace
