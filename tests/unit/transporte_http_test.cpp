// The HTTP transport in process (so the sanitizers and ThreadSanitizer see
// its threads): many clients at once over kept-alive connections, each
// call with its caller's credential, then a drain that lets the calls in
// flight finish and returns.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comum/nucleo.h"
#include "comum/servidor_http.h"
#include "kivo/cliente.h"
#include "transporte/http.h"
#include "transporte/portador.h"

namespace {

using namespace std::chrono_literals;

TEST(TransporteHTTPEmProcesso, MuitosClientesAoMesmoTempoEDrenagem) {
  teste::ServidorHTTP api;
  // The fake API echoes the Authorization header it received into the body after 20 ms. This lets
  // each client check that its own credential, and no other client's, reached the API.
  api.roteiro([](const teste::Recebida& r) {
    return teste::Resposta{.status = 200,
                           .cabecalhos = {{"Content-Type", "application/json"}},
                           .corpo = R"({"quem":")" + r.cabecalho("Authorization") + R"("})",
                           .atraso = 20ms};
  });
  auto cliente = kivo::Client::New(api.url(), kivo::StaticToken(""), "org-1", std::chrono::nanoseconds{0}, nullptr,
                                   "teste");
  ASSERT_TRUE(cliente.ok());
  transporte::Metricas metricas;
  (*cliente)->observarStatus([&metricas](int s) { metricas.respostaDaAPI(s); });
  mcp::Config cfg;
  cfg.Cliente = *cliente;
  cfg.Organizacao = "org-1";
  teste::Nucleo n = teste::nucleo(cfg);
  ASSERT_TRUE(n);

  // The eventfd is the drain signal: writing to it (below) asks AtenderHTTP to stop. Being
  // non-blocking and close-on-exec keeps it from blocking a reader or leaking into child
  // processes.
  int despertador = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(despertador, 0);
  std::promise<int> porta;
  std::mutex mu;
  std::vector<std::string> log;  // guarded by mu
  transporte::OpcoesDeHTTP op;
  // Port 0 lets the kernel choose a free port; the real address only comes back through aoEscutar.
  op.endereco = *transporte::lerEnderecoDeEscuta("127.0.0.1:0");
  op.emVoo = 16;
  op.despertador = despertador;
  op.metricas = &metricas;
  op.admitir = transporte::admitirCredencialDeAplicacao(*cliente);
  op.aoEscutar = [&](const std::string& onde) { porta.set_value(std::stoi(onde.substr(onde.rfind(':') + 1))); };
  // registrar is called from the server's threads, so the log is appended under mu.
  op.registrar = [&](std::string_view linha) {
    std::lock_guard trava(mu);
    log.emplace_back(linha);
  };
  // AtenderHTTP runs on its own thread until the drain, and its return value is checked after the
  // drain.
  auto servindo = std::async(std::launch::async, [&] { return transporte::AtenderHTTP(*n, op); });
  auto f = porta.get_future();
  // A bounded wait makes a server that never starts listening fail the test instead of hanging it.
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  const int p = f.get();

  // 8 clients × 10 calls = 80 requests: even i sends tools/call, which reaches the fake API, and
  // odd i sends tools/list, 40 of each.
  constexpr int kClientes = 8, kPorCliente = 10;
  std::atomic<int> certos{0};
  std::vector<std::thread> clientes;
  for (int c = 0; c < kClientes; ++c) {
    clientes.emplace_back([&, c] {
      httplib::Client h("127.0.0.1", p);
      // With keep-alive, each client's ten calls share one connection, so credentials are checked
      // per call rather than per connection.
      h.set_keep_alive(true);
      h.set_read_timeout(10, 0);
      const std::string credencial = "kvapp_cliente" + std::to_string(c);
      for (int i = 0; i < kPorCliente; ++i) {
        std::string corpo = i % 2 == 0 ? R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kivo_projects_list","arguments":{}}})"
                                       : R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
        auto r = h.Post("/mcp", {{"Authorization", "Bearer " + credencial}}, corpo, "application/json");
        // A failed call is simply not counted; the total below catches it.
        if (!r || r->status != 200) continue;
        // A tools/call only counts if the API saw this client's own bearer, which shows that
        // credentials are not mixed between concurrent calls.
        if (i % 2 == 0 && r->body.find("Bearer " + credencial) == std::string::npos) continue;
        ++certos;
      }
    });
  }
  for (auto& t : clientes) t.join();
  EXPECT_EQ(certos.load(), kClientes * kPorCliente);

  // A call in flight when the drain begins is answered; then the server returns.
  auto emAndamento = std::async(std::launch::async, [&] {
    httplib::Client h("127.0.0.1", p);
    h.set_read_timeout(10, 0);
    auto r = h.Post("/mcp", {{"Authorization", "Bearer kvapp_ultimo"}},
                    R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"kivo_projects_list","arguments":{}}})",
                    "application/json");
    return r ? r->status : -1;
  });
  // antes = 80 / 2 = 40, the API requests made by the tools/call half; tools/list never reaches
  // the API.
  const size_t antes = static_cast<size_t>(kClientes * kPorCliente / 2);
  // Polling for the 41st API request means the last call has reached the API and is held by its 20
  // ms delay when the drain starts.
  for (auto fim = std::chrono::steady_clock::now() + 5s; api.quantas() == antes && std::chrono::steady_clock::now() < fim;) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(api.quantas(), antes + 1);
  uint64_t um = 1;
  // An eventfd write must be exactly 8 bytes; the value 1 is added to its counter and wakes the
  // server.
  ASSERT_EQ(::write(despertador, &um, sizeof um), static_cast<ssize_t>(sizeof um));
  // The call that was in flight when the drain began is still answered with 200.
  EXPECT_EQ(emAndamento.get(), 200);
  ASSERT_EQ(servindo.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(servindo.get());
  ::close(despertador);

  std::lock_guard trava(mu);
  // At least one log line per request of the 80.
  EXPECT_GE(log.size(), static_cast<size_t>(kClientes * kPorCliente));
  EXPECT_EQ(metricas.emVoo(), 0);
  // This checks the exact exposition line: 40 tools/list requests with the "ok" outcome.
  EXPECT_NE(metricas.texto().find(R"(kivo_mcp_pedidos_total{metodo="tools/list",desfecho="ok"} 40)"),
            std::string::npos)
      << metricas.texto();
}

// Watch calls with progress from several clients at once: each answer is an
// event stream whose progress comes from the call's thread to the
// connection's strand; one client leaves in the middle of its stream.
TEST(TransporteHTTPEmProcesso, ProgressoDeVariasChamadasAoMesmoTempo) {
  // The body is four SSE "status" events, ending in "live".
  std::string fluxo;
  for (const char* st : {"queued", "building", "deploying", "live"}) {
    fluxo += std::string("event: status\ndata: {\"status\":\"") + st + "\"}\n\n";
  }
  teste::ServidorHTTP api;
  // The stream is sent in pieces of a quarter of its size, with gotejar set to 260 ms, so progress
  // arrives while each call is still running.
  api.roteiro([&](const teste::Recebida&) {
    return teste::Resposta{.status = 200, .cabecalhos = {{"Content-Type", "text/event-stream"}}, .corpo = fluxo,
                           .gotejar = 260ms, .pedaco = fluxo.size() / 4};
  });
  auto cliente = kivo::Client::New(api.url(), kivo::StaticToken(""), "org-1", std::chrono::nanoseconds{0}, nullptr,
                                   "teste");
  ASSERT_TRUE(cliente.ok());
  transporte::Metricas metricas;
  mcp::Config cfg;
  cfg.Cliente = *cliente;
  cfg.Organizacao = "org-1";
  cfg.Acompanhar = true;
  teste::Nucleo n = teste::nucleo(cfg);
  ASSERT_TRUE(n);

  int despertador = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(despertador, 0);
  std::promise<int> porta;
  transporte::OpcoesDeHTTP op;
  op.endereco = *transporte::lerEnderecoDeEscuta("127.0.0.1:0");
  op.emVoo = 8;
  op.despertador = despertador;
  op.metricas = &metricas;
  op.admitir = transporte::admitirCredencialDeAplicacao(*cliente);
  op.aoEscutar = [&](const std::string& onde) { porta.set_value(std::stoi(onde.substr(onde.rfind(':') + 1))); };
  op.registrar = [](std::string_view) {};
  auto servindo = std::async(std::launch::async, [&] { return transporte::AtenderHTTP(*n, op); });
  auto f = porta.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  const int p = f.get();

  // The _meta.progressToken asks for progress notifications, and the Accept header lets the
  // transport answer with an event stream.
  const std::string corpo =
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"kivo_deployments_events_stream",)"
      R"("arguments":{"deploymentId":"d1"},"_meta":{"progressToken":"t"}}})";
  std::atomic<int> certos{0};
  std::vector<std::thread> clientes;
  for (int c = 0; c < 4; ++c) {
    clientes.emplace_back([&] {
      httplib::Client h("127.0.0.1", p);
      h.set_read_timeout(10, 0);
      auto r = h.Post("/mcp", {{"Authorization", "Bearer kvapp_x"}, {"Accept", "application/json, text/event-stream"}},
                      corpo, "application/json");
      // A full answer must contain both a progress notification and the final result. The result's
      // quotes appear escaped because that JSON sits inside a string.
      if (r && r->status == 200 && r->body.find("notifications/progress") != std::string::npos &&
          r->body.find(R"(\"fim\": \"concluído\")") != std::string::npos) {
        ++certos;
      }
    });
  }
  // One that leaves once its stream has begun.
  clientes.emplace_back([&] {
    httplib::Client h("127.0.0.1", p);
    h.set_read_timeout(10, 0);
    size_t recebidos = 0;
    httplib::Request pedido;
    pedido.method = "POST";
    pedido.path = "/mcp";
    pedido.headers = {{"Authorization", "Bearer kvapp_x"}, {"Accept", "application/json, text/event-stream"},
                      {"Content-Type", "application/json"}};
    pedido.body = corpo;
    // Returning false on the first chunk makes httplib stop reading, so this client drops the
    // connection in the middle of the stream.
    pedido.content_receiver = [&](const char*, size_t n, uint64_t, uint64_t) {
      recebidos += n;
      return false;
    };
    // The send is expected to fail because of the abort, so its result is ignored.
    static_cast<void>(h.send(pedido));
  });
  for (auto& t : clientes) t.join();
  // Only the four clients that read to the end count.
  EXPECT_EQ(certos.load(), 4);

  uint64_t um = 1;
  ASSERT_EQ(::write(despertador, &um, sizeof um), static_cast<ssize_t>(sizeof um));
  ASSERT_EQ(servindo.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(servindo.get());
  ::close(despertador);
  // The abandoned call must not stay counted in flight after the drain.
  EXPECT_EQ(metricas.emVoo(), 0);
}

}  // namespace
