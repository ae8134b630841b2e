// The process runner with real programs (sh, cat): arguments, input, output,
// exit status, the time bound, and the failures before the child runs.
#include "kivo/processo.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "comum/arquivos.h"

namespace {

using namespace std::chrono_literals;
using kivo::executarComando;
namespace fs = std::filesystem;

// Whether `pid` still runs (a zombie waiting for whoever inherited it does not).
bool vivo(pid_t pid) {
  std::string stat = teste::lerArquivo("/proc/" + std::to_string(pid) + "/stat");
  size_t fim = stat.rfind(')');
  return fim != std::string::npos && fim + 2 < stat.size() && stat[fim + 2] != 'Z';
}

// No child of this test is left running or unreaped.
void semFilhos() {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ExecutarComando, ArgumentosEntradaSaidaEStatus) {
  struct Caso {
    const char* nome;
    std::vector<std::string> argumentos;
    std::string entrada;
    int status;
    std::string saida;
  } casos[] = {
      {"entrada inteira, depois o fim", {"sh", "-c", "cat; echo fim; exit 3"}, "linha\nsem quebra", 3,
       "linha\nsem quebra" "fim\n"},
      {"argumentos exatos, sem shell",
       {"sh", "-c", "printf '[%s]' \"$@\"", "x", "a b", "", "$HOME", "*"}, "", 0, "[a b][][$HOME][*]"},
      {"entrada vazia é o fim da entrada", {"sh", "-c", "wc -c"}, "", 0, "0\n"},
      {"erro padrão descartado", {"sh", "-c", "echo ruido >&2; echo dito"}, "", 0, "dito\n"},
      {"morto por sinal", {"sh", "-c", "echo antes; kill -9 $$"}, "", -1, "antes\n"},
  };
  for (const auto& c : casos) {
    auto r = executarComando(c.argumentos, c.entrada, 5s);
    ASSERT_TRUE(r.ok()) << c.nome << ": " << r.erro().mensagem();
    EXPECT_EQ(r->status, c.status) << c.nome;
    EXPECT_EQ(r->saida, c.saida) << c.nome;
  }
  semFilhos();
}

TEST(ExecutarComando, EntradaMaiorQueOTuboPadrao) {
  const std::string entrada(200 * 1024, 'e');
  auto r = executarComando({"wc", "-c"}, entrada, 5s);
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  EXPECT_EQ(r->saida, "204800\n");
  // Beyond what a pipe may hold the run is refused before any child starts
  // (root may grow a pipe past the usual maximum).
  if (geteuid() == 0) return;
  auto demais = executarComando({"wc", "-c"}, std::string(64 << 20, 'e'), 5s);
  ASSERT_FALSE(demais.ok());
  EXPECT_EQ(demais.erro().mensagem(), "kivo: entrada grande demais para wc");
  semFilhos();
}

TEST(ExecutarComando, LimiteMataEColhe) {
  teste::PastaTemporaria pasta{"kivo-processo"};
  const fs::path pids = pasta / "pids";
  struct Caso {
    const char* nome;
    std::string script;
  } casos[] = {
      {"calado para sempre", "echo $$ >> '" + pids.string() + "'; echo parcial; exec sleep 30"},
      {"saída fechada, processo vivo", "echo $$ >> '" + pids.string() + "'; exec >&-; exec sleep 30"},
      {"um filho do filho também", "sleep 30 & echo $! >> '" + pids.string() + "'; wait"},
  };
  for (const auto& c : casos) {
    auto inicio = std::chrono::steady_clock::now();
    auto r = executarComando({"sh", "-c", c.script}, "", 300ms);
    auto gasto = std::chrono::steady_clock::now() - inicio;
    ASSERT_FALSE(r.ok()) << c.nome;
    EXPECT_TRUE(r.erro().e(kivo::ErrComandoEstourou)) << c.nome;
    EXPECT_EQ(r.erro().mensagem(), "kivo: sh não terminou em 300 ms e foi interrompido") << c.nome;
    EXPECT_GE(gasto, 300ms) << c.nome;
    EXPECT_LT(gasto, 3s) << c.nome;
    semFilhos();
  }
  // Killed, not only reaped: no such process remains.
  std::string texto = teste::lerArquivo(pids);
  size_t i = 0, n = 0;
  while (i < texto.size()) {
    size_t fim = texto.find('\n', i);
    pid_t pid = static_cast<pid_t>(std::stol(texto.substr(i, fim - i)));
    // SIGKILL reaches a grandchild a moment later.
    for (int i = 0; i < 200 && vivo(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(vivo(pid)) << pid;
    i = fim + 1;
    ++n;
  }
  EXPECT_EQ(n, 3u);
}

// Under a CancelamentoDeComandos a command ends with its context, whichever
// way it hangs, well before its bound; an already ended context starts nothing.
TEST(ExecutarComando, ContextoCanceladoMataEColhe) {
  for (const char* script : {"exec sleep 30", "exec >&-; exec sleep 30"}) {
    base::Contexto ctx = base::Contexto::fundo().comCancelamento();
    kivo::CancelamentoDeComandos guarda(ctx);
    std::thread cancelar([&] {
      std::this_thread::sleep_for(100ms);
      ctx.cancelar();
    });
    auto inicio = std::chrono::steady_clock::now();
    auto r = executarComando({"sh", "-c", script}, "", 10s);
    auto gasto = std::chrono::steady_clock::now() - inicio;
    cancelar.join();
    ASSERT_FALSE(r.ok()) << script;
    EXPECT_TRUE(r.erro().e(base::ErrCancelado)) << r.erro().mensagem();
    EXPECT_LT(gasto, 500ms) << script;
    semFilhos();
  }
  base::Contexto fim = base::Contexto::fundo().comCancelamento();
  fim.cancelar();
  kivo::CancelamentoDeComandos guarda(fim);
  auto r = executarComando({"sh", "-c", "exit 0"}, "", 10s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro().mensagem(), "kivo: sh: context canceled");
  // Out of the guard's life the context is not the command's business.
  {
    kivo::CancelamentoDeComandos fora(base::Contexto::fundo());
  }
}

TEST(ExecutarComando, FalhasAntesDoFilho) {
  teste::PastaTemporaria pasta{"kivo-processo"};
  EXPECT_EQ(executarComando({}, "", 1s).erro().mensagem(), "kivo: comando vazio");
  EXPECT_EQ(executarComando({"nao-existe-em-lugar-algum"}, "", 1s).erro().mensagem(),
            "kivo: nao-existe-em-lugar-algum não está no PATH");

  // Executable but in no format the system runs (no "#!" line).
  const fs::path invalido = pasta / "invalido";
  teste::escreverArquivo(invalido, "nada aqui\n");
  chmod(invalido.c_str(), 0755);
  EXPECT_EQ(executarComando({invalido.string()}, "", 1s).erro().mensagem(),
            "kivo: " + invalido.string() + ": Exec format error");

  // No descriptor left for the pipes.
  struct rlimit antes {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &antes), 0);
  int livre = dup(0);
  ASSERT_GE(livre, 0);
  close(livre);
  struct rlimit apertado = antes;
  apertado.rlim_cur = static_cast<rlim_t>(livre);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &apertado), 0);
  auto r = executarComando({"sh", "-c", "true"}, "", 1s);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &antes), 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro().mensagem(), "kivo: pipe: Too many open files");
  semFilhos();
}

TEST(BuscarNoPath, SoPastasAbsolutasEExecutaveis) {
  teste::PastaTemporaria pasta{"kivo-processo"};
  fs::create_directories(pasta / "bin");
  teste::escreverArquivo(pasta / "bin" / "prog", "#!/bin/sh\n");
  chmod((pasta / "bin" / "prog").c_str(), 0755);
  teste::escreverArquivo(pasta / "bin" / "sem-x", "#!/bin/sh\n");
  chmod((pasta / "bin" / "sem-x").c_str(), 0644);
  const char* p = getenv("PATH");
  const std::string antigo = p ? p : "";
  setenv("PATH", ("relativo::" + (pasta / "bin").string()).c_str(), 1);
  EXPECT_EQ(kivo::buscarNoPath("prog"), (pasta / "bin" / "prog").string());
  EXPECT_EQ(kivo::buscarNoPath("sem-x"), "");
  EXPECT_EQ(kivo::buscarNoPath("./qualquer"), "./qualquer");
  unsetenv("PATH");
  EXPECT_EQ(kivo::buscarNoPath("prog"), "");
  setenv("PATH", antigo.c_str(), 1);
}

// Last in this file: afterwards every run is refused, as in a program that is
// ending.
TEST(EncerrarComandos, MataOsQueRodamERecusaOsProximos) {
  teste::PastaTemporaria pasta{"kivo-processo"};
  const fs::path pid = pasta / "pid";
  base::Resultado<kivo::saidaDeComando> r = base::Erro::novo("não rodou");
  std::thread rodando([&] {
    r = executarComando({"sh", "-c", "echo $$ > '" + pid.string() + ".parcial'; mv '" + pid.string() + ".parcial' '" +
                                         pid.string() + "'; exec sleep 30"},
                        "", 20s);
  });
  for (int i = 0; i < 500 && !fs::exists(pid); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(pid));
  auto inicio = std::chrono::steady_clock::now();
  kivo::encerrarComandos();
  rodando.join();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  EXPECT_EQ(r->status, -1);  // killed
  semFilhos();
  EXPECT_EQ(executarComando({"sh", "-c", "true"}, "", 1s).erro().mensagem(),
            "kivo: sh: o programa está terminando");
}

}  // namespace
