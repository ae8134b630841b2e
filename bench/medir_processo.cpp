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
// Usage: medir_processo KIVO_BIN [partida|eras|ida-e-volta|sessao|tudo]
#include <curl/curl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "comum/arquivos.h"
#include "comum/processo.h"
#include "comum/servidor_http.h"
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

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: medir_processo KIVO_BIN [partida|eras|ida-e-volta|sessao|tudo]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string bin = argv[1], qual = argc > 2 ? argv[2] : "tudo";
  int r = 0;
  if (qual == "partida" || qual == "tudo") r |= partida(bin);
  if (qual == "eras" || qual == "tudo") r |= eras(bin);
  if (qual == "ida-e-volta" || qual == "tudo") r |= idaEVolta(bin);
  if (qual == "sessao" || (qual == "tudo" && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr)) r |= sessao(bin);
  return r;
}
