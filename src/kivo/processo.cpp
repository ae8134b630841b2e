#include "kivo/processo.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "base/arquivo.h"
#include "kivo/segredo.h"

extern char** environ;

namespace kivo {

const base::Erro ErrComandoEstourou = base::Erro::novo("kivo: comando interrompido no limite de tempo");

namespace {

constexpr size_t kLimiteDeSaida = 1 << 20;  // far beyond any answer a command here gives

// The children running now, each the leader of its own process group. Every
// change and every look happens under `mu`, and a child leaves the set in the
// same hold that reaps it, so a group named here is always one of ours.
struct Filhos {
  std::mutex mu;
  std::set<pid_t> grupos;
  bool encerrando = false;
};
// Never destroyed: a thread may still end a child while the process exits.
Filhos& filhos() {
  static Filhos* f = new Filhos;
  return *f;
}

std::string erroDoSistema(std::string_view o, int numero) {
  std::string m(o);
  m += ": ";
  m += base::textoDoSistema(numero);
  return m;
}

// Moves a descriptor off 0, 1 and 2 so that duplicating it onto one of them in
// the child always makes a fresh, inheritable descriptor.
base::Descritor longeDosPadroes(base::Descritor fd) {
  if (fd.fd() > 2) return fd;
  return base::Descritor(fcntl(fd.fd(), F_DUPFD_CLOEXEC, 3));
}

struct Tubo {
  base::Descritor ler, escrever;
  base::Erro abrir() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return base::Erro::novo(erroDoSistema("kivo: pipe", errno));
    ler = longeDosPadroes(base::Descritor(fds[0]));
    escrever = longeDosPadroes(base::Descritor(fds[1]));
    if (!ler.aberto() || !escrever.aberto()) return base::Erro::novo(erroDoSistema("kivo: pipe", errno));
    return {};
  }
};

// The spawn's file actions and attributes, destroyed on every way out.
struct Acoes {
  posix_spawn_file_actions_t a;
  bool iniciadas = false;
  ~Acoes() {
    if (iniciadas) posix_spawn_file_actions_destroy(&a);
  }
};
struct Atributos {
  posix_spawnattr_t a;
  bool iniciados = false;
  ~Atributos() {
    if (iniciados) posix_spawnattr_destroy(&a);
  }
};

// Records the first setup call that failed, by name.
class Preparo {
 public:
  explicit Preparo(std::string_view programa) : programa_(programa) {}
  void operator()(const char* chamada, int r) {
    if (r != 0 && !erro_) erro_ = base::Erro::novo(erroDoSistema("kivo: " + programa_ + ": " + chamada, r));
  }
  const base::Erro& erro() const { return erro_; }

 private:
  std::string programa_;
  base::Erro erro_;
};

// The context of the innermost CancelamentoDeComandos of this thread.
thread_local const base::Contexto* ctxDosComandos = nullptr;

// How often a command's wait looks at that context.
constexpr int64_t kVigiaMs = 25;

int64_t msRestantes(std::chrono::steady_clock::time_point prazo) {
  // Rounded up, so that a poll that times out has really reached the deadline.
  auto r = std::chrono::ceil<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now()).count();
  return r < 0 ? 0 : r;
}

void dormir(std::chrono::microseconds d) {
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(d.count() / 1'000'000);
  ts.tv_nsec = static_cast<long>(d.count() % 1'000'000) * 1000;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The exit status of `pid`, waiting until `prazo`; -2 when it is still running
// then, -3 when the thread's context ended first.
int esperarAte(pid_t pid, std::chrono::steady_clock::time_point prazo) {
  std::chrono::microseconds pausa(500);
  for (;;) {
    {
      Filhos& f = filhos();
      std::lock_guard trava(f.mu);
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) {
        f.grupos.erase(pid);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return -1;
      }
    }
    if (std::chrono::steady_clock::now() >= prazo) return -2;
    if (ctxDosComandos != nullptr && ctxDosComandos->terminado()) return -3;
    dormir(pausa);
    if (pausa < std::chrono::milliseconds(20)) pausa *= 2;
  }
}

// Kills the child's whole process group (a script's own children too) and
// reaps the child.
void matarEColher(pid_t pid) {
  Filhos& f = filhos();
  std::lock_guard trava(f.mu);
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  f.grupos.erase(pid);
}

}  // namespace

std::string buscarNoPath(std::string_view nome) {
  if (nome.find('/') != std::string_view::npos) return std::string(nome);
  const char* path = getenv("PATH");
  if (path == nullptr) return {};
  std::string_view resto(path);
  while (true) {
    size_t p = resto.find(':');
    std::string_view dir = resto.substr(0, p);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidato(dir);
      candidato += '/';
      candidato += nome;
      struct stat st {};
      if (stat(candidato.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidato.c_str(), X_OK) == 0) {
        return candidato;
      }
    }
    if (p == std::string_view::npos) break;
    resto.remove_prefix(p + 1);
  }
  return {};
}

base::Resultado<saidaDeComando> executarComando(const std::vector<std::string>& argumentos, std::string_view entrada,
                                                std::chrono::milliseconds limite) {
  if (argumentos.empty()) return base::Erro::novo("kivo: comando vazio");
  const std::string programa = buscarNoPath(argumentos[0]);
  if (programa.empty()) {
    return base::Erro::novo("kivo: " + argumentos[0] + " não está no PATH");
  }

  // The whole input goes into the pipe before the child starts and the write
  // end is closed at once: the child reads it and then end of input, and the
  // server never writes to a pipe whose reader may be gone (no SIGPIPE).
  Tubo in, out;
  if (auto e = in.abrir()) return e;
  if (auto e = out.abrir()) return e;
  if (!entrada.empty()) {
    int capacidade = fcntl(in.escrever.fd(), F_GETPIPE_SZ);
    if (capacidade >= 0 && static_cast<size_t>(capacidade) < entrada.size()) {
      // A refusal shows in the capacity read back just below.
      (void)fcntl(in.escrever.fd(), F_SETPIPE_SZ, static_cast<int>(std::min<size_t>(entrada.size(), INT_MAX)));
      capacidade = fcntl(in.escrever.fd(), F_GETPIPE_SZ);
    }
    if (capacidade < 0 || static_cast<size_t>(capacidade) < entrada.size()) {
      return base::Erro::novo("kivo: entrada grande demais para " + argumentos[0]);
    }
    size_t escrito = 0;
    while (escrito < entrada.size()) {
      ssize_t n = ::write(in.escrever.fd(), entrada.data() + escrito, entrada.size() - escrito);
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Erro::novo(erroDoSistema("kivo: write", errno));
      }
      escrito += static_cast<size_t>(n);
    }
  }
  in.escrever.fechar();

  // The child gets its own standard input, output and error: the server's fd 0
  // and 1 carry the protocol and must never be touched by it.
  Preparo preparo(argumentos[0]);
  Acoes acoes;
  preparo("posix_spawn_file_actions_init", posix_spawn_file_actions_init(&acoes.a));
  acoes.iniciadas = !preparo.erro();
  Atributos atributos;
  preparo("posix_spawnattr_init", posix_spawnattr_init(&atributos.a));
  atributos.iniciados = !preparo.erro();
  if (preparo.erro()) return preparo.erro();
  preparo("posix_spawn_file_actions_adddup2", posix_spawn_file_actions_adddup2(&acoes.a, in.ler.fd(), 0));
  preparo("posix_spawn_file_actions_adddup2", posix_spawn_file_actions_adddup2(&acoes.a, out.escrever.fd(), 1));
  preparo("posix_spawn_file_actions_addopen",
          posix_spawn_file_actions_addopen(&acoes.a, 2, "/dev/null", O_WRONLY, 0));
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  preparo("posix_spawn_file_actions_addclosefrom_np", posix_spawn_file_actions_addclosefrom_np(&acoes.a, 3));
#endif
  // The child starts with no signal blocked and every signal at its default.
  sigset_t vazio, todos;
  sigemptyset(&vazio);
  sigfillset(&todos);
  sigdelset(&todos, SIGKILL);
  sigdelset(&todos, SIGSTOP);
  preparo("posix_spawnattr_setsigmask", posix_spawnattr_setsigmask(&atributos.a, &vazio));
  preparo("posix_spawnattr_setsigdefault", posix_spawnattr_setsigdefault(&atributos.a, &todos));
  // A process group of its own: the child and whatever it starts are ended
  // together, by the bound or by encerrarComandos.
  preparo("posix_spawnattr_setpgroup", posix_spawnattr_setpgroup(&atributos.a, 0));
  preparo("posix_spawnattr_setflags",
          posix_spawnattr_setflags(&atributos.a,
                                   POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
  if (preparo.erro()) return preparo.erro();

  std::vector<char*> argv;
  argv.reserve(argumentos.size() + 1);
  for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const base::Contexto* ctx = ctxDosComandos;
  if (ctx != nullptr) {
    if (base::Erro e = ctx->erro()) return base::Erro::comPrefixo("kivo: " + argumentos[0] + ": ", e);
  }
  pid_t pid = -1;
  const auto prazo = std::chrono::steady_clock::now() + limite;
  int r = 0;
  {
    // Started and recorded in one hold: encerrarComandos finds every child.
    Filhos& f = filhos();
    std::lock_guard trava(f.mu);
    if (f.encerrando) return base::Erro::novo("kivo: " + argumentos[0] + ": o programa está terminando");
    r = posix_spawn(&pid, programa.c_str(), &acoes.a, &atributos.a, argv.data(), environ);
    if (r == 0) f.grupos.insert(pid);
  }
  in.ler.fechar();
  out.escrever.fechar();
  if (r != 0) return base::Erro::novo(erroDoSistema("kivo: " + argumentos[0], r));

  auto estourou = [&]() {
    matarEColher(pid);
    return base::Erro::envolver("kivo: " + argumentos[0] + " não terminou em " + std::to_string(limite.count()) +
                                    " ms e foi interrompido",
                                ErrComandoEstourou);
  };

  auto cancelado = [&]() {
    matarEColher(pid);
    return base::Erro::comPrefixo("kivo: " + argumentos[0] + " interrompido: ", ctx->erro());
  };

  saidaDeComando res;
  char buf[4096];
  while (out.ler.aberto()) {
    if (ctx != nullptr && ctx->terminado()) {
      apagarSegredo(res.saida);
      return cancelado();
    }
    struct pollfd p {out.ler.fd(), POLLIN, 0};
    int64_t espera = msRestantes(prazo);
    if (ctx != nullptr) espera = std::min(espera, kVigiaMs);
    int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(espera, INT_MAX)));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      matarEColher(pid);
      apagarSegredo(res.saida);
      return base::Erro::novo(erroDoSistema("kivo: poll", e));
    }
    if (n == 0) {
      if (std::chrono::steady_clock::now() >= prazo) {
        apagarSegredo(res.saida);
        return estourou();
      }
      continue;
    }
    ssize_t lidos = ::read(out.ler.fd(), buf, sizeof buf);
    if (lidos < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      out.ler.fechar();
      break;
    }
    if (lidos == 0) {
      out.ler.fechar();
      break;
    }
    if (res.saida.size() < kLimiteDeSaida) res.saida.append(buf, static_cast<size_t>(lidos));
  }
  OPENSSL_cleanse(buf, sizeof buf);
  int status = esperarAte(pid, prazo);
  if (status == -2) {
    apagarSegredo(res.saida);
    return estourou();
  }
  if (status == -3) {
    apagarSegredo(res.saida);
    return cancelado();
  }
  res.status = status;
  return res;
}

CancelamentoDeComandos::CancelamentoDeComandos(const base::Contexto& ctx) : anterior_(ctxDosComandos) {
  ctxDosComandos = &ctx;
}

CancelamentoDeComandos::~CancelamentoDeComandos() { ctxDosComandos = anterior_; }

void encerrarComandos() {
  Filhos& f = filhos();
  std::lock_guard trava(f.mu);
  f.encerrando = true;
  for (pid_t grupo : f.grupos) kill(-grupo, SIGKILL);
}

}  // namespace kivo
