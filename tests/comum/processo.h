#pragma once
// Runs a program as a child process for a test: exact arguments, a clean
// environment (nothing inherited), standard input either given whole or kept
// open as a pipe, standard output and error captured apart, a bounded wait.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace teste {

using std::chrono::milliseconds;

struct OpcoesDeProcesso {
  std::vector<std::string> argumentos;            // after the program's name
  std::map<std::string, std::string> ambiente;    // the whole environment
  std::optional<std::string> entrada;             // written, then stdin closed; none: pipe kept open
  std::string diretorio;                          // working directory; empty: the test's own
  std::vector<int> fechados;                      // of 0, 1, 2: left closed in the child
};

// How a child ended: `codigo` when it exited, `sinal` when a signal killed it.
struct Termino {
  int codigo = -1;
  int sinal = 0;
  bool saiu() const { return sinal == 0; }
};

class Processo {
 public:
  Processo(std::string programa, OpcoesDeProcesso opcoes);
  ~Processo();  // kills (SIGKILL) and reaps a child still running
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  // False when the child could not be started (`falha()` says why).
  bool iniciado() const { return pid_ > 0; }
  const std::string& falha() const { return falha_; }
  pid_t pid() const { return pid_; }

  // Queues bytes for standard input (only when it was kept open); they are
  // written while the other calls wait.
  void escrever(std::string_view bytes);
  // Closes standard input once the queued bytes are written.
  void fecharEntrada();
  // Closes our end of the child's standard output: its next write fails.
  void fecharSaida();
  // Stops (false) or resumes (true) reading the child's standard output, as a
  // host that stopped reading: the pipe fills up and the child's writes
  // block. Waiting for the child's end then does not wait for that output.
  void lerSaida(bool ler) { lerSaida_ = ler; }
  // Bytes the child wrote to standard output that are still in the pipe.
  size_t naSaida() const;

  // The next line of standard output without its line feed, waiting at most
  // `prazo`; none at the deadline or when the output ended first.
  std::optional<std::string> lerLinha(milliseconds prazo);
  // Waits until standard error holds `trecho`, at most `prazo`.
  bool esperarErro(std::string_view trecho, milliseconds prazo);

  // Sends a signal to the child.
  void sinalizar(int sinal);

  // Waits at most `prazo` for the child to end and both outputs to close.
  std::optional<Termino> esperar(milliseconds prazo);
  // Whether the child is still running, after collecting what it wrote.
  bool vivo();

  // Everything captured so far (standard output minus the lines taken by lerLinha).
  const std::string& saida() const { return saida_; }
  const std::string& erros() const { return erros_; }

 private:
  // Moves bytes both ways for at most until `limite`; returns early once
  // `pronto()` holds. Reaps the child when it ends.
  template <class F>
  void bombear(std::chrono::steady_clock::time_point limite, F pronto);
  void colher(bool bloquear);

  pid_t pid_ = -1;
  int entrada_ = -1, saidaFd_ = -1, errosFd_ = -1;
  std::string pendente_;
  bool fecharAoEsvaziar_ = false;
  bool lerSaida_ = true;
  std::string saida_, erros_, falha_;
  std::optional<Termino> termino_;
};

// Runs to the end with the given input (empty when none) and gives the result.
struct Execucao {
  std::optional<Termino> termino;  // none: it overran `prazo` and was killed
  std::string saida, erros;
  // The exit status, minus the signal that killed it, or -1000 when it overran.
  int status() const {
    if (!termino) return -1000;
    return termino->saiu() ? termino->codigo : -termino->sinal;
  }
};
Execucao executar(const std::string& programa, OpcoesDeProcesso opcoes,
                  milliseconds prazo = milliseconds(10000));
// The same with arguments, environment and input, expecting the child to end
// within 20 s.
Execucao rodarAteOFim(const std::string& programa, std::vector<std::string> argumentos,
                      std::map<std::string, std::string> ambiente, std::string entrada = "");

// The peak resident memory (VmHWM) of a running process, in MiB; -1 when it
// cannot be read.
long picoDeMemoriaMiB(pid_t pid);

// The environment a test usually starts from: PATH only.
std::map<std::string, std::string> ambienteMinimo();

}  // namespace teste
