// Whole-process measurements of kivo-mcp, as a host sees them:
//   partida   — from process start to the `initialize` answer and to the full
//               tools/list (118 tools), and the peak RSS after it;
//   ida-e-volta — 1,000 sequential tools/call against a loopback platform that
//               answers at once, beside a plain libcurl loop fetching the same
//               URL (the floor), and the TCP connections the server opened.
//   eras      — from process start to the first tools/list answer for a
//               modern client (the list at once, or server/discover first, as
//               a probing client does) and for a legacy one (initialize,
//               initialized, then the list); and from SIGTERM to the exit of
//               an idle server;
//   sessao    — the same calls with the stored session as the credential in
//               the encrypted vault (one secret-tool lookup, one decryption and
//               one file read per call) against KIVO_TOKEN; needs a keychain
//               (run under scripts/com-chaveiro).
//   resposta-grande — tools/call answered with a body of 8 MiB (API records,
//               log records, and bodies of many small values: zeros, empty
//               objects, empty arrays, an object of 700,000 members): the
//               call's time beside a floor process that makes the same GET with
//               libcurl and writes a line of the same bytes, the server's VmHWM
//               over the calls and its VmRSS once an answer is done.
// Usage: medir_processo KIVO_BIN [partida|eras|ida-e-volta|sessao|resposta-grande|respostas-juntas|primeira-chamada|tudo]
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "comum/arquivos.h"
#include "comum/processo.h"
#include "comum/servidor_http.h"
#include "documentos.h"
#include "kivo/cofre_cifrado.h"
#include "kivo/sessao.h"

namespace {

using Relogio = std::chrono::steady_clock;
using teste::milliseconds;

double micros(Relogio::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentil(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

teste::OpcoesDeProcesso opcoes(const std::string& base, std::vector<std::string> args) {
  teste::OpcoesDeProcesso o;
  o.argumentos = std::move(args);
  o.ambiente = teste::ambienteMinimo();
  o.ambiente["KIVO_TOKEN"] = "token-de-medida";
  o.ambiente["KIVO_ORGANIZATION"] = "org-1";
  o.ambiente["KIVO_API_BASE_URL"] = base;
  o.ambiente["HOME"] = "/nonexistent";
  return o;
}

// A line of /proc/PID/status ("VmHWM", "VmRSS") in KiB; -1 when missing.
long memoriaKiB(pid_t pid, const std::string& campo) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  while (std::getline(f, linha)) {
    if (linha.rfind(campo + ":", 0) == 0) return std::stol(linha.substr(campo.size() + 1));
  }
  return -1;
}

long picoDeMemoriaKiB(pid_t pid) { return memoriaKiB(pid, "VmHWM"); }

// The time a process has spent on a processor so far, in µs.
double cpuMicros(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  f >> ns;
  return ns / 1000;
}

int partida(const std::string& bin) {
  teste::ServidorHTTP srv;
  std::vector<double> init, lista;
  long rss = 0;
  for (int i = 0; i < 30; ++i) {
    auto t0 = Relogio::now();
    teste::Processo p(bin, opcoes(srv.url(), {"--permitir-mutacao", "--permitir-destrutiva"}));
    p.escrever(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n");
    auto l1 = p.lerLinha(milliseconds(5000));
    auto t1 = Relogio::now();
    p.escrever(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n");
    auto l2 = p.lerLinha(milliseconds(5000));
    auto t2 = Relogio::now();
    if (!l1 || !l2 || l2->find("\"kivo_users_list\"") == std::string::npos) {
      std::fprintf(stderr, "partida: resposta inesperada\n%s\n", p.erros().c_str());
      return 1;
    }
    rss = std::max(rss, picoDeMemoriaKiB(p.pid()));
    p.fecharEntrada();
    p.esperar(milliseconds(5000));
    init.push_back(micros(t1 - t0));
    lista.push_back(micros(t2 - t0));
  }
  std::printf("partida (30 execuções): initialize mediana %.2f ms, p90 %.2f ms; tools/list completo mediana %.2f ms, "
              "p90 %.2f ms; pico de RSS %.1f MiB\n",
              percentil(init, 0.5) / 1000, percentil(init, 0.9) / 1000, percentil(lista, 0.5) / 1000,
              percentil(lista, 0.9) / 1000, static_cast<double>(rss) / 1024);
  return 0;
}

// Start to the first full tools/list answer, 30 runs per way of opening, all
// in read-only mode (67 tools); then SIGTERM to exit while idle.
int eras(const std::string& bin) {
  teste::ServidorHTTP srv;
  const std::string meta =
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
  struct Abertura {
    const char* nome;
    std::vector<std::string> linhas;  // each one answered before the next goes
  } aberturas[] = {
      {"moderno, tools/list direto", {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{)" + meta + "}}\n"}},
      {"moderno, server/discover e tools/list",
       {R"({"jsonrpc":"2.0","id":0,"method":"server/discover","params":{)" + meta + "}}\n",
        R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{)" + meta + "}}\n"}},
      {"legado, initialize e tools/list",
       {R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n",
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
        R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n"}},
  };
  for (const auto& a : aberturas) {
    std::vector<double> tempos;
    for (int i = 0; i < 30; ++i) {
      auto t0 = Relogio::now();
      teste::Processo p(bin, opcoes(srv.url(), {}));
      std::optional<std::string> ultima;
      for (const auto& l : a.linhas) {
        p.escrever(l);
        ultima = p.lerLinha(milliseconds(5000));
        if (!ultima) break;
      }
      auto t1 = Relogio::now();
      if (!ultima || ultima->find("\"kivo_users_list\"") == std::string::npos) {
        std::fprintf(stderr, "eras (%s): resposta inesperada\n%s\n", a.nome, p.erros().c_str());
        return 1;
      }
      p.fecharEntrada();
      p.esperar(milliseconds(5000));
      tempos.push_back(micros(t1 - t0));
    }
    std::printf("eras: partida → primeira tools/list, %s (30 execuções): mediana %.2f ms, p90 %.2f ms\n", a.nome,
                percentil(tempos, 0.5) / 1000, percentil(tempos, 0.9) / 1000);
  }
  std::vector<double> fim;
  for (int i = 0; i < 30; ++i) {
    teste::Processo p(bin, opcoes(srv.url(), {}));
    p.escrever(R"({"jsonrpc":"2.0","id":0,"method":"ping"})" "\n");
    if (!p.lerLinha(milliseconds(5000))) return 1;
    auto t0 = Relogio::now();
    p.sinalizar(SIGTERM);
    auto t = p.esperar(milliseconds(5000));
    if (!t || !t->saiu() || t->codigo != 0) {
      std::fprintf(stderr, "eras: SIGTERM ocioso não terminou com 0\n");
      return 1;
    }
    fim.push_back(micros(Relogio::now() - t0));
  }
  std::printf("eras: SIGTERM ocioso → fim com 0 (30 execuções): mediana %.2f ms, p90 %.2f ms\n",
              percentil(fim, 0.5) / 1000, percentil(fim, 0.9) / 1000);
  return 0;
}

// Sends `n` tools/call lines, one at a time, to an already started server and
// gives each call's time in µs, from writing the line to reading the answer;
// none (after saying why, under `rotulo`) when an answer is missing or an error.
std::optional<std::vector<double>> chamadasCronometradas(teste::Processo& p, int n, milliseconds prazo,
                                                         const char* rotulo) {
  std::vector<double> tempos;
  tempos.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::string linha = R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
                        R"(,"method":"tools/call","params":{"name":"kivo_projects_get","arguments":{"projectId":"p1"}}})"
                        "\n";
    auto t0 = Relogio::now();
    p.escrever(linha);
    auto r = p.lerLinha(prazo);
    tempos.push_back(micros(Relogio::now() - t0));
    if (!r || r->find("isError") != std::string::npos) {
      std::fprintf(stderr, "%s: resposta inesperada: %s\n%s\n", rotulo, r ? r->c_str() : "(nada)", p.erros().c_str());
      return std::nullopt;
    }
  }
  return tempos;
}

size_t descartar(char*, size_t n, size_t m, void*) { return n * m; }

int idaEVolta(const std::string& bin) {
  constexpr int kN = 1000;
  teste::ServidorHTTP srv;
  srv.roteiro([](const teste::Recebida&) {
    return teste::respostaJSON(200, R"({"id":"p1","name":"loja","region":"sa-east-1","services":3})");
  });

  // The floor: one libcurl handle fetching the same URL.
  std::vector<double> piso;
  {
    CURL* h = curl_easy_init();
    std::string url = srv.url() + "/api/v1/projects/p1";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, descartar);
    for (int i = 0; i < kN; ++i) {
      auto t0 = Relogio::now();
      curl_easy_perform(h);
      piso.push_back(micros(Relogio::now() - t0));
    }
    curl_easy_cleanup(h);
  }
  size_t conexoesAntes = srv.conexoes();

  teste::Processo p(bin, opcoes(srv.url(), {}));
  p.escrever(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})" "\n");
  if (!p.lerLinha(milliseconds(5000))) {
    std::fprintf(stderr, "ida-e-volta: sem handshake\n%s\n", p.erros().c_str());
    return 1;
  }
  auto nossas = chamadasCronometradas(p, kN, milliseconds(5000), "ida-e-volta");
  if (!nossas) return 1;
  p.fecharEntrada();
  p.esperar(milliseconds(5000));
  double m = percentil(*nossas, 0.5), m0 = percentil(piso, 0.5);
  std::printf("ida e volta (%d tools/call): mediana %.1f µs, p99 %.1f µs; piso libcurl: mediana %.1f µs, p99 %.1f µs; "
              "sobrecarga mediana %.1f µs; conexões TCP do servidor: %zu\n",
              kN, m, percentil(*nossas, 0.99), m0, percentil(piso, 0.99), m - m0, srv.conexoes() - conexoesAntes);
  return 0;
}

// The shapes of a large answer.
enum class Forma { Registros, Logs, Zeros, ObjetosVazios, VetoresVazios, Membros };

const char* nomeDaForma(Forma f) {
  switch (f) {
    case Forma::Registros: return "registros da API";
    case Forma::Logs: return "registros de log";
    case Forma::Zeros: return "[0,0,...]";
    case Forma::ObjetosVazios: return "[{},{},...]";
    case Forma::VetoresVazios: return "[[],[],...]";
    case Forma::Membros: return "700.000 membros embaralhados";
  }
  return "";
}

// A body of many small values of about `alvo` bytes (never more): an array of
// `valor` repeated, or an object of 700,000 members named by six digits in a
// shuffled order, each worth 0.
std::string corpoDeValoresPequenos(size_t alvo, Forma forma) {
  if (forma == Forma::Membros) {
    std::vector<int> nomes(700000);
    for (size_t i = 0; i < nomes.size(); ++i) nomes[i] = 100000 + static_cast<int>(i);
    bench::Aleatorio aleatorio;
    for (size_t i = nomes.size(); i > 1; --i) std::swap(nomes[i - 1], nomes[aleatorio() % i]);
    std::string s = "{";
    for (int n : nomes) s += (s.size() > 1 ? ",\"" : "\"") + std::to_string(n) + "\":0";
    return s + "}";
  }
  std::string_view valor = forma == Forma::Zeros ? "0" : forma == Forma::ObjetosVazios ? "{}" : "[]";
  std::string s = "[";
  while (s.size() + valor.size() + 2 <= alvo) {
    if (s.size() > 1) s += ',';
    s += valor;
  }
  return s + "]";
}

// An API-like answer of about `alvo` bytes (never more): a page of records
// with texts (escapes and non-ASCII included), integers, decimals, booleans,
// nulls, nested objects and arrays, the shape json_bench re-encodes; or a page
// of log records whose long messages make most of it; or one of the bodies of
// many small values.
std::string corpoGrande(size_t alvo, Forma forma) {
  if (forma != Forma::Registros && forma != Forma::Logs) return corpoDeValoresPequenos(alvo, forma);
  const bool registros = forma == Forma::Logs;
  std::string s = "{\"items\":[";
  const std::string fecho = "],\"next\":null,\"total\":123456}";
  bench::Aleatorio aleatorio;
  for (int i = 0;; ++i) {
    std::string r = i > 0 ? "," : "";
    if (registros) {
      r += "{\"timestamp\":\"2024-05-0" + std::to_string(1 + aleatorio() % 9) + "T10:20:30.123Z\",\"service\":\"web-" +
           std::to_string(aleatorio() % 8) + "\",\"level\":\"info\",\"message\":\"";
      size_t comprimento = 500 + aleatorio() % 3500;
      for (size_t k = 0; k < comprimento; ++k) r += "GET /api/v1/itens?pagina=" [k % 25];
      r += " \\\"ok\\\" em São Paulo\"}";
      if (s.size() + r.size() + fecho.size() > alvo) break;
      s += r;
      continue;
    }
    bench::registroDeProjeto(r, i, aleatorio);
    if (s.size() + r.size() + fecho.size() > alvo) break;
    s += r;
  }
  return s + fecho;
}

// A child with standard input and output as pipes and standard error on
// /dev/null. Its lines are read with blocking reads, and the search for a line
// end looks only at the bytes just read: answers here run to tens of MB.
class Filho {
 public:
  explicit Filho(const std::vector<std::string>& argv, const std::map<std::string, std::string>& ambiente) {
    int entrada[2], saida[2];
    if (pipe2(entrada, O_CLOEXEC) != 0) return;
    if (pipe2(saida, O_CLOEXEC) != 0) {
      close(entrada[0]);
      close(entrada[1]);
      return;
    }
    posix_spawn_file_actions_t acoes;
    bool acoesProntas = posix_spawn_file_actions_init(&acoes) == 0;
    bool iniciado = acoesProntas && posix_spawn_file_actions_adddup2(&acoes, entrada[0], 0) == 0 &&
                    posix_spawn_file_actions_adddup2(&acoes, saida[1], 1) == 0 &&
                    posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0) == 0;
    std::vector<char*> args, env;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> pares;
    for (const auto& [k, v] : ambiente) pares.push_back(k + "=" + v);
    for (auto& p : pares) env.push_back(p.data());
    env.push_back(nullptr);
    if (!iniciado || posix_spawn(&pid_, argv[0].c_str(), &acoes, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    if (acoesProntas) posix_spawn_file_actions_destroy(&acoes);
    close(entrada[0]);
    close(saida[1]);
    escrita_ = entrada[1];
    leitura_ = saida[0];
  }
  ~Filho() {
    if (escrita_ >= 0) close(escrita_);
    if (leitura_ >= 0) close(leitura_);
    if (pid_ > 0) {
      int st;
      waitpid(pid_, &st, 0);
    }
  }
  Filho(const Filho&) = delete;
  Filho& operator=(const Filho&) = delete;

  pid_t pid() const { return pid_; }
  bool escrever(std::string_view t) {
    while (!t.empty()) {
      ssize_t n = write(escrita_, t.data(), t.size());
      if (n <= 0) return false;
      t.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // The next line without its line feed; none when the output ended first.
  std::optional<std::string> lerLinha() {
    size_t olhado = 0;
    for (;;) {
      if (auto* nl = static_cast<const char*>(std::memchr(buf_.data() + olhado, '\n', buf_.size() - olhado))) {
        size_t pos = static_cast<size_t>(nl - buf_.data());
        std::string linha = buf_.substr(0, pos);
        buf_.erase(0, pos + 1);
        return linha;
      }
      olhado = buf_.size();
      size_t tinha = buf_.size();
      buf_.resize(tinha + (1 << 20));
      ssize_t n = read(leitura_, buf_.data() + tinha, 1 << 20);
      buf_.resize(tinha + static_cast<size_t>(n > 0 ? n : 0));
      if (n <= 0) return std::nullopt;
    }
  }

 private:
  pid_t pid_ = -1;
  int escrita_ = -1, leitura_ = -1;
  std::string buf_;
};

// The floor of a large answer, run as its own process: for each line read on
// standard input, one GET of `url` with a kept libcurl handle (the body held in
// memory, as any client holds it), then the bytes of `arquivo` written to
// standard output as one line.
int pisoGrande(const std::string& url, const std::string& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  std::string linhaPronta((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  linhaPronta += '\n';
  CURL* h = curl_easy_init();
  if (h == nullptr) return 1;
  std::string corpo;
  auto guardar = +[](char* p, size_t n, size_t m, void* u) {
    static_cast<std::string*>(u)->append(p, n * m);
    return n * m;
  };
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, guardar);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &corpo);
  char c;
  std::string pedido;
  while (read(0, &c, 1) == 1) {
    if (c != '\n') continue;
    corpo.reserve(size_t{8} << 20);  // as a client does from the announced length
    if (curl_easy_perform(h) != CURLE_OK) return 1;
    const char* p = linhaPronta.data();
    size_t resta = linhaPronta.size();
    while (resta > 0) {
      ssize_t n = write(1, p, resta);
      if (n <= 0) return 1;
      p += n;
      resta -= static_cast<size_t>(n);
    }
    // The body is dropped, as the server drops it after an answer.
    std::string().swap(corpo);
  }
  curl_easy_cleanup(h);
  return 0;
}

int respostaGrande(const std::string& bin, const std::string& eu, Forma forma, bool compacta) {
  constexpr int kN = 15;
  const std::string corpo = corpoGrande(size_t{8} << 20, forma);
  teste::ServidorHTTP srv;
  srv.roteiro([&corpo](const teste::Recebida&) { return teste::respostaJSON(200, corpo); });
  const std::string chamada =
      R"(,"method":"tools/call","params":{"name":"kivo_projects_get","arguments":{"projectId":"p1"}}})" "\n";
  auto ambiente = opcoes(srv.url(), {}).ambiente;
  if (compacta) ambiente["KIVO_RESPOSTA"] = "compacta";

  Filho kivo({bin}, ambiente);
  kivo.escrever(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})" "\n");
  if (kivo.pid() <= 0 || !kivo.lerLinha()) {
    std::fprintf(stderr, "resposta-grande: sem handshake\n");
    return 1;
  }
  // The first call, with the memory before and after; a ping answered means
  // the server is done with the call before the reading.
  long rssAntes = memoriaKiB(kivo.pid(), "VmRSS");
  auto t0 = Relogio::now();
  kivo.escrever(R"({"jsonrpc":"2.0","id":100)" + chamada);
  auto primeira = kivo.lerLinha();
  double tempoPrimeira = micros(Relogio::now() - t0);
  if (!primeira || primeira->find("isError") != std::string::npos || primeira->size() < corpo.size()) {
    std::fprintf(stderr, "resposta-grande: resposta inesperada (%zu bytes)\n", primeira ? primeira->size() : 0);
    return 1;
  }
  kivo.escrever(R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
  if (!kivo.lerLinha()) return 1;
  long hwmPrimeira = memoriaKiB(kivo.pid(), "VmHWM"), rssPrimeira = memoriaKiB(kivo.pid(), "VmRSS");

  teste::PastaTemporaria temporaria("kivo-medida");
  std::string arquivo = temporaria.caminho() + "/linha";
  {
    std::ofstream f(arquivo, std::ios::binary);
    f << *primeira;
  }
  Filho piso({eu, "--piso-grande", srv.url() + "/api/v1/projects/p1", arquivo}, teste::ambienteMinimo());
  piso.escrever("\n");  // the floor's first call loads libcurl and connects
  if (piso.pid() <= 0 || !piso.lerLinha()) {
    std::fprintf(stderr, "resposta-grande: o piso não respondeu\n");
    return 1;
  }

  // Interleaved, so both sides see the same load on the machine.
  std::vector<double> nossas, pisos, cpuNossa, cpuPiso;
  for (int i = 0; i < kN; ++i) {
    double c = cpuMicros(kivo.pid()), c0 = cpuMicros(piso.pid());
    auto a = Relogio::now();
    kivo.escrever(R"({"jsonrpc":"2.0","id":)" + std::to_string(101 + i) + chamada);
    auto r = kivo.lerLinha();
    nossas.push_back(micros(Relogio::now() - a));
    cpuNossa.push_back(cpuMicros(kivo.pid()) - c);
    if (!r || r->size() != primeira->size()) {
      std::fprintf(stderr, "resposta-grande: resposta de tamanho inesperado\n");
      return 1;
    }
    a = Relogio::now();
    piso.escrever("\n");
    auto q = piso.lerLinha();
    pisos.push_back(micros(Relogio::now() - a));
    cpuPiso.push_back(cpuMicros(piso.pid()) - c0);
    if (!q || q->size() != primeira->size()) {
      std::fprintf(stderr, "resposta-grande: o piso escreveu outro tamanho\n");
      return 1;
    }
  }
  kivo.escrever(R"({"jsonrpc":"2.0","id":99,"method":"ping"})" "\n");
  if (!kivo.lerLinha()) return 1;
  long hwm = memoriaKiB(kivo.pid(), "VmHWM"), rss = memoriaKiB(kivo.pid(), "VmRSS");
  double m = percentil(nossas, 0.5), m0 = percentil(pisos, 0.5);
  double c = percentil(cpuNossa, 0.5), c0 = percentil(cpuPiso, 0.5);
  std::printf("resposta grande (%s, %s: corpo de %.2f MiB, linha de %.2f MiB): primeira chamada %.1f ms; %d chamadas "
              "intercaladas: mediana %.1f ms, piso (GET libcurl + os mesmos bytes) mediana %.1f ms, razão %.2f; "
              "CPU do processo por chamada: mediana %.1f ms, piso %.1f ms, razão %.2f; "
              "VmRSS antes %.1f MiB, depois da primeira resposta %.1f MiB, depois de %d %.1f MiB; VmHWM na "
              "primeira %.1f MiB, ao fim %.1f MiB\n",
              nomeDaForma(forma), compacta ? "compacta" : "indentada", static_cast<double>(corpo.size()) / (1 << 20),
              static_cast<double>(primeira->size()) / (1 << 20),
              tempoPrimeira / 1000, kN, m / 1000, m0 / 1000, m / m0, c / 1000, c0 / 1000, c / c0,
              static_cast<double>(rssAntes) / 1024,
              static_cast<double>(rssPrimeira) / 1024, kN + 1, static_cast<double>(rss) / 1024,
              static_cast<double>(hwmPrimeira) / 1024, static_cast<double>(hwm) / 1024);
  return 0;
}

int sessao(const std::string& bin) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    std::fprintf(stderr, "sessao: sem barramento de sessão; rode sob scripts/com-chaveiro\n");
    return 1;
  }
  constexpr int kN = 200;
  teste::ServidorHTTP srv;
  srv.roteiro([](const teste::Recebida&) { return teste::respostaJSON(200, "{}"); });
  teste::PastaTemporaria temporaria("kivo-medida");
  const std::string& pasta = temporaria.caminho();
  if (pasta.empty()) return 1;
  std::string arquivo = pasta + "/kivo/sessao.json";
  kivo::Sessao s;
  s.Emissor = "https://idp.invalid";
  s.ClientID = "kivo-cli";
  s.AccessToken = "token-da-sessao";
  s.RefreshToken = "r";
  s.ExpiraEm = kivo::Instante::agora().mais(std::chrono::hours(24));
  if (kivo::NovoCofreCifrado(arquivo, std::make_shared<kivo::chaveiroSecretService>())->Guardar(s)) {
    std::fprintf(stderr, "sessao: o chaveiro não guardou a chave\n");
    return 1;
  }
  auto abrir = [&](bool comToken) {
    teste::OpcoesDeProcesso o = opcoes(srv.url(), {});
    for (const char* nome : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      if (const char* v = std::getenv(nome)) o.ambiente[nome] = v;
    }
    o.ambiente["XDG_CONFIG_HOME"] = pasta;
    if (!comToken) o.ambiente.erase("KIVO_TOKEN");
    return o;
  };
  double comToken = 0, comSessao = 0;
  for (bool t : {true, false}) {
    teste::Processo p(bin, abrir(t));
    p.escrever(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})" "\n");
    if (!p.lerLinha(milliseconds(10000))) return 1;
    auto tempos = chamadasCronometradas(p, kN, milliseconds(15000), "sessao");
    if (!tempos) return 1;
    (t ? comToken : comSessao) = percentil(*tempos, 0.5);
    p.fecharEntrada();
    p.esperar(milliseconds(5000));
  }
  // One lookup alone, as the vault runs it.
  std::vector<double> buscas;
  for (int i = 0; i < 20; ++i) {
    auto t0 = Relogio::now();
    auto r = kivo::chaveiroSecretService().Ler("sessao:" + arquivo);
    buscas.push_back(micros(Relogio::now() - t0));
    if (!r.ok()) return 1;
  }
  double busca = percentil(buscas, 0.5);
  // The whole vault read in this process: the lookup plus the file, the
  // decryption and the decoding.
  auto cofre = kivo::NovoCofreCifrado(arquivo, std::make_shared<kivo::chaveiroSecretService>());
  std::vector<double> leituras;
  for (int i = 0; i < 20; ++i) {
    auto t0 = Relogio::now();
    auto r = cofre->Ler();
    leituras.push_back(micros(Relogio::now() - t0));
    if (!r.ok()) return 1;
  }
  double leitura = percentil(leituras, 0.5);
  std::printf("sessão guardada (%d tools/call, cofre cifrado): mediana %.2f ms por chamada; com KIVO_TOKEN %.2f ms; "
              "diferença %.2f ms. Medidos à parte: um secret-tool lookup %.2f ms; a leitura inteira do cofre "
              "(lookup, arquivo, decifração, decodificação) %.2f ms, ou seja %.2f ms além do lookup\n",
              kN, comSessao / 1000, comToken / 1000, (comSessao - comToken) / 1000, busca / 1000, leitura / 1000,
              (leitura - busca) / 1000);
  return 0;
}

}  // namespace

// `n` tools/call sent together, each answered with the same 8 MiB body of
// API records: the peak while they are in hand, and the resident memory once
// they are all answered.
int respostasJuntas(const std::string& bin, int n) {
  const std::string corpo = corpoGrande(size_t{8} << 20, Forma::Registros);
  teste::ServidorHTTP srv;
  srv.roteiro([&corpo](const teste::Recebida&) { return teste::respostaJSON(200, corpo); });
  Filho kivo({bin}, opcoes(srv.url(), {}).ambiente);
  kivo.escrever(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})" "\n");
  if (kivo.pid() <= 0 || !kivo.lerLinha()) {
    std::fprintf(stderr, "respostas-juntas: sem handshake\n");
    return 1;
  }
  long rssAntes = memoriaKiB(kivo.pid(), "VmRSS");
  std::string lote;
  for (int i = 1; i <= n; ++i) {
    lote += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
            R"(,"method":"tools/call","params":{"name":"kivo_projects_get","arguments":{"projectId":"p1"}}})" "\n";
  }
  auto t0 = Relogio::now();
  kivo.escrever(lote);
  for (int i = 0; i < n; ++i) {
    auto l = kivo.lerLinha();
    if (!l || l->find("isError") != std::string::npos || l->size() < corpo.size()) {
      std::fprintf(stderr, "respostas-juntas: resposta inesperada\n");
      return 1;
    }
  }
  double ms = micros(Relogio::now() - t0) / 1000;
  kivo.escrever(R"({"jsonrpc":"2.0","id":99,"method":"ping"})" "\n");
  if (!kivo.lerLinha()) return 1;
  long hwm = memoriaKiB(kivo.pid(), "VmHWM"), rss = memoriaKiB(kivo.pid(), "VmRSS");
  std::printf("%d respostas de 8 MiB juntas: %.0f ms; VmHWM %.1f MiB; VmRSS antes %.1f MiB, depois %.1f MiB\n", n, ms,
              hwm / 1024.0, rssAntes / 1024.0, rss / 1024.0);
  return 0;
}

// The first tools/call of a process against the second: what loading
// libcurl still costs the first one.
int primeiraChamada(const std::string& bin) {
  teste::ServidorHTTP srv;
  srv.roteiro([](const teste::Recebida&) { return teste::respostaJSON(200, R"({"items":[]})"); });
  std::vector<double> primeiras, segundas;
  for (int rodada = 0; rodada < 15; ++rodada) {
    Filho kivo({bin}, opcoes(srv.url(), {}).ambiente);
    kivo.escrever(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})" "\n");
    if (kivo.pid() <= 0 || !kivo.lerLinha()) return 1;
    const std::string chamada =
        R"(,"method":"tools/call","params":{"name":"kivo_projects_list","arguments":{}}})" "\n";
    // As a host does: the first call comes a moment after the handshake.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 1; i <= 2; ++i) {
      auto t0 = Relogio::now();
      kivo.escrever(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + chamada);
      if (!kivo.lerLinha()) return 1;
      (i == 1 ? primeiras : segundas).push_back(micros(Relogio::now() - t0) / 1000);
    }
  }
  std::sort(primeiras.begin(), primeiras.end());
  std::sort(segundas.begin(), segundas.end());
  std::printf("primeira tools/call: mediana %.2f ms; segunda: mediana %.2f ms (15 processos)\n",
              primeiras[primeiras.size() / 2], segundas[segundas.size() / 2]);
  return 0;
}

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (argc == 4 && std::string(argv[1]) == "--piso-grande") return pisoGrande(argv[2], argv[3]);
  if (argc < 2) {
    std::fprintf(stderr, "uso: medir_processo KIVO_BIN [partida|eras|ida-e-volta|sessao|resposta-grande|respostas-juntas|primeira-chamada|tudo]\n");
    return 2;
  }
  std::string bin = argv[1], qual = argc > 2 ? argv[2] : "tudo";
  int r = 0;
  if (qual == "partida" || qual == "tudo") r |= partida(bin);
  if (qual == "eras" || qual == "tudo") r |= eras(bin);
  if (qual == "ida-e-volta" || qual == "tudo") r |= idaEVolta(bin);
  if (qual == "resposta-grande" || qual == "tudo") {
    for (Forma f : {Forma::Registros, Forma::Logs, Forma::Zeros, Forma::ObjetosVazios, Forma::VetoresVazios,
                    Forma::Membros}) {
      for (bool compacta : {false, true}) r |= respostaGrande(bin, argv[0], f, compacta);
    }
  }
  if (qual == "respostas-juntas" || qual == "tudo") r |= respostasJuntas(bin, 8);
  if (qual == "primeira-chamada" || qual == "tudo") r |= primeiraChamada(bin);
  if (qual == "sessao" || (qual == "tudo" && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr)) r |= sessao(bin);
  return r;
}
