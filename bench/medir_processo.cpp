// Whole-process measurements of kivo-mcp, as a host sees them:
//   partida   — from process start to the `initialize` answer and to the full
//               tools/list (118 tools), and the peak RSS after it;
//   ida-e-volta — 1,000 sequential tools/call against a loopback platform that
//               answers at once, beside a plain libcurl loop fetching the same
//               URL (the floor), and the TCP connections the server opened.
// Usage: medir_processo KIVO_BIN [partida|ida-e-volta|tudo]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "comum/processo.h"
#include "comum/servidor_http.h"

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

long picoDeMemoriaKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  while (std::getline(f, linha)) {
    if (linha.rfind("VmHWM:", 0) == 0) return std::stol(linha.substr(6));
  }
  return -1;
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

size_t descartar(char*, size_t n, size_t m, void*) { return n * m; }

int idaEVolta(const std::string& bin) {
  constexpr int kN = 1000;
  teste::ServidorHTTP srv;
  srv.roteiro([](const teste::Recebida&) {
    return teste::Resposta{.status = 200,
                           .cabecalhos = {{"Content-Type", "application/json"}},
                           .corpo = R"({"id":"p1","name":"loja","region":"sa-east-1","services":3})"};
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
  std::vector<double> nossas;
  for (int i = 0; i < kN; ++i) {
    std::string linha = R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
                        R"(,"method":"tools/call","params":{"name":"kivo_projects_get","arguments":{"projectId":"p1"}}})"
                        "\n";
    auto t0 = Relogio::now();
    p.escrever(linha);
    auto r = p.lerLinha(milliseconds(5000));
    nossas.push_back(micros(Relogio::now() - t0));
    if (!r || r->find("isError") != std::string::npos) {
      std::fprintf(stderr, "ida-e-volta: resposta inesperada: %s\n", r ? r->c_str() : "(nada)");
      return 1;
    }
  }
  p.fecharEntrada();
  p.esperar(milliseconds(5000));
  double m = percentil(nossas, 0.5), m0 = percentil(piso, 0.5);
  std::printf("ida e volta (%d tools/call): mediana %.1f µs, p99 %.1f µs; piso libcurl: mediana %.1f µs, p99 %.1f µs; "
              "sobrecarga mediana %.1f µs; conexões TCP do servidor: %zu\n",
              kN, m, percentil(nossas, 0.99), m0, percentil(piso, 0.99), m - m0, srv.conexoes() - conexoesAntes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: medir_processo KIVO_BIN [partida|ida-e-volta|tudo]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string bin = argv[1], qual = argc > 2 ? argv[2] : "tudo";
  int r = 0;
  if (qual == "partida" || qual == "tudo") r |= partida(bin);
  if (qual == "ida-e-volta" || qual == "tudo") r |= idaEVolta(bin);
  return r;
}
