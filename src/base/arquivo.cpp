#include "base/arquivo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace base {

const Erro ErrArquivoAusente = Erro::novo("arquivo ausente");

// ---------------------------------------------------------------- descriptor

Descritor::~Descritor() { fechar(); }

Descritor& Descritor::operator=(Descritor&& outro) noexcept {
  if (this != &outro) {
    fechar();
    fd_ = outro.soltar();
  }
  return *this;
}

int Descritor::soltar() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int Descritor::fechar() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close fails (EINTR included), so
  // it is never closed twice.
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0 ? 0 : errno;
}

// ---------------------------------------------------------------- errors

namespace {

// The directory part of a path ("." when there is none).
std::string diretorioDe(const std::string& caminho) {
  size_t p = caminho.find_last_of('/');
  if (p == std::string::npos) return ".";
  size_t fim = p;
  while (fim > 0 && caminho[fim - 1] == '/') --fim;
  if (fim == 0) return "/";
  return caminho.substr(0, fim);
}

// mkdir -p with mode 0700 for the missing directories.
Erro criarDiretorios(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return erroDeArquivo("mkdir", dir, ENOTDIR);
  }
  size_t i = 0;
  while (i < dir.size()) {
    size_t p = dir.find('/', i);
    if (p == std::string::npos) p = dir.size();
    if (p > 0) {
      std::string parte = dir.substr(0, p);
      if (mkdir(parte.c_str(), 0700) != 0) {
        int e = errno;
        if (e != EEXIST) return erroDeArquivo("mkdir", parte, e);
        if (stat(parte.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          return erroDeArquivo("mkdir", parte, ENOTDIR);
        }
      }
    }
    i = p + 1;
  }
  return {};
}

// Reads `fd` to its end; more than `limite` bytes is refused.
Resultado<std::string> lerAteOFim(int fd, const std::string& caminho, size_t limite) {
  std::string conteudo;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return erroDeArquivo("read", caminho, errno);
    }
    if (n == 0) return conteudo;
    if (static_cast<size_t>(n) > limite - conteudo.size()) {
      return Erro::novo("read " + caminho + ": maior que " + std::to_string(limite) + " bytes");
    }
    conteudo.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Erro erroDeArquivo(std::string_view operacao, std::string_view caminho, int numero) {
  std::string m(operacao);
  m += ' ';
  m += caminho;
  m += ": ";
  m += textoDoSistema(numero);
  return Erro::novo(std::move(m));
}

// ---------------------------------------------------------------- whole files

Resultado<std::string> lerArquivo(const std::string& caminho, size_t limite, unsigned* modo) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never
  // come; the descriptor is then checked before anything is read.
  Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.aberto()) {
    int e = errno;
    Erro erro = erroDeArquivo("open", caminho, e);
    if (e == ENOENT) return Erro::envolver(erro.mensagem(), ErrArquivoAusente);
    return erro;
  }
  struct stat st {};
  if (::fstat(fd.fd(), &st) != 0) return erroDeArquivo("stat", caminho, errno);
  // A directory reads as it always did; a FIFO, socket or device (a reader
  // that would wait, or /dev/zero that never ends) is no file to read whole.
  if (S_ISDIR(st.st_mode)) return erroDeArquivo("read", caminho, EISDIR);
  if (!S_ISREG(st.st_mode)) return Erro::novo("read " + caminho + ": não é um arquivo comum");
  if (modo != nullptr) *modo = static_cast<unsigned>(st.st_mode & 07777);
  return lerAteOFim(fd.fd(), caminho, limite);
}

int escreverTodos(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t resta = bytes.size();
  while (resta > 0) {
    ssize_t n = ::write(fd, p, resta);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    resta -= static_cast<size_t>(n);
  }
  return 0;
}

Erro escreverTudo(int fd, std::string_view caminho, std::string_view conteudo) {
  if (int e = escreverTodos(fd, conteudo); e != 0) return erroDeArquivo("write", caminho, e);
  return {};
}

// ---------------------------------------------------------------- atomic replace

namespace {

// Whether the file now at `caminho` is still the one we wrote (`nosso`) but no
// longer holds `conteudo`: someone opened it by the ".novo" name before our
// rename moved it, and is writing into it in place.
bool invadido(const std::string& caminho, const struct stat& nosso, std::string_view conteudo) {
  // Non-blocking: what lies at `caminho` now may be anything, a FIFO too.
  Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.aberto()) return false;
  struct stat st {};
  if (::fstat(fd.fd(), &st) != 0 || st.st_dev != nosso.st_dev || st.st_ino != nosso.st_ino) return false;
  // A read that fails half-way counts as changed: saving again is safe.
  auto lido = lerAteOFim(fd.fd(), caminho, conteudo.size());
  return !lido.ok() || *lido != conteudo;
}

}  // namespace

Erro substituirArquivo(const std::string& caminho, std::string_view conteudo) {
  if (auto e = criarDiretorios(diretorioDe(caminho))) return e;
  const std::string temporario = caminho + ".novo";
  // The command-line tool writes ".novo" in place and renames it. Had we
  // opened that name too, both writers could share one open file and mix
  // their texts in it. So the text is written whole into a file of this
  // save's own, which only then takes the ".novo" name and is renamed over
  // the session. In the moment between those two renames the tool can still
  // open ".novo", now ours, and truncate it: what we put in place is then its
  // half-written file, and we save again. Three tries; after that the other
  // writer keeps the file.
  for (int tentativa = 1;; ++tentativa) {
    std::string proprio = temporario + ".XXXXXX";
    Descritor fd(::mkostemp(proprio.data(), O_CLOEXEC));  // mode 0600
    if (!fd.aberto()) return erroDeArquivo("open", temporario, errno);
    struct stat nosso {};
    Erro e = escreverTudo(fd.fd(), temporario, conteudo);
    if (!e && ::fstat(fd.fd(), &nosso) != 0) e = erroDeArquivo("stat", temporario, errno);
    if (int falha = fd.fechar(); falha != 0 && !e) e = erroDeArquivo("close", temporario, falha);
    if (!e && ::rename(proprio.c_str(), temporario.c_str()) != 0) e = erroDeArquivo("rename", temporario, errno);
    if (e) {
      ::unlink(proprio.c_str());
      return e;
    }
    if (::rename(temporario.c_str(), caminho.c_str()) != 0) {
      int numero = errno;
      // Gone means another writer's rename took it: a ".novo" there now is
      // that writer's next save, not ours to remove.
      if (numero != ENOENT) ::unlink(temporario.c_str());
      return Erro::novo("rename " + temporario + " " + caminho + ": " + textoDoSistema(numero));
    }
    if (tentativa == 3 || !invadido(caminho, nosso, conteudo)) return {};
  }
}

Erro removerArquivo(const std::string& caminho) {
  if (::unlink(caminho.c_str()) != 0 && errno != ENOENT) return erroDeArquivo("remove", caminho, errno);
  return {};
}

}  // namespace base
