/*
 * Runs a child process over three non-blocking pipes. Every waiting call (`escrever`, `lerLinha`,
 * `esperarErro`, `esperar`, `vivo`) goes through `bombear`. In one loop it writes queued input,
 * drains stdout and stderr into buffers, reaps the child, and stops when its condition holds or
 * its deadline passes. State shared between calls is the queue, the buffers, the closed
 * descriptors (-1) and the end status. The destructor kills and reaps any child still running, so
 * a test never leaves one behind.
 */
#include "comum/processo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace teste {

namespace {

using Relogio = std::chrono::steady_clock;

void fechar(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Replaces the status flags with the current ones plus O_NONBLOCK.
void semBloqueio(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

long picoDeMemoriaMiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  while (std::getline(f, linha)) {
    // The value is in kB. For "VmHWM:    204800 kB", stol skips the spaces and stops at " kB",
    // giving 204800 / 1024 = 200.
    if (linha.rfind("VmHWM:", 0) == 0) return std::stol(linha.substr(6)) / 1024;
  }
  return -1;
}

std::map<std::string, std::string> ambienteMinimo() {
  const char* path = std::getenv("PATH");
  // The fallback applies when the test itself runs without PATH.
  return {{"PATH", path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"}};
}

// Everything the child needs (argument and environment arrays, directory pointer) is built before
// fork, because only async-signal-safe calls are allowed after it. The char* arrays point into
// `argv` and `envp`, which live until exec.
Processo::Processo(std::string programa, OpcoesDeProcesso opcoes) {
  // Writing to a child that has gone must be an error here, not our death.
  ::signal(SIGPIPE, SIG_IGN);

  // `programa` becomes both argv[0] and the path given to execve, which does not search PATH, so
  // it must be a path.
  std::vector<std::string> argv{programa};
  argv.insert(argv.end(), opcoes.argumentos.begin(), opcoes.argumentos.end());
  std::vector<std::string> envp;
  for (const auto& [k, v] : opcoes.ambiente) envp.push_back(k + "=" + v);
  std::vector<char*> av, ev;
  for (auto& s : argv) av.push_back(s.data());
  av.push_back(nullptr);
  for (auto& s : envp) ev.push_back(s.data());
  ev.push_back(nullptr);

  int in[2], out[2], err[2];
  // O_CLOEXEC makes every pipe end close on exec. dup2 onto 0, 1 and 2 clears that flag, so those
  // three are the only ones the child keeps.
  if (::pipe2(in, O_CLOEXEC) != 0) {
    falha_ = std::strerror(errno);
    return;
  }
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    falha_ = std::strerror(errno);
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  const char* dir = opcoes.diretorio.empty() ? nullptr : opcoes.diretorio.c_str();
  const std::vector<int>& fechados = opcoes.fechados;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Runs after dup2, so listing 1 leaves the child with no stdout at all.
    for (int fd : fechados) ::close(fd);
    // Clears any signal mask inherited from the test before exec.
    sigset_t vazio;
    sigemptyset(&vazio);
    ::sigprocmask(SIG_SETMASK, &vazio, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // 126 when the directory change fails and 127 when exec fails, so a test can tell the two
    // apart through Termino::codigo.
    if (dir != nullptr && ::chdir(dir) != 0) ::_exit(126);
    ::execve(av[0], av.data(), ev.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends were closed above in both cases. Otherwise reading stdout would never see end
  // of file.
  if (pid < 0) {
    falha_ = std::strerror(errno);
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return;
  }
  pid_ = pid;
  entrada_ = in[1];
  saidaFd_ = out[0];
  errosFd_ = err[0];
  semBloqueio(entrada_);
  semBloqueio(saidaFd_);
  semBloqueio(errosFd_);
  // Given input is queued and closed as soon as it is all written; empty input closes stdin at
  // once.
  if (opcoes.entrada) {
    pendente_ = *opcoes.entrada;
    fecharAoEsvaziar_ = true;
    if (pendente_.empty()) fechar(entrada_);
  }
}

Processo::~Processo() {
  fechar(entrada_);
  fechar(saidaFd_);
  fechar(errosFd_);
  // Pipes are closed first, so a child blocked on them is not left waiting. SIGKILL cannot be
  // ignored, so the blocking reap finishes.
  if (pid_ > 0 && !termino_) {
    ::kill(pid_, SIGKILL);
    colher(true);
  }
}

void Processo::escrever(std::string_view bytes) {
  // Once stdin is closed, further bytes are dropped.
  if (entrada_ < 0) return;
  pendente_.append(bytes);
  // A deadline of now with an always-true condition makes one non-blocking pass that writes what
  // it can.
  bombear(Relogio::now(), [] { return true; });
}

void Processo::fecharEntrada() {
  fecharAoEsvaziar_ = true;
  if (pendente_.empty()) fechar(entrada_);
}

void Processo::fecharSaida() { fechar(saidaFd_); }

size_t Processo::naSaida() const {
  int n = 0;
  // FIONREAD on the read end counts bytes waiting in the pipe. Nothing has been read from them
  // while `lerSaida(false)` is in effect.
  if (saidaFd_ < 0 || ::ioctl(saidaFd_, FIONREAD, &n) != 0) return 0;
  return static_cast<size_t>(n);
}

void Processo::sinalizar(int sinal) {
  if (pid_ > 0 && !termino_) ::kill(pid_, sinal);
}

void Processo::colher(bool bloquear) {
  if (pid_ <= 0 || termino_) return;
  int status = 0;
  pid_t r;
  do {
    // A blocking wait only returns early on a signal, and EINTR retries it. WNOHANG returns 0
    // while the child is still running, which leaves termino_ empty.
    r = ::waitpid(pid_, &status, bloquear ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  Termino t;
  if (WIFEXITED(status)) t.codigo = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) t.sinal = WTERMSIG(status);
  termino_ = t;
}

template <class F>
void Processo::bombear(Relogio::time_point limite, F pronto) {
  // Each round makes one full non-blocking pass before `pronto` is checked. Even an
  // already-satisfied condition therefore picks up whatever is ready first.
  for (;;) {
    // Write what is queued, then drain both outputs, without blocking.
    while (entrada_ >= 0 && !pendente_.empty()) {
      ssize_t n = ::write(entrada_, pendente_.data(), pendente_.size());
      if (n > 0) {
        pendente_.erase(0, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // A write of 0 or any other error, such as EPIPE (SIGPIPE is ignored), means the child will
      // never read. The queue is dropped so later calls do not retry it.
      pendente_.clear();  // the child closed its input
      fechar(entrada_);
    }
    // This is how `fecharEntrada` and given input get closed after their last byte.
    if (entrada_ >= 0 && pendente_.empty() && fecharAoEsvaziar_) fechar(entrada_);
    for (auto [fd, destino] : {std::pair{&saidaFd_, &saida_}, std::pair{&errosFd_, &erros_}}) {
      char bloco[65536];
      // While stdout is paused, only stderr is drained, so the child's stdout pipe can fill up.
      while (*fd >= 0 && (fd != &saidaFd_ || lerSaida_)) {
        ssize_t n = ::read(*fd, bloco, sizeof bloco);
        if (n > 0) {
          destino->append(bloco, static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && (errno == EINTR)) continue;
        if (n < 0 && errno == EAGAIN) break;
        // A read of 0 is end of file. Closing sets the descriptor to -1, which the conditions use
        // as "output ended".
        fechar(*fd);  // end of output
      }
    }
    colher(false);
    if (pronto()) return;
    auto agora = Relogio::now();
    if (agora >= limite) return;
    std::vector<pollfd> fds;
    if (entrada_ >= 0 && !pendente_.empty()) fds.push_back({entrada_, POLLOUT, 0});
    if (saidaFd_ >= 0 && lerSaida_) fds.push_back({saidaFd_, POLLIN, 0});
    if (errosFd_ >= 0) fds.push_back({errosFd_, POLLIN, 0});
    // The +1 keeps a sub-millisecond remainder from truncating to a zero wait, which would spin.
    auto resta = std::chrono::duration_cast<milliseconds>(limite - agora).count() + 1;
    // Wake up now and then to notice the child's end even with the pipes open
    // (a grandchild may hold them).
    int espera = static_cast<int>(std::min<long long>(resta, 20));
    // With no descriptors there is nothing to wake on, so it sleeps instead.
    if (fds.empty()) {
      std::this_thread::sleep_for(milliseconds(espera));
    } else {
      ::poll(fds.data(), fds.size(), espera);
    }
  }
}

std::optional<std::string> Processo::lerLinha(milliseconds prazo) {
  bombear(Relogio::now() + prazo,
          [&] { return saida_.find('\n') != std::string::npos || saidaFd_ < 0; });
  auto fim = saida_.find('\n');
  if (fim == std::string::npos) return std::nullopt;
  std::string linha = saida_.substr(0, fim);
  saida_.erase(0, fim + 1);
  return linha;
}

bool Processo::esperarErro(std::string_view trecho, milliseconds prazo) {
  bombear(Relogio::now() + prazo,
          [&] { return erros_.find(trecho) != std::string::npos || errosFd_ < 0; });
  return erros_.find(trecho) != std::string::npos;
}

std::optional<Termino> Processo::esperar(milliseconds prazo) {
  bombear(Relogio::now() + prazo,
          [&] { return termino_.has_value() && (saidaFd_ < 0 || !lerSaida_) && errosFd_ < 0; });
  return termino_;
}

bool Processo::vivo() {
  // One non-blocking pass, so a child that has just exited is reaped before the check.
  bombear(Relogio::now(), [] { return true; });
  return pid_ > 0 && !termino_;
}

Execucao rodarAteOFim(const std::string& programa, std::vector<std::string> argumentos,
                      std::map<std::string, std::string> ambiente, std::string entrada) {
  OpcoesDeProcesso o;
  o.argumentos = std::move(argumentos);
  o.ambiente = std::move(ambiente);
  o.entrada = std::move(entrada);
  // The child is killed when it overruns, because `e`'s Processo is destroyed inside `executar`.
  Execucao e = executar(programa, std::move(o), milliseconds(20000));
  EXPECT_TRUE(e.termino.has_value()) << programa << " não terminou; stderr: " << e.erros;
  return e;
}

Execucao executar(const std::string& programa, OpcoesDeProcesso opcoes, milliseconds prazo) {
  // Without input the child would keep a pipe open as stdin. Empty input closes it, so the child
  // sees end of file immediately.
  if (!opcoes.entrada) opcoes.entrada = "";
  Processo p(programa, std::move(opcoes));
  Execucao e;
  if (!p.iniciado()) {
    e.erros = "não iniciou: " + p.falha();
    return e;
  }
  // Output is copied after the wait, so it includes whatever was drained up to the end or the
  // deadline.
  e.termino = p.esperar(prazo);
  e.saida = p.saida();
  e.erros = p.erros();
  return e;
}

}  // namespace teste
