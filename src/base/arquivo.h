#pragma once
// Files as the session vaults keep them: an owned descriptor, a whole file read
// in one call, a whole text written to a descriptor, and the atomic replace of
// a file that another program may be replacing at the same time.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "base/resultado.h"

namespace base {

// One open descriptor, closed when the object goes (or by `fechar`, which
// reports the close's own failure). Moves, never copies.
class Descritor {
 public:
  Descritor() = default;
  explicit Descritor(int fd) : fd_(fd) {}
  ~Descritor();
  Descritor(Descritor&& outro) noexcept : fd_(outro.soltar()) {}
  Descritor& operator=(Descritor&& outro) noexcept;
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;

  int fd() const { return fd_; }
  bool aberto() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int soltar();
  // Closes it now: 0, or the errno of a close that failed.
  int fechar();

 private:
  int fd_ = -1;
};

// "operacao caminho: <the system's text for numero>"
Erro erroDeArquivo(std::string_view operacao, std::string_view caminho, int numero);

// Stands in the chain of a read error when the file, or a directory on its
// path, does not exist.
extern const Erro ErrArquivoAusente;

// Far above any configuration or session file.
constexpr size_t kLimiteDeArquivo = 1 << 20;

// The whole file, of at most `limite` bytes. It is opened without blocking and
// must be a regular file (a symbolic link to one is fine): a FIFO, a device or
// a socket is refused, as is a longer file. A missing file (or directory on its
// path) fails with an error whose chain holds ErrArquivoAusente; every other
// failure names the operation and the path ("open <caminho>: ...").
// `modo`, when given, receives the permission bits of the file that was read
// (of the very descriptor, not of a second look at the path).
Resultado<std::string> lerArquivo(const std::string& caminho, size_t limite = kLimiteDeArquivo,
                                  unsigned* modo = nullptr);

// Writes all of `bytes` to `fd`, going on after partial writes and signals:
// 0, or the errno of the write that failed.
int escreverTodos(int fd, std::string_view bytes);
// Writes all of `conteudo` to `fd`; a failure names `caminho`.
Erro escreverTudo(int fd, std::string_view caminho, std::string_view conteudo);

// Creates the parent directories (0700), writes `conteudo` whole into a file of
// its own (0600) beside `caminho`, renames that to caminho + ".novo" and then
// over `caminho`; saves again (three tries in all) when another writer of
// ".novo" wrote into it in between. A failure never puts a partial file in
// place, and removes the temporary file.
Erro substituirArquivo(const std::string& caminho, std::string_view conteudo);

// Removes `caminho`; a missing file is success.
Erro removerArquivo(const std::string& caminho);

}  // namespace base
