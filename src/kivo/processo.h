#pragma once
// Running another program as a child: exact arguments without a shell, its own
// standard input given whole, its standard output collected, a time bound past
// which it is killed, and the child always reaped.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/contexto.h"
#include "base/erro.h"
#include "base/resultado.h"

namespace kivo {

// Stands in the chain of the error of a command that outlived its bound.
extern const base::Erro ErrComandoEstourou;

// An executable regular file named `nome` in an absolute PATH directory (a
// name with a slash is taken as it is); "" when there is none. A relative
// directory (or an empty entry, meaning the working directory) is not
// searched: the working directory is no place to pick a program from.
std::string buscarNoPath(std::string_view nome);

// One run of a program found on PATH, without a shell: `entrada` is its whole
// standard input, its standard output is collected (up to 1 MiB), its standard
// error discarded. The child leads a process group of its own. A run past
// `limite` is killed with its whole group, reaped, and reported as an error
// holding ErrComandoEstourou. Every failure to set the child up is an error.
struct saidaDeComando {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string saida;
};
base::Resultado<saidaDeComando> executarComando(const std::vector<std::string>& argumentos, std::string_view entrada,
                                                std::chrono::milliseconds limite);

// While one lives, the commands its thread runs are abandoned as soon as `ctx`
// ends: killed with their group, reaped, and failed with the context's error.
// A call the client cancelled, or a process told to end, does not wait out a
// command that hangs. Guards nest; the innermost one counts.
class CancelamentoDeComandos {
 public:
  explicit CancelamentoDeComandos(const base::Contexto& ctx);
  ~CancelamentoDeComandos();
  CancelamentoDeComandos(const CancelamentoDeComandos&) = delete;
  CancelamentoDeComandos& operator=(const CancelamentoDeComandos&) = delete;

 private:
  const base::Contexto* anterior_;
};

// For the one place that ends the program on a signal, just before it does:
// kills the process group of every command running now, and refuses every
// later run. (A process ended by a signal cannot reap; the killed children
// are reaped by whoever inherits them.)
void encerrarComandos();

}  // namespace kivo
