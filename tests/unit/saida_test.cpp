// The answers' way out, on a pipe nobody reads: a cut interrupts the write
// blocked on it and fails every write after it.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/arquivo.h"
#include "transporte/saida.h"

namespace {

using namespace std::chrono_literals;

struct Cano {
  base::Descritor leitura, escrita;
  Cano() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      leitura = base::Descritor(fds[0]);
      escrita = base::Descritor(fds[1]);
    }
  }
  size_t guardados() const {
    int n = 0;
    return ::ioctl(leitura.fd(), FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
  }
};

// A line of 1 MiB fills the pipe and blocks; the cut, repeated while it says
// a write is still blocked, ends it with the reason given, and the next write
// fails the same way without writing. Several rounds, for the cut that comes
// just before the write begins.
TEST(Saida, CorteInterrompeAEscritaBloqueadaEAsSeguintes) {
  for (int rodada = 0; rodada < 5; ++rodada) {
    SCOPED_TRACE(rodada);
    Cano cano;
    ASSERT_TRUE(cano.escrita.aberto());
    transporte::Saida saida(cano.escrita.fd());
    base::Erro erro;
    std::atomic<bool> terminou{false};
    std::thread escritor([&] {
      std::string linha(1 << 20, 'x');
      erro = saida.escrever(linha);
      terminou = true;
    });
    // Round 0 cuts at once, perhaps before the write begins; the others once
    // the pipe is full.
    if (rodada > 0) {
      for (int i = 0; i < 1000 && cano.guardados() < 65536; ++i) std::this_thread::sleep_for(1ms);
    }
    const auto inicio = std::chrono::steady_clock::now();
    while (!terminou && std::chrono::steady_clock::now() - inicio < 5s) {
      static_cast<void>(saida.cortar("prazo acabou"));
      std::this_thread::sleep_for(1ms);
    }
    escritor.join();
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
    ASSERT_TRUE(erro);
    EXPECT_EQ(erro.mensagem(), "write: prazo acabou");
    size_t antes = cano.guardados();
    EXPECT_LT(antes, size_t{1} << 20);

    std::string outra = "{}";
    base::Erro depois = saida.escrever(outra);
    EXPECT_EQ(depois, erro) << "the first failure is kept";
    EXPECT_EQ(cano.guardados(), antes) << "nothing written after the cut";
  }
}

// Writes that fit go whole; a cut with no write in progress says so, and
// the next write fails at once with the first reason given.
TEST(Saida, CorteSemEscritaEmCurso) {
  Cano cano;
  ASSERT_TRUE(cano.escrita.aberto());
  transporte::Saida saida(cano.escrita.fd());
  std::string linha = R"({"jsonrpc":"2.0","id":1,"result":{}})";
  EXPECT_FALSE(saida.escrever(linha));
  EXPECT_EQ(cano.guardados(), linha.size());
  EXPECT_FALSE(saida.cortar("primeiro"));
  EXPECT_FALSE(saida.cortar("segundo"));
  std::string outra = "{}";
  base::Erro e = saida.escrever(outra);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.mensagem(), "write: primeiro");
  EXPECT_EQ(cano.guardados(), linha.size());
}

}  // namespace
