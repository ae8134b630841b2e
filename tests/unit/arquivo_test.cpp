// Owned descriptors, whole-file reads and writes, and the atomic replace.
// (The replace racing the command-line tool's writer is exercised through the
// plain vault in sessao_test.)
#include "base/arquivo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "comum/arquivos.h"

namespace {

namespace fs = std::filesystem;
using teste::escreverArquivo;
using teste::lerArquivo;
using teste::PastaTemporaria;

// Asks the kernel for the descriptor's flags, which fails with -1 once the number is closed, so
// the test can see whether a raw fd is still open without reading from or writing to it.
bool aberto(int fd) { return fcntl(fd, F_GETFD) != -1; }

unsigned modo(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type. The check uses
  // EXPECT because ASSERT cannot return from a function that yields a value, so a failed stat
  // still returns 0 from the zeroed struct.
  return st.st_mode & 07777;
}

// Covers the ownership rules: moving leaves the source closed, move assignment closes the
// descriptor the target held, the destructor closes what is left, soltar gives the fd up, and
// fechar can run twice.
TEST(Descritor, FechaAoSairEPassaAdiante) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    base::Descritor ler(fds[0]);
    base::Descritor escrever(fds[1]);
    // Only outro owns fds[0] after this; ler must not close it when the scope ends.
    base::Descritor outro(std::move(ler));
    EXPECT_FALSE(ler.aberto());
    EXPECT_EQ(outro.fd(), fds[0]);
    escrever = std::move(outro);  // the write end closes here
    EXPECT_FALSE(aberto(fds[1]));
    EXPECT_EQ(escrever.fd(), fds[0]);
  }
  // Only escrever owned a descriptor when the scope ended, so fds[0] is closed exactly once.
  EXPECT_FALSE(aberto(fds[0]));

  ASSERT_EQ(pipe(fds), 0);
  base::Descritor solto(fds[0]);
  // soltar hands back the number and stops owning it, so the test closes fds[0] itself at the end.
  EXPECT_EQ(solto.soltar(), fds[0]);
  EXPECT_FALSE(solto.aberto());
  EXPECT_TRUE(aberto(fds[0]));
  base::Descritor fechado(fds[1]);
  EXPECT_EQ(fechado.fechar(), 0);
  EXPECT_EQ(fechado.fechar(), 0);  // nothing left to close
  EXPECT_FALSE(aberto(fds[1]));
  ::close(fds[0]);
}

TEST(LerArquivo, BytesExatosOuOErroDoSistema) {
  PastaTemporaria pasta{"kivo-arquivo"};
  // The NUL at index 3 and the final newline check that the read keeps every byte and does not
  // stop at a zero byte.
  std::string grande(20000, 'a');
  grande[3] = '\0';
  grande.back() = '\n';
  escreverArquivo(pasta / "grande", grande);
  escreverArquivo(pasta / "vazio", "");
  auto lido = base::lerArquivo((pasta / "grande").string());
  ASSERT_TRUE(lido.ok()) << lido.erro().mensagem();
  EXPECT_EQ(*lido, grande);
  EXPECT_EQ(*base::lerArquivo((pasta / "vazio").string()), "");

  // A missing file and a missing parent directory both come back as ErrArquivoAusente, with "open
  // <path>: " followed by the system's text.
  for (fs::path ausente : {pasta / "nada", pasta / "sem" / "pasta" / "nada"}) {
    auto r = base::lerArquivo(ausente.string());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.erro().e(base::ErrArquivoAusente));
    EXPECT_EQ(r.erro().mensagem(), "open " + ausente.string() + ": No such file or directory");
  }
  // A directory gets past the open and fails at the read with EISDIR. That is a different error
  // from an absent file, and its message begins with "read".
  auto diretorio = base::lerArquivo(pasta.caminho());
  ASSERT_FALSE(diretorio.ok());
  EXPECT_FALSE(diretorio.erro().e(base::ErrArquivoAusente));
  EXPECT_EQ(diretorio.erro().mensagem(), "read " + pasta.caminho() + ": Is a directory");
}

// What is not a regular file is refused at once, never read: a FIFO without a
// writer would hold the reader for good, a device may never end.
TEST(LerArquivo, SoArquivosComunsAteOLimite) {
  PastaTemporaria pasta{"kivo-arquivo"};
  // A FIFO with no writer would block a plain open or read.
  ASSERT_EQ(mkfifo((pasta / "fifo").c_str(), 0600), 0);
  // A link to an endless character device, refused like the FIFO.
  fs::create_symlink("/dev/zero", pasta / "zero");
  fs::create_symlink("fifo", pasta / "link-fifo");
  escreverArquivo(pasta / "comum", "{}");
  // A link to a regular file is followed and read, while the link to the FIFO is refused.
  fs::create_symlink(pasta / "comum", pasta / "link-comum");
  escreverArquivo(pasta / "no-limite", std::string(base::kLimiteDeArquivo, 'x'));
  // One byte over the limit is refused, while a file exactly at the limit is read whole. The
  // expected messages put kLimiteDeArquivo at 1048576 bytes.
  escreverArquivo(pasta / "grande", std::string(base::kLimiteDeArquivo + 1, 'x'));

  struct Caso {
    const char* nome;
    std::string mensagem;  // empty: read whole
  } casos[] = {
      {"fifo", "read " + (pasta / "fifo").string() + ": não é um arquivo comum"},
      {"link-fifo", "read " + (pasta / "link-fifo").string() + ": não é um arquivo comum"},
      {"zero", "read " + (pasta / "zero").string() + ": não é um arquivo comum"},
      {"grande", "read " + (pasta / "grande").string() + ": maior que 1048576 bytes"},
      {"comum", ""},
      {"link-comum", ""},
      {"no-limite", ""},
  };
  for (const auto& c : casos) {
    const std::string caminho = (pasta / c.nome).string();
    // The clock around each call turns a refusal that blocked on the FIFO or read on into
    // /dev/zero into a failure rather than a slow pass.
    auto inicio = std::chrono::steady_clock::now();
    auto r = base::lerArquivo(caminho);
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(2)) << c.nome;
    if (c.mensagem.empty()) {
      ASSERT_TRUE(r.ok()) << c.nome << ": " << r.erro().mensagem();
      // The result is compared with the helper's own read of the same path, so each link is
      // checked against its target's content.
      EXPECT_EQ(*r, lerArquivo(caminho)) << c.nome;
    } else {
      ASSERT_FALSE(r.ok()) << c.nome;
      EXPECT_EQ(r.erro().mensagem(), c.mensagem);
      // A refusal is never reported as an absent file, so callers cannot take a FIFO for a missing
      // session.
      EXPECT_FALSE(r.erro().e(base::ErrArquivoAusente)) << c.nome;
    }
  }
  // The second argument replaces the default limit. "{}" is 2 bytes, over a limit of 1, and the
  // message names the limit it was given.
  EXPECT_EQ(base::lerArquivo((pasta / "comum").string(), 1).erro().mensagem(),
            "read " + (pasta / "comum").string() + ": maior que 1 bytes");
}

TEST(EscreverTudo, TudoOuOErroComOCaminho) {
  PastaTemporaria pasta{"kivo-arquivo"};
  const fs::path p = pasta / "f";
  base::Descritor fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.aberto());
  const std::string texto(100000, 'x');
  // escreverTudo returns an Erro that converts to false on success. All 100000 bytes reach the
  // file.
  EXPECT_FALSE(base::escreverTudo(fd.fd(), p.string(), texto));
  EXPECT_EQ(lerArquivo(p), texto);

  base::Descritor soLeitura(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  base::Erro e = base::escreverTudo(soLeitura.fd(), "rotulo", "y");
  // The label passed in, not the fd's real path, goes into the "write <label>: <strerror>"
  // message. Writing to a read-only descriptor fails with EBADF.
  EXPECT_EQ(e.mensagem(), "write rotulo: Bad file descriptor");
}

TEST(SubstituirArquivo, CriaPastasESubstituiInteiro) {
  PastaTemporaria pasta{"kivo-arquivo"};
  // With umask cleared, the modes checked below are the ones substituirArquivo asks for. The umask
  // is restored before any ASSERT can leave the test early.
  mode_t antigo = umask(0);
  // Both "a" and "a/b" are missing, so the call must create each parent, with mode 0700, before
  // writing the 0600 file.
  const fs::path p = pasta / "a" / "b" / "sessao.json";
  base::Erro e = base::substituirArquivo(p.string(), "primeiro\n");
  umask(antigo);
  ASSERT_FALSE(e) << e.mensagem();
  EXPECT_EQ(lerArquivo(p), "primeiro\n");
  EXPECT_EQ(modo(p), 0600u);
  EXPECT_EQ(modo(pasta / "a"), 0700u);
  EXPECT_EQ(modo(pasta / "a" / "b"), 0700u);

  // A temporary left behind by another write, at the ".novo" name the replace uses, does not stop
  // the next replace.
  escreverArquivo(p.string() + ".novo", "resto de outra escrita");
  ASSERT_FALSE(base::substituirArquivo(p.string(), "segundo"));
  EXPECT_EQ(lerArquivo(p), "segundo");
  // Only sessao.json remains, so the temporary was renamed over the target and not left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta / "a" / "b"), fs::directory_iterator{}), 1);
}

TEST(SubstituirArquivo, FalhasNaoDeixamTemporarioNemTocamNoArquivo) {
  PastaTemporaria pasta{"kivo-arquivo"};
  // A non-empty directory where the file goes: the rename fails.
  const fs::path ocupado = pasta / "ocupado";
  fs::create_directories(ocupado / "dentro");
  // Renaming onto a non-empty directory fails. Only the "rename <tmp> <dest>: " prefix is checked,
  // because the system's text after it may vary.
  base::Erro e = base::substituirArquivo(ocupado.string(), "x");
  EXPECT_EQ(e.mensagem().rfind("rename " + ocupado.string() + ".novo " + ocupado.string() + ": ", 0), 0u)
      << e.mensagem();
  // The temporary is removed when the rename fails.
  EXPECT_FALSE(fs::exists(ocupado.string() + ".novo"));
  // The folder holds only "ocupado", so the failed replace left no other entry behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta.caminho()), fs::directory_iterator{}), 1);

  // A file where a parent directory should be.
  escreverArquivo(pasta / "arquivo", "intacto");
  e = base::substituirArquivo((pasta / "arquivo" / "x").string(), "y");
  // Creating the parent fails with ENOTDIR at the regular file, before any temporary exists, and
  // the file keeps its content.
  EXPECT_EQ(e.mensagem(), "mkdir " + (pasta / "arquivo").string() + ": Not a directory");
  EXPECT_EQ(lerArquivo(pasta / "arquivo"), "intacto");
}

TEST(RemoverArquivo, AusenteESucesso) {
  PastaTemporaria pasta{"kivo-arquivo"};
  escreverArquivo(pasta / "f", "x");
  // A missing file is not an error, so removing twice succeeds both times.
  EXPECT_FALSE(base::removerArquivo((pasta / "f").string()));
  EXPECT_FALSE(fs::exists(pasta / "f"));
  EXPECT_FALSE(base::removerArquivo((pasta / "f").string()));
  fs::create_directory(pasta / "d");
  base::Erro e = base::removerArquivo((pasta / "d").string());
  // Only a failure other than absence is reported, prefixed with "remove <path>: ".
  EXPECT_EQ(e.mensagem().rfind("remove " + (pasta / "d").string() + ": ", 0), 0u) << e.mensagem();
}

}  // namespace
