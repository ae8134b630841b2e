// kivo-sandbox: serves the Kivo HTTP API on 127.0.0.1 over in-memory demo
// data, for tests and for trying kivo-mcp without a platform at hand.
//
//   kivo-sandbox --porta 0 --token T --org org-demo --arquivo-de-porta /tmp/porta
//
// It prints one line with its address once it listens and serves until
// SIGINT or SIGTERM, then exits with status 0. A new deployment plays over
// time (queued, building, deploying, live), one step every
// --passo-da-implantacao milliseconds.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "rotas.h"

namespace {

constexpr size_t kLinhasDoServidor = 256;
constexpr size_t kPedidosPorConexao = 100000;

constexpr const char* kUso =
    "uso: kivo-sandbox [opções]\n"
    "  --porta N               porta em 127.0.0.1 (0 escolhe uma livre; padrão 0)\n"
    "  --token T               o token Bearer aceito (vazio aceita qualquer um)\n"
    "  --org ORG               a organização dona dos dados (padrão org-demo)\n"
    "  --refresh-token R       o refresh token que a renovação aceita\n"
    "  --validade N            expires_in, em segundos, do token renovado (padrão 3600)\n"
    "  --passo-da-implantacao MS\n"
    "                          duração de um passo de uma implantação nova, em ms (1 a 60000;\n"
    "                          padrão 700: na fila, construindo por dois, implantando, no ar em ~3 s)\n"
    "  --arquivo-de-porta F    grava a porta em F quando já estiver ouvindo\n";

struct Opcoes {
  int porta = 0;
  std::string arquivoDePorta;
  sandbox::Config config;
};

bool numeroValido(const std::string& t, long long min, long long max, long long& n) {
  if (t.empty()) return false;
  char* fim = nullptr;
  n = std::strtoll(t.c_str(), &fim, 10);
  return *fim == '\0' && n >= min && n <= max;
}

// Parses "--nome valor" and "--nome=valor". Gives an empty text on success,
// the complaint otherwise.
std::string analisar(int argc, char** argv, Opcoes& o) {
  o.config.org = "org-demo";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") return "-h";
    if (!arg.starts_with("--")) return "argumento inesperado: " + arg;
    std::string nome = arg.substr(2), valor;
    if (size_t igual = nome.find('='); igual != std::string::npos) {
      valor = nome.substr(igual + 1);
      nome = nome.substr(0, igual);
    } else if (i + 1 < argc) {
      valor = argv[++i];
    } else {
      return "falta o valor de --" + nome;
    }
    long long n = 0;
    if (nome == "porta") {
      if (!numeroValido(valor, 0, 65535, n)) return "porta inválida: " + valor;
      o.porta = static_cast<int>(n);
    } else if (nome == "token") {
      o.config.token = valor;
    } else if (nome == "org") {
      if (valor.empty()) return "a organização não pode ser vazia";
      o.config.org = valor;
    } else if (nome == "refresh-token") {
      o.config.refreshToken = valor;
    } else if (nome == "validade") {
      if (!numeroValido(valor, 0, 10LL * 365 * 24 * 3600, n)) return "validade inválida: " + valor;
      o.config.validade = n;
    } else if (nome == "passo-da-implantacao") {
      if (!numeroValido(valor, 1, 60000, n)) return "passo da implantação inválido: " + valor;
      o.config.passoDaImplantacaoMs = n;
    } else if (nome == "arquivo-de-porta") {
      o.arquivoDePorta = valor;
    } else {
      return "opção desconhecida: --" + nome;
    }
  }
  return "";
}

// Written whole under a temporary name and renamed, so that a reader polling
// for the file never sees half a number.
bool gravarPorta(const std::string& caminho, int porta) {
  std::string novo = caminho + ".novo";
  {
    std::ofstream f(novo, std::ios::trunc);
    f << porta << "\n";
    if (!f.good()) return false;
  }
  return std::rename(novo.c_str(), caminho.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Opcoes o;
  std::string queixa = analisar(argc, argv, o);
  if (queixa == "-h") {
    std::fputs(kUso, stderr);
    return 0;
  }
  if (!queixa.empty()) {
    std::fprintf(stderr, "kivo-sandbox: %s\n%s", queixa.c_str(), kUso);
    return 2;
  }

  // The signals are taken by a watcher thread; every other thread, the
  // server's pool included, starts with them blocked.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  // Raised by the watcher on a signal: open streams end at their next look.
  std::atomic<bool> parado{false}, terminou{false};
  httplib::Server servidor;
  // Each kept-alive connection holds one of the pool's threads until it
  // closes or idles 5 s: with the library's 8, nine callers that keep their
  // connections (three replicas of an HTTP server, say) leave the ninth
  // waiting seconds. 256 serve the 64 calls in flight of a few servers, with
  // the idle connections of others still open.
  servidor.new_task_queue = [] { return new httplib::ThreadPool(kLinhasDoServidor); };
  // The library writes an answer's head and body apart: with Nagle on, the
  // body waits for the client's delayed ACK, some 40 ms a call.
  servidor.set_tcp_nodelay(true);
  // The library closes a connection after 5 requests, and its listen queue
  // holds 5: callers under load reconnect all the time, and a dropped SYN
  // costs them a second. A platform keeps its connections.
  servidor.set_keep_alive_max_count(kPedidosPorConexao);
  sandbox::Registrar(servidor, o.config, parado);

  int porta = o.porta;
  if (porta == 0) {
    porta = servidor.bind_to_any_port("127.0.0.1");
  } else if (!servidor.bind_to_port("127.0.0.1", porta)) {
    porta = -1;
  }
  if (porta <= 0) {
    std::fprintf(stderr, "kivo-sandbox: não consegui ouvir em 127.0.0.1:%d\n", o.porta);
    return 1;
  }
  if (!o.arquivoDePorta.empty() && !gravarPorta(o.arquivoDePorta, porta)) {
    std::fprintf(stderr, "kivo-sandbox: não consegui gravar a porta em %s\n", o.arquivoDePorta.c_str());
    return 1;
  }
  std::printf("kivo-sandbox ouvindo em http://127.0.0.1:%d/api/v1\n", porta);
  std::fflush(stdout);

  std::thread vigia([&] {
    int sinal = 0;
    sigwait(&sinais, &sinal);
    parado = true;
    // stop() does nothing until the accept loop runs; keep asking until it ends.
    while (!terminou) {
      servidor.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  bool ok = servidor.listen_after_bind();
  terminou = true;
  bool porSinal = parado;
  if (!porSinal) pthread_kill(vigia.native_handle(), SIGTERM);
  vigia.join();
  return ok || porSinal ? 0 : 1;
}
