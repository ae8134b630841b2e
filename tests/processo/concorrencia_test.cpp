// Many calls at once through the built kivo-mcp, against slow APIs on
// loopback: calls overlap while everything else is answered at once, reading
// pauses when the calls in flight reach --chamadas, a notifications/cancelled
// closes the call's connection and leaves it unanswered, and a termination
// answers every call in flight before the process exits 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comum/processo.h"
#include "comum/servidor_http.h"

namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;
using teste::Processo;
using ::testing::HasSubstr;
using ::testing::Not;

std::string chamada(int id, const std::string& tool = "kivo_projects_list") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":{}}})" "\n";
}
std::string cancelar(int id) {
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(id) +
         R"(,"reason":"Esc"}})" "\n";
}
std::string ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" "\n"; }

// The id of an answer line ("id":N), or -1.
int idDe(const std::string& linha) {
  auto p = linha.find(R"("id":)");
  if (p == std::string::npos) return -1;
  return std::atoi(linha.c_str() + p + 5);
}

std::unique_ptr<Processo> iniciar(const std::string& api, std::vector<std::string> flags = {}) {
  teste::OpcoesDeProcesso o;
  o.ambiente = teste::ambienteMinimo();
  o.ambiente["KIVO_TOKEN"] = "token-de-teste";
  o.ambiente["KIVO_ORGANIZATION"] = "org-1";
  o.ambiente["KIVO_API_BASE_URL"] = api;
  o.ambiente["HOME"] = "/nonexistent";
  o.argumentos = std::move(flags);
  auto p = std::make_unique<Processo>(KIVO_BIN, o);
  EXPECT_TRUE(p->iniciado()) << p->falha();
  p->escrever(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})" "\n");
  EXPECT_TRUE(p->lerLinha(10s)) << p->erros();
  return p;
}

// An API that takes every request and never answers: it records when each
// connection was accepted and when the client closed it.
class APIMuda {
 public:
  APIMuda() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    laco_ = std::thread([this] { servir(); });
  }
  ~APIMuda() {
    parar_ = true;
    laco_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(porta_); }
  // Connections whose request has fully arrived.
  size_t comPedido() {
    std::lock_guard t(mu_);
    return static_cast<size_t>(std::count_if(conexoes_.begin(), conexoes_.end(), [](const Conexao& c) {
      return c.pedido.find("\r\n\r\n") != std::string::npos;
    }));
  }
  // When the client closed the connection that came `i`-th, if it has.
  std::optional<Relogio::time_point> fechada(size_t i) {
    std::lock_guard t(mu_);
    if (i >= conexoes_.size()) return std::nullopt;
    return conexoes_[i].fechada;
  }

 private:
  struct Conexao {
    int fd;
    std::string pedido;
    std::optional<Relogio::time_point> fechada;
  };
  void servir() {
    auto limite = Relogio::now() + 60s;  // bounded, whatever the test does
    while (!parar_ && Relogio::now() < limite) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      {
        std::lock_guard t(mu_);
        for (auto& c : conexoes_) fds.push_back({c.fechada ? -1 : c.fd, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 5) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard t(mu_);
        if (c >= 0) conexoes_.push_back({c, {}, {}});
      }
      std::lock_guard t(mu_);
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          conexoes_[i - 1].pedido.append(buf, static_cast<size_t>(n));
        } else {
          conexoes_[i - 1].fechada = Relogio::now();
        }
      }
    }
    std::lock_guard t(mu_);
    for (auto& c : conexoes_) close(c.fd);
  }

  int fd_ = -1;
  int porta_ = 0;
  std::atomic<bool> parar_{false};
  std::thread laco_;
  std::mutex mu_;  // guards conexoes_
  std::vector<Conexao> conexoes_;
};

// Eight calls to an API that takes 300 ms each, sent together with a
// tools/list and a ping behind them: the list and the ping are answered at
// once, and the calls together take about one API time, not eight.
TEST(Concorrencia, ChamadasAoMesmoTempoEOResto) {
  teste::ServidorHTTP api;
  api.roteiro([](const teste::Recebida&) {
    return teste::Resposta{.status = 200,
                           .cabecalhos = {{"Content-Type", "application/json"}},
                           .corpo = R"({"items":[]})",
                           .atraso = 300ms};
  });
  auto p = iniciar(api.url());
  std::string lote;
  for (int i = 1; i <= 8; ++i) lote += chamada(i);
  lote += R"({"jsonrpc":"2.0","id":100,"method":"tools/list"})" "\n" + ping(101);
  auto inicio = Relogio::now();
  p->escrever(lote);
  std::map<int, Relogio::duration> quando;
  for (int i = 0; i < 10; ++i) {
    auto l = p->lerLinha(10s);
    ASSERT_TRUE(l) << p->erros();
    quando[idDe(*l)] = Relogio::now() - inicio;
    if (idDe(*l) <= 8) {
      EXPECT_THAT(*l, Not(HasSubstr("isError"))) << *l;
    }
  }
  ASSERT_EQ(quando.size(), 10u);
  EXPECT_LT(quando[100], 250ms) << "tools/list esperou as chamadas";
  EXPECT_LT(quando[101], 250ms) << "ping esperou as chamadas";
  Relogio::duration primeira = quando[1], ultima = quando[1];
  for (int i = 1; i <= 8; ++i) {
    EXPECT_LT(quando[i], 1500ms) << "chamada " << i;
    primeira = std::min(primeira, quando[i]);
    ultima = std::max(ultima, quando[i]);
  }
  std::printf("8 chamadas de 300 ms juntas: a primeira em %.0f ms, a última %.0f ms depois dela; tools/list em %.1f ms\n",
              std::chrono::duration<double, std::milli>(primeira).count(),
              std::chrono::duration<double, std::milli>(ultima - primeira).count(),
              std::chrono::duration<double, std::milli>(quando[100]).count());
  EXPECT_EQ(api.quantas(), 8u);
  p->fecharEntrada();
  auto fim = p->esperar(5s);
  ASSERT_TRUE(fim);
  EXPECT_EQ(fim->codigo, 0) << p->erros();
}

// With --chamadas 2 and two calls in flight, a third call and a ping wait in
// the pipe: nothing more is read until one of the two ends.
TEST(Concorrencia, LeituraPausaNoLimite) {
  teste::ServidorHTTP api;
  api.roteiro([](const teste::Recebida&) {
    return teste::Resposta{.status = 200,
                           .cabecalhos = {{"Content-Type", "application/json"}},
                           .corpo = "{}",
                           .atraso = 600ms};
  });
  auto p = iniciar(api.url(), {"--chamadas", "2"});
  auto inicio = Relogio::now();
  p->escrever(chamada(1) + chamada(2) + chamada(3) + ping(4));
  std::vector<int> ordem;
  std::map<int, Relogio::duration> quando;
  for (int i = 0; i < 4; ++i) {
    auto l = p->lerLinha(10s);
    ASSERT_TRUE(l) << p->erros();
    ordem.push_back(idDe(*l));
    quando[idDe(*l)] = Relogio::now() - inicio;
  }
  EXPECT_GE(quando[4], 500ms) << "o ping foi lido com duas chamadas em curso";
  EXPECT_GE(quando[3], 1100ms);
  EXPECT_EQ(ordem[3], 3);
}

// A cancel of a call in flight: its connection to the API is closed at once,
// no answer is ever written for it, and the next requests are served. A
// cancel of an unknown or finished id changes nothing.
TEST(Concorrencia, CancelamentoFechaAConexaoENaoResponde) {
  APIMuda api;
  auto p = iniciar(api.url());
  std::vector<double> ms;
  for (int tentativa = 0; tentativa < 20; ++tentativa) {
    const int id = 10 + tentativa;
    p->escrever(chamada(id));
    for (int i = 0; i < 500 && api.comPedido() < static_cast<size_t>(tentativa + 1); ++i) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(api.comPedido(), static_cast<size_t>(tentativa + 1));
    auto antes = Relogio::now();
    p->escrever(cancelar(999) + cancelar(id) + ping(id + 100));
    EXPECT_EQ(p->lerLinha(5s).value_or("<nada>"),
              R"({"jsonrpc":"2.0","id":)" + std::to_string(id + 100) + R"(,"result":{}})");
    std::optional<Relogio::time_point> fechada;
    for (int i = 0; i < 500 && !(fechada = api.fechada(static_cast<size_t>(tentativa))); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(fechada) << "a conexão da chamada cancelada ficou aberta";
    ms.push_back(std::chrono::duration<double, std::milli>(*fechada - antes).count());
    EXPECT_LT(*fechada - antes, 50ms);
  }
  // Nothing for the cancelled calls, even after a while.
  p->escrever(ping(1));
  EXPECT_EQ(p->lerLinha(5s).value_or("<nada>"), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  p->fecharEntrada();
  auto fim = p->esperar(5s);
  ASSERT_TRUE(fim);
  EXPECT_EQ(fim->codigo, 0) << p->erros();
  EXPECT_EQ(p->saida(), "");
  std::sort(ms.begin(), ms.end());
  std::printf("cancelamento → conexão fechada: mediana %.1f ms, máximo %.1f ms\n", ms[ms.size() / 2], ms.back());
}

// A termination with calls in flight: each is answered as cancelled, then the
// process exits 0; SIGHUP (the host or terminal gone) does as SIGTERM does.
TEST(Concorrencia, SinalComChamadasEmCurso) {
  for (int sinal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sinal));
    APIMuda api;
    auto p = iniciar(api.url());
    p->escrever(chamada(1) + chamada(2) + chamada(3));
    for (int i = 0; i < 500 && api.comPedido() < 3; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(api.comPedido(), 3u);
    auto inicio = Relogio::now();
    p->sinalizar(sinal);
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i) {
      auto l = p->lerLinha(5s);
      ASSERT_TRUE(l) << p->erros();
      EXPECT_THAT(*l, HasSubstr("context canceled"));
      ids.push_back(idDe(*l));
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    auto fim = p->esperar(5s);
    ASSERT_TRUE(fim);
    EXPECT_LT(Relogio::now() - inicio, 1s);
    EXPECT_TRUE(fim->saiu()) << "morto pelo sinal " << fim->sinal;
    EXPECT_EQ(fim->codigo, 0) << p->erros();
  }
}

// The flag and its variable.
TEST(Concorrencia, ValoresDeChamadas) {
  struct Caso {
    std::vector<std::string> args;
    std::string variavel;
    int status;
    std::string erro;
  } casos[] = {
      {{"--chamadas", "0"}, "", 2, "valor inválido \"0\" para -chamadas; aceito: um inteiro de 1 a 64\n"},
      {{"--chamadas=65"}, "", 2, "valor inválido \"65\" para -chamadas; aceito: um inteiro de 1 a 64\n"},
      {{"--chamadas", "x"}, "", 2, "valor inválido \"x\" para -chamadas; aceito: um inteiro de 1 a 64\n"},
      {{}, "muitas", 1, "kivo-mcp: KIVO_CHAMADAS: valor inválido \"muitas\"; aceito: um inteiro de 1 a 64\n"},
      {{"--chamadas", "3"}, "muitas", 0, ""},
      {{}, "16", 0, ""},
  };
  for (const auto& c : casos) {
    auto amb = teste::ambienteMinimo();
    amb["KIVO_TOKEN"] = "t";
    amb["KIVO_ORGANIZATION"] = "org-1";
    amb["KIVO_API_BASE_URL"] = "http://127.0.0.1:9";
    amb["HOME"] = "/nonexistent";
    if (!c.variavel.empty()) amb["KIVO_CHAMADAS"] = c.variavel;
    auto r = teste::rodarAteOFim(KIVO_BIN, c.args, amb, ping(1));
    EXPECT_EQ(r.status(), c.status) << r.erros;
    if (c.status == 0) {
      EXPECT_EQ(r.saida, R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n");
    } else {
      EXPECT_THAT(r.erros, ::testing::StartsWith(c.erro));
    }
  }
}

}  // namespace
