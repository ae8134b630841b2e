// The keychain through `secret-tool`, against the stand-in of
// comum/chaveiro_falso: the exact arguments and input, the answers of a
// lookup, and a command that hangs.
#include "kivo/chaveiro.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "comum/arquivos.h"
#include "comum/chaveiro_falso.h"
#include "kivo/base64.h"

namespace {

namespace fs = std::filesystem;
using teste::ChaveiroFalso;
using teste::escreverArquivo;
using teste::lerArquivo;

// ChaveiroPadrao finds the command through PATH. The fixture's own PATH already leads to one,
// named "Secret Service (secret-tool)". Every PATH tried in the loop must then give null, and only
// the last PATH may find it again.
TEST_F(ChaveiroFalso, ChaveiroPadraoProcuraNoPath) {
  auto padrao = kivo::ChaveiroPadrao();
  ASSERT_NE(padrao, nullptr);
  EXPECT_EQ(padrao->Nome(), "Secret Service (secret-tool)");

  // In sem-x, secret-tool is a script left at mode 0644, with no execute bit. In pasta,
  // secret-tool is a directory. Neither may count as the command.
  fs::create_directories(raiz / "sem-x");
  escreverArquivo(raiz / "sem-x" / "secret-tool", "#!/bin/sh\n");
  chmod((raiz / "sem-x" / "secret-tool").c_str(), 0644);
  fs::create_directories(raiz / "pasta" / "secret-tool");
  // This entry leads to the same bin directory that the last PATH finds the command in, but it is
  // written as a relative path, so it must not be searched.
  const std::string relativo = fs::relative(raiz / "bin", fs::current_path()).string();
  // The PATHs tried, in order: empty, the non-executable file, the directory, the relative entry,
  // and an empty entry before an empty directory. The last case shows that an empty entry does not
  // stand for the current directory.
  for (std::string path : {std::string(), (raiz / "sem-x").string(), (raiz / "pasta").string(), relativo,
                           std::string(":") + (raiz / "vazio").string()}) {
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(kivo::ChaveiroPadrao(), nullptr) << "PATH=" << path;
  }
  // In "sem-x::bin" the search must pass over the non-executable file and the empty entry and keep
  // going until bin.
  setenv("PATH", ((raiz / "sem-x").string() + "::" + (raiz / "bin").string()).c_str(), 1);
  EXPECT_NE(kivo::ChaveiroPadrao(), nullptr);
}

// A falsy Erro from Guardar means success. The account is passed as a single argument even though
// it holds a space.
TEST_F(ChaveiroFalso, ArgumentosEEntradaExatos) {
  const std::string chave(32, '\x07');
  ASSERT_FALSE(chaveiro->Guardar("sessao:/a b/sessao.json", chave));
  EXPECT_EQ(argv(), (std::vector<std::string>{"store", "--label=Kivo CLI", "servico", "kivo-cli", "conta",
                                               "sessao:/a b/sessao.json"}));
  const std::string entrada = lerArquivo(estado / "stdin");
  // 32 bytes of key make ceil(32/3) = 11 Base64 groups, so 44 characters with one '=' of padding.
  // The stdin must not end in a line feed.
  EXPECT_EQ(entrada.size(), 44u);
  EXPECT_EQ(entrada, kivo::codificarBase64(chave));

  auto lida = chaveiro->Ler("sessao:/a b/sessao.json");
  ASSERT_TRUE(lida.ok()) << lida.erro().mensagem();
  EXPECT_EQ(*lida, chave);
  // A lookup has no label argument, and its stdin stays empty.
  EXPECT_EQ(argv(), (std::vector<std::string>{"lookup", "servico", "kivo-cli", "conta", "sessao:/a b/sessao.json"}));
  EXPECT_EQ(lerArquivo(estado / "stdin"), "");
}

// The server's fd 0 carries the protocol and fd 1 its answers: the command must
// neither read the one nor write to the other (nor to fd 2).
TEST_F(ChaveiroFalso, NaoTocaNaEntradaNemNaSaidaDoServidor) {
  // This pipe is preloaded with an 18-byte line, so that afterwards it can be checked that no byte
  // of it was consumed.
  int entrada[2];
  ASSERT_EQ(pipe(entrada), 0);
  ASSERT_EQ(write(entrada[1], "{\"jsonrpc\":\"2.0\"}\n", 18), 18);
  const fs::path capturado = raiz / "capturado";
  int destino = open(capturado.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(destino, 0);
  // Flush first, so that output already buffered goes to the real stdout and stderr and not into
  // capturado.
  fflush(stdout);
  fflush(stderr);
  // Keep copies of fds 0 to 2 so they can be put back. From here on, fd 0 reads the pipe and fds 1
  // and 2 write to capturado.
  int salvos[3] = {dup(0), dup(1), dup(2)};
  dup2(entrada[0], 0);
  dup2(destino, 1);
  dup2(destino, 2);

  base::Erro guardado = chaveiro->Guardar("conta", "segredo");
  auto lido = chaveiro->Ler("conta");

  // Flush before restoring, so anything the two calls printed through stdio lands in capturado and
  // is checked.
  fflush(stdout);
  fflush(stderr);
  for (int fd = 0; fd < 3; ++fd) {
    dup2(salvos[fd], fd);
    close(salvos[fd]);
  }
  close(destino);

  EXPECT_FALSE(guardado) << guardado.mensagem();
  ASSERT_TRUE(lido.ok()) << lido.erro().mensagem();
  EXPECT_EQ(*lido, "segredo");
  EXPECT_EQ(lerArquivo(capturado), "");
  EXPECT_EQ(lerArquivo(estado / "stdin"), "");  // lookup read its own, empty input
  // The server's input is all still there for the server.
  close(entrada[1]);
  char buf[64];
  // With the write end closed this read cannot block. Getting 18 bytes proves neither command took
  // any of them.
  EXPECT_EQ(read(entrada[0], buf, sizeof buf), 18);
  close(entrada[0]);
}

// Whitespace around a stored value is stripped before it is decoded, and a value of only
// whitespace counts as no key. Text that is not Base64, or lacks its padding, is an error, but not
// ErrNenhumaChave.
TEST_F(ChaveiroFalso, RespostasDaConsulta) {
  struct Caso {
    const char* nome;
    std::string valor;  // empty: no item
    bool ok;
    std::string bytes;
    bool nenhumaChave;
  } casos[] = {
      {"sem item", "", false, "", true},
      {"só espaços", " \n\t ", false, "", true},
      {"com quebra e brancos em volta", "  c2VncmVkbw==\n", true, "segredo", false},
      {"não é Base64", "s3gr3d*!", false, "", false},
      {"sem preenchimento", "c2VncmVkbw", false, "", false},
  };
  for (const auto& c : casos) {
    // Remove the item every round so that a value from the previous case cannot answer this one.
    fs::remove(item("x"));
    if (!c.valor.empty()) guardarItem("x", c.valor);
    auto r = chaveiro->Ler("x");
    EXPECT_EQ(r.ok(), c.ok) << c.nome;
    if (r.ok()) {
      EXPECT_EQ(*r, c.bytes) << c.nome;
    } else {
      EXPECT_EQ(r.erro().e(kivo::ErrNenhumaChave), c.nenhumaChave) << c.nome << ": " << r.erro().mensagem();
    }
  }
  guardarItem("x", "c2VncmVkbw==");
  // In these modes, and with no command on PATH, Ler reports a missing key while Guardar reports
  // ErrSemChaveiro.
  modo("sem-servico");
  EXPECT_TRUE(chaveiro->Ler("x").erro().e(kivo::ErrNenhumaChave));
  auto e = chaveiro->Guardar("x", "y");
  EXPECT_TRUE(e == kivo::ErrSemChaveiro) << e.mensagem();
  modo("so-leitura");
  EXPECT_TRUE(chaveiro->Guardar("x", "y") == kivo::ErrSemChaveiro);

  setenv("PATH", "/nenhum", 1);
  EXPECT_TRUE(chaveiro->Ler("x").erro().e(kivo::ErrNenhumaChave));
  EXPECT_TRUE(chaveiro->Guardar("x", "y") == kivo::ErrSemChaveiro);
}

TEST_F(ChaveiroFalso, ComandoQueTravaEInterrompido) {
  modo("trava");
  // Each command here gets 300 ms before it is interrupted.
  auto curto = std::make_shared<kivo::chaveiroSecretService>(std::chrono::milliseconds(300));
  auto inicio = std::chrono::steady_clock::now();
  auto lido = curto->Ler("x");
  // The same round: the store is not even started after the lookup hung.
  auto guardado = curto->Guardar("x", "y");
  auto gasto = std::chrono::steady_clock::now() - inicio;
  EXPECT_TRUE(lido.erro().e(kivo::ErrNenhumaChave));
  EXPECT_TRUE(guardado == kivo::ErrSemChaveiro);
  EXPECT_GE(gasto, std::chrono::milliseconds(300));
  EXPECT_LT(gasto, std::chrono::seconds(5));
  EXPECT_EQ(chamadas(), "lookup\n");
  // A new round asks the keychain again.
  curto->NovaRodada();
  EXPECT_TRUE(curto->Guardar("x", "y") == kivo::ErrSemChaveiro);
  EXPECT_EQ(chamadas(), "lookup\nstore\n");
  // Both children were killed and reaped: none is left behind.
  errno = 0;
  // waitpid with -1 and WNOHANG fails with ECHILD only when this process has no children at all,
  // whether running or unreaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
