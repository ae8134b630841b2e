// Sequential GETs to a loopback server: the floor that libcurl itself sets
// (one easy handle in a loop) against a whole API call through Client::Do.
#define CPPHTTPLIB_OPENSSL_SUPPORT  // Debian's cpp-httplib is built with TLS
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <string>
#include <thread>

#include "kivo/cliente.h"

namespace {

// Serves /api/v1/bytes/N on a free loopback port, answering N bytes of 'x'. The port is bound
// before the listening thread starts, so url() is valid as soon as the constructor returns.
class Servidor {
 public:
  Servidor() {
    srv_.set_tcp_nodelay(true);
    // A high cap on requests per kept connection lets one connection carry every iteration of a
    // run.
    srv_.set_keep_alive_max_count(1'000'000);
    srv_.Get(R"(/api/v1/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // The captured digits give the body length, e.g. /api/v1/bytes/64 answers 64 bytes.
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/json");
    });
    porta_ = srv_.bind_to_any_port("127.0.0.1");
    laco_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Servidor() {
    // stop() must come first: it makes listen_after_bind return, without which join() would block
    // forever.
    srv_.stop();
    laco_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(porta_); }

 private:
  httplib::Server srv_;
  int porta_ = 0;
  std::thread laco_;
};

// libcurl write callback. Returning fewer bytes than given would make libcurl abort the transfer
// with a write error.
size_t guardar(char* dados, size_t tamanho, size_t n, void* destino) {
  static_cast<std::string*>(destino)->append(dados, tamanho * n);
  return tamanho * n;
}

// The floor: one easy handle reused across iterations, so libcurl keeps its connection to the
// server between requests.
void CurlEasyEmLaco(benchmark::State& estado) {
  Servidor srv;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  std::string url = srv.url() + "/api/v1/bytes/" + std::to_string(estado.range(0));
  std::string corpo;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, guardar);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &corpo);
  for (auto _ : estado) {
    // Cleared each time so the string holds only the latest body while keeping its capacity.
    corpo.clear();
    if (curl_easy_perform(h) != CURLE_OK) {
      estado.SkipWithError("curl_easy_perform falhou");
      break;
    }
    benchmark::DoNotOptimize(corpo.data());
  }
  curl_easy_cleanup(h);
  // Throughput counts only body bytes, e.g. 65,536 per iteration for the 64 << 10 case.
  estado.SetBytesProcessed(static_cast<int64_t>(estado.iterations()) * estado.range(0));
}

void ClientDo(benchmark::State& estado) {
  Servidor srv;
  // The base URL ends in /api/v1, so the relative path "/bytes/N" reaches the same route as the
  // libcurl loop.
  auto c = kivo::Client::New(srv.url() + "/api/v1", kivo::StaticToken("tok"), "org", {}, nullptr, "kivo-mcp");
  if (!c) {
    estado.SkipWithError(c.erro().mensagem().c_str());
    return;
  }
  std::string caminho = "/bytes/" + std::to_string(estado.range(0));
  base::Contexto ctx = base::Contexto::fundo();
  for (auto _ : estado) {
    // The route matches on the path alone, so the added query parameter does not change the
    // answer.
    auto r = (*c)->Do(ctx, "GET", caminho, nullptr, {kivo::WithQuery("q", "1")});
    if (!r) {
      estado.SkipWithError(r.erro().mensagem().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->data());
  }
  estado.SetBytesProcessed(static_cast<int64_t>(estado.iterations()) * estado.range(0));
}

// The layer between libcurl and Client::Do: a full URL and headers sent straight through
// ClienteHTTP.
void ClienteHTTPEnviar(benchmark::State& estado) {
  Servidor srv;
  kivo::ClienteHTTP http;
  kivo::RequisicaoHTTP req;
  req.metodo = "GET";
  req.url = srv.url() + "/api/v1/bytes/" + std::to_string(estado.range(0));
  req.cabecalhos = {{"Accept", "application/json"}};
  base::Contexto ctx = base::Contexto::fundo();
  // The body limit ignores its argument and returns kLimiteDeResposta for every call.
  auto limite = [](int) { return kivo::kLimiteDeResposta; };
  for (auto _ : estado) {
    auto r = http.enviar(ctx, req, limite);
    if (!r) {
      estado.SkipWithError(r.erro().mensagem().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->corpo.data());
  }
  estado.SetBytesProcessed(static_cast<int64_t>(estado.iterations()) * estado.range(0));
}

// Real time is used because the work happens in the server thread and on sockets, which the
// benchmark thread's CPU time would miss.
BENCHMARK(CurlEasyEmLaco)->Arg(64)->Arg(64 << 10)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(ClienteHTTPEnviar)->Arg(64)->Arg(64 << 10)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(ClientDo)->Arg(64)->Arg(64 << 10)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
