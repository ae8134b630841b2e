#include "kivo/http.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <thread>

#include "comum/servidor_cru.h"
#include "comum/servidor_http.h"
#include "kivo/curl_dinamica.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

const std::function<size_t(int)> kSemLimite = [](int) { return size_t{64} << 20; };

RequisicaoHTTP get(std::string url) {
  RequisicaoHTTP r;
  r.metodo = "GET";
  r.url = std::move(url);
  return r;
}

// Sets an environment variable for one test and puts the old value back.
class Ambiente {
 public:
  Ambiente(const char* nome, const std::string& valor) : nome_(nome) {
    if (const char* v = std::getenv(nome)) antigo_ = v;
    ::setenv(nome, valor.c_str(), 1);
  }
  ~Ambiente() {
    if (antigo_) {
      ::setenv(nome_, antigo_->c_str(), 1);
    } else {
      ::unsetenv(nome_);
    }
  }

 private:
  const char* nome_;
  std::optional<std::string> antigo_;
};

TEST(ClienteHTTP, EnviaOPedidoComoFoiMontado) {
  teste::ServidorHTTP srv;
  srv.responder({.status = 201, .cabecalhos = {{"X-Request-Id", "r1"}, {"Content-Type", "application/json"}},
                 .corpo = R"({"ok":true})"});
  ClienteHTTP http;
  RequisicaoHTTP req;
  req.metodo = "PATCH";
  // Escapes and dot segments go out exactly as written.
  req.url = srv.url() + "/api/v1/a%2Fb%20c/./x/../y?b=2&a=1";
  req.cabecalhos = {{"X-Um", "1"}, {"X-Dois", "a"}, {"X-Dois", "b"}, {"Authorization", "Bearer t"}};
  req.corpo = std::string(2 << 20, 'z');  // large enough for libcurl to want "Expect"
  auto r = http.enviar(base::Contexto::fundo(), req, kSemLimite);
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->corpo, R"({"ok":true})");
  EXPECT_EQ(r->cabecalho("x-request-id"), "r1");
  EXPECT_EQ(r->cabecalho("X-REQUEST-ID"), "r1");
  EXPECT_EQ(r->cabecalho("ausente"), "");
  for (const auto& cabecalho : r->cabecalhos) {
    std::string minusculo = cabecalho.first;
    for (char& c : minusculo) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(cabecalho.first, minusculo);
  }
  EXPECT_FALSE(r->erroDeLeitura);

  auto rec = srv.ultima();
  EXPECT_EQ(rec.metodo, "PATCH");
  EXPECT_EQ(rec.alvo, "/api/v1/a%2Fb%20c/./x/../y?b=2&a=1");
  EXPECT_EQ(rec.caminhoDecodificado, "/api/v1/a/b c/./x/../y");
  EXPECT_EQ(rec.cabecalho("X-Um"), "1");
  EXPECT_EQ(rec.valores("X-Dois"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rec.corpo.size(), size_t{2} << 20);
  EXPECT_EQ(rec.cabecalho("Content-Length"), std::to_string(2 << 20));
  // Nothing of libcurl's own making beyond the transport.
  EXPECT_FALSE(rec.tem("Expect"));
  EXPECT_FALSE(rec.tem("Accept"));
  EXPECT_FALSE(rec.tem("Content-Type"));
  EXPECT_FALSE(rec.tem("User-Agent"));
}

TEST(ClienteHTTP, MetodosSemCorpo) {
  teste::ServidorHTTP srv;
  srv.roteiro([](const teste::Recebida&) { return teste::Resposta{.status = 200, .corpo = "x"}; });
  ClienteHTTP http;
  for (const char* metodo : {"GET", "DELETE", "POST", "PUT"}) {
    SCOPED_TRACE(metodo);
    RequisicaoHTTP req = get(srv.url() + "/m");
    req.metodo = metodo;
    auto r = http.enviar(base::Contexto::fundo(), req, kSemLimite);
    ASSERT_TRUE(r.ok()) << r.erro().mensagem();
    auto rec = srv.ultima();
    EXPECT_EQ(rec.metodo, metodo);
    EXPECT_EQ(rec.corpo, "");
    EXPECT_FALSE(rec.tem("Content-Type"));
    // POST and PUT say their empty length, as browsers and Go do.
    bool comTamanho = std::string(metodo) == "POST" || std::string(metodo) == "PUT";
    EXPECT_EQ(rec.cabecalho("Content-Length"), comTamanho ? "0" : "");
  }
}

TEST(ClienteHTTP, LimiteDoCorpoPorStatus) {
  teste::ServidorHTTP srv;
  const std::string grande(300'000, 'g');
  srv.roteiro([&](const teste::Recebida& r) {
    return teste::Resposta{.status = r.caminho == "/erro" ? 500 : 200, .corpo = grande};
  });
  ClienteHTTP http;
  auto limite = [](int status) -> size_t { return status == 200 ? 1000 : 100'000; };
  struct Caso {
    const char* caminho;
    size_t tamanho;
  } casos[] = {{"/ok", 1000}, {"/erro", 100'000}, {"/ok", 1000}};
  for (const auto& c : casos) {
    auto r = http.enviar(base::Contexto::fundo(), get(srv.url() + c.caminho), limite);
    ASSERT_TRUE(r.ok()) << r.erro().mensagem();
    EXPECT_EQ(r->corpo, grande.substr(0, c.tamanho));
    EXPECT_FALSE(r->erroDeLeitura) << r->erroDeLeitura.mensagem();
  }
  // A body of exactly the limit is read whole.
  auto exato = http.enviar(base::Contexto::fundo(), get(srv.url() + "/ok"), [&](int) { return grande.size(); });
  ASSERT_TRUE(exato.ok());
  EXPECT_EQ(exato->corpo, grande);
}

TEST(ClienteHTTP, UmaConexaoParaVariasTrocas) {
  teste::ServidorHTTP srv;
  srv.roteiro([](const teste::Recebida&) { return teste::Resposta{.status = 200, .corpo = "ok"}; });
  ClienteHTTP http;
  for (int i = 0; i < 20; ++i) {
    auto r = http.enviar(base::Contexto::fundo(), get(srv.url() + "/p"), kSemLimite);
    ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  }
  EXPECT_EQ(srv.quantas(), 20u);
  EXPECT_EQ(srv.conexoes(), 1u);
}

TEST(ClienteHTTP, SegueRedirecionamentos) {
  teste::ServidorHTTP srv;
  srv.roteiro([](const teste::Recebida& r) {
    if (r.caminho == "/velho") return teste::Resposta{.status = 302, .cabecalhos = {{"Location", "/novo"}}};
    return teste::Resposta{.status = 200, .cabecalhos = {{"X-Final", "sim"}}, .corpo = "chegou"};
  });
  ClienteHTTP http;
  auto r = http.enviar(base::Contexto::fundo(), get(srv.url() + "/velho"), kSemLimite);
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->corpo, "chegou");
  EXPECT_EQ(r->cabecalho("x-final"), "sim");
  EXPECT_EQ(r->cabecalho("location"), "");  // only the final answer's headers
  auto rec = srv.recebidas();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[1].caminho, "/novo");

  // A loop ends with an error, not forever.
  teste::ServidorHTTP laco;
  laco.roteiro([](const teste::Recebida&) { return teste::Resposta{.status = 302, .cabecalhos = {{"Location", "/"}}}; });
  auto l = http.enviar(base::Contexto::fundo(), get(laco.url() + "/"), kSemLimite);
  EXPECT_FALSE(l.ok());
  EXPECT_LE(laco.quantas(), 11u);
}

// A redirect never changes what a write does: 301, 302 and 303 turn every
// method but GET and HEAD into a GET without a body (and without the headers
// that describe one); 307 and 308 keep method and body.
TEST(ClienteHTTP, RedirecionamentoPorStatusEMetodo) {
  teste::ServidorHTTP srv;
  srv.roteiro([](const teste::Recebida& r) {
    if (r.caminho.rfind("/de/", 0) == 0) {
      return teste::Resposta{.status = std::stoi(r.caminho.substr(4)),
                             .cabecalhos = {{"Location", "/alvo"}},
                             .corpo = "redirecionando"};
    }
    return teste::Resposta{.status = 200, .corpo = "chegou"};
  });
  ClienteHTTP http;
  for (int status : {301, 302, 303, 307, 308}) {
    for (std::string metodo : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
      SCOPED_TRACE(std::to_string(status) + " " + metodo);
      bool mantem = status == 307 || status == 308;
      RequisicaoHTTP req = get(srv.url() + "/de/" + std::to_string(status));
      req.metodo = metodo;
      req.cabecalhos = {{"Content-Type", "application/json"}, {"Content-Language", "pt"}, {"X-Outro", "1"}};
      if (metodo != "GET") req.corpo = R"({"x":1})";
      auto r = http.enviar(base::Contexto::fundo(), req, kSemLimite);
      ASSERT_TRUE(r.ok()) << r.erro().mensagem();
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->corpo, "chegou");
      auto rec = srv.recebidas();
      ASSERT_GE(rec.size(), 2u);
      const auto& primeira = rec[rec.size() - 2];
      const auto& alvo = rec.back();
      EXPECT_EQ(primeira.metodo, metodo);
      EXPECT_EQ(alvo.caminho, "/alvo");
      EXPECT_EQ(alvo.metodo, mantem ? metodo : "GET");
      EXPECT_EQ(alvo.corpo, mantem && metodo != "GET" ? R"({"x":1})" : "");
      EXPECT_EQ(alvo.tem("Content-Type"), mantem);
      EXPECT_EQ(alvo.tem("Content-Language"), mantem);
      EXPECT_EQ(alvo.cabecalho("X-Outro"), "1");
      if (!mantem) {
        EXPECT_FALSE(alvo.tem("Content-Length") && alvo.cabecalho("Content-Length") != "0");
      }
    }
  }
  // HEAD stays HEAD.
  RequisicaoHTTP head = get(srv.url() + "/de/303");
  head.metodo = "HEAD";
  ASSERT_TRUE(http.enviar(base::Contexto::fundo(), head, kSemLimite).ok());
  EXPECT_EQ(srv.ultima().metodo, "HEAD");
  EXPECT_EQ(srv.ultima().caminho, "/alvo");
}

// The limits that held when libcurl followed redirects itself still hold:
// ten at most, http and https only, credentials only to the first origin,
// and now never from https down to http.
TEST(ClienteHTTP, RedirecionamentosRecusados) {
  teste::ServidorHTTP srv;
  const std::string outroHost = "http://localhost:" + std::to_string(srv.porta());
  const std::string voltar = srv.url();
  srv.roteiro([&](const teste::Recebida& r) {
    if (r.caminho == "/ftp") return teste::Resposta{.status = 302, .cabecalhos = {{"Location", "ftp://127.0.0.1/x"}}};
    if (r.caminho == "/outro") return teste::Resposta{.status = 307, .cabecalhos = {{"Location", outroHost + "/volta"}}};
    if (r.caminho == "/volta") return teste::Resposta{.status = 308, .cabecalhos = {{"Location", voltar + "/fim"}}};
    if (r.caminho == "/vazio") return teste::Resposta{.status = 302, .cabecalhos = {{"Location", ""}}, .corpo = "v"};
    if (r.caminho == "/trezentos") return teste::Resposta{.status = 300, .cabecalhos = {{"Location", "/fim"}}};
    return teste::Resposta{.status = 200, .corpo = "fim"};
  });
  ClienteHTTP http;
  auto ftp = http.enviar(base::Contexto::fundo(), get(srv.url() + "/ftp"), kSemLimite);
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(ftp.erro().mensagem(),
            "Get \"" + srv.url() + "/ftp\": Protocol \"ftp\" not supported or disabled in libcurl");

  // Authorization, Cookie and the organization stay with the first origin;
  // the rest go along.
  RequisicaoHTTP req = get(srv.url() + "/outro");
  req.cabecalhos = {{"Authorization", "Bearer t"}, {"Cookie", "c=1"}, {"X-Kivo-Organization", "o"}, {"X-Outro", "1"}};
  auto outro = http.enviar(base::Contexto::fundo(), req, kSemLimite);
  ASSERT_TRUE(outro.ok()) << outro.erro().mensagem();
  auto rec = srv.recebidas();
  ASSERT_GE(rec.size(), 3u);
  const auto& noOutro = rec[rec.size() - 2];
  EXPECT_EQ(noOutro.caminho, "/volta");
  EXPECT_FALSE(noOutro.tem("Authorization"));
  EXPECT_FALSE(noOutro.tem("Cookie"));
  EXPECT_FALSE(noOutro.tem("X-Kivo-Organization"));
  EXPECT_EQ(noOutro.cabecalho("X-Outro"), "1");
  // back at the first origin
  EXPECT_EQ(rec.back().cabecalho("Authorization"), "Bearer t");
  EXPECT_EQ(rec.back().cabecalho("X-Kivo-Organization"), "o");

  // A 3xx without a Location, or one of the statuses that are not redirects,
  // is the answer.
  auto vazio = http.enviar(base::Contexto::fundo(), get(srv.url() + "/vazio"), kSemLimite);
  ASSERT_TRUE(vazio.ok()) << vazio.erro().mensagem();
  EXPECT_EQ(vazio->status, 302);
  EXPECT_EQ(vazio->corpo, "v");
  auto trezentos = http.enviar(base::Contexto::fundo(), get(srv.url() + "/trezentos"), kSemLimite);
  ASSERT_TRUE(trezentos.ok()) << trezentos.erro().mensagem();
  EXPECT_EQ(trezentos->status, 300);

  // A redirect's body is never the answer's, however large.
  teste::ServidorHTTP grande;
  grande.roteiro([](const teste::Recebida& r) {
    if (r.caminho == "/fim") return teste::Resposta{.status = 200, .corpo = "fim"};
    return teste::Resposta{.status = 302, .cabecalhos = {{"Location", "/fim"}}, .corpo = std::string(1 << 20, 'r')};
  });
  auto g = http.enviar(base::Contexto::fundo(), get(grande.url() + "/x"), kSemLimite);
  ASSERT_TRUE(g.ok()) << g.erro().mensagem();
  EXPECT_EQ(g->corpo, "fim");
}

// A write that a redirect would take to another origin ends there, by every
// status, even a 303 that would make it a GET: nothing reaches the other
// origin. The error names the first address and the refused one.
TEST(ClienteHTTP, EscritaNaoSaiDaOrigem) {
  teste::ServidorHTTP outro;
  teste::ServidorHTTP srv;
  const std::string destino = outro.url();
  srv.roteiro([&destino](const teste::Recebida& r) {
    return teste::Resposta{.status = std::stoi(r.caminho.substr(1)), .cabecalhos = {{"Location", destino + "/alvo"}}};
  });
  ClienteHTTP http;
  for (int status : {301, 302, 303, 307, 308}) {
    for (std::string metodo : {"POST", "PUT", "PATCH", "DELETE"}) {
      SCOPED_TRACE(std::to_string(status) + " " + metodo);
      RequisicaoHTTP req = get(srv.url() + "/" + std::to_string(status));
      req.metodo = metodo;
      req.corpo = R"({"valor":"segredo"})";
      auto r = http.enviar(base::Contexto::fundo(), req, kSemLimite);
      ASSERT_FALSE(r.ok());
      std::string operacao = metodo.substr(0, 1);
      for (char ch : metodo.substr(1)) operacao += static_cast<char>(ch - 'A' + 'a');
      EXPECT_EQ(r.erro().mensagem(), operacao + " \"" + req.url + "\": redirecionamento de " + metodo +
                                         " para outra origem recusado: \"" + destino + "/alvo\"");
    }
  }
  EXPECT_EQ(outro.quantas(), 0u);
  EXPECT_EQ(srv.quantas(), 20u);
}

// A body whose length the answer misstates is no whole answer: a length that
// is no number (libcurl reads past one too large for it to the connection's
// end and calls it a success; letters it refuses itself), or one that the
// bytes received belie. The body read so far stays.
TEST(ClienteHTTP, TamanhoDoCorpoMalAnunciado) {
  struct Caso {
    std::string nome;
    std::string resposta;  // on the wire, then the connection closes
    std::string corpo;     // what was read
    std::string erro;      // the read error after the address; "" for a whole answer, "-" for no answer
  } casos[] = {
      {"número grande demais", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n{\"a\":1}",
       "{\"a\":1}", "Content-Length inválido: \"99999999999999999999\""},
      {"2^64", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n{\"a\":1}", "{\"a\":1}",
       "Content-Length inválido: \"18446744073709551616\""},
      {"lista", "HTTP/1.1 200 OK\r\nContent-Length: 7, 7\r\n\r\n{\"a\":1}", "{\"a\":1}",
       "Content-Length inválido: \"7, 7\""},
      {"letras", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n{\"a\":1}", "", "-"},
      {"negativo", "HTTP/1.1 200 OK\r\nContent-Length: -7\r\n\r\n{\"a\":1}", "", "-"},
      {"mais bytes do que anuncia", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"a\":1}", "{\"a\":1}",
       "transfer closed with 993 bytes remaining to read"},
      {"o tamanho certo", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}", "{\"a\":1}", ""},
      {"sem tamanho, até o fim da conexão", "HTTP/1.1 200 OK\r\n\r\n{\"a\":1}", "{\"a\":1}", ""},
      {"em pedaços, o tamanho ignorado",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n",
       "{\"a\":1}", ""},
      {"204 com tamanho", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ServidorCru srv({c.resposta});
    ClienteHTTP http;
    RequisicaoHTTP req = get(srv.url() + "/x");
    auto r = http.enviar(base::Contexto::fundo(), req, kSemLimite);
    if (c.erro == "-") {
      EXPECT_FALSE(r.ok());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.erro().mensagem();
    EXPECT_EQ(r->corpo, c.corpo);
    if (c.erro.empty()) {
      EXPECT_FALSE(r->erroDeLeitura) << r->erroDeLeitura.mensagem();
    } else {
      EXPECT_EQ(r->erroDeLeitura.mensagem(), "Get \"" + req.url + "\": " + c.erro);
    }
  }
  // A HEAD's length is that of the body a GET would have.
  teste::ServidorCru srv({"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"});
  ClienteHTTP http;
  RequisicaoHTTP head = get(srv.url() + "/x");
  head.metodo = "HEAD";
  auto r = http.enviar(base::Contexto::fundo(), head, kSemLimite);
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  EXPECT_FALSE(r->erroDeLeitura) << r->erroDeLeitura.mensagem();
}

// The pure rule, for what libcurl never lets through to it.
TEST(RecusaDoTamanhoDoCorpo, NumeroInteiroIgualAoQueVeio) {
  struct Caso {
    int status;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    std::string corpo;
    const char* recusa;  // null: whole
  } casos[] = {
      {200, {{"content-length", "3"}}, "abc", nullptr},
      {200, {}, "abc", nullptr},
      {200, {{"content-length", "0"}}, "", nullptr},
      {200, {{"content-length", "4"}}, "abc", "o corpo teve 3 bytes, não os 4 do Content-Length"},
      {200, {{"content-length", "2"}}, "abc", "o corpo teve 3 bytes, não os 2 do Content-Length"},
      {200, {{"content-length", "3"}, {"content-length", "4"}}, "abc", "o corpo teve 3 bytes, não os 4 do Content-Length"},
      {200, {{"content-length", ""}}, "abc", "Content-Length inválido: \"\""},
      {200, {{"content-length", "+3"}}, "abc", "Content-Length inválido: \"+3\""},
      {200, {{"content-length", "-3"}}, "abc", "Content-Length inválido: \"-3\""},
      {200, {{"content-length", "3, 3"}}, "abc", "Content-Length inválido: \"3, 3\""},
      {200, {{"content-length", "0x3"}}, "abc", "Content-Length inválido: \"0x3\""},
      {200, {{"content-length", "18446744073709551615"}}, "abc",
       "o corpo teve 3 bytes, não os 18446744073709551615 do Content-Length"},
      {200, {{"content-length", "18446744073709551616"}}, "abc", "Content-Length inválido: \"18446744073709551616\""},
      {200, {{"transfer-encoding", "chunked"}, {"content-length", "x"}}, "abc", nullptr},
      {204, {{"content-length", "9"}}, "", nullptr},
      {304, {{"content-length", "9"}}, "", nullptr},
      {404, {{"content-length", "9"}}, "abc", "o corpo teve 3 bytes, não os 9 do Content-Length"},
  };
  for (const auto& c : casos) {
    RespostaHTTP r;
    r.status = c.status;
    r.cabecalhos = c.cabecalhos;
    r.corpo = c.corpo;
    base::Erro e = recusaDoTamanhoDoCorpo(r);
    SCOPED_TRACE(std::to_string(c.status) + " " + (c.cabecalhos.empty() ? "" : c.cabecalhos.back().second));
    if (c.recusa == nullptr) {
      EXPECT_FALSE(e) << e.mensagem();
    } else {
      EXPECT_EQ(e.mensagem(), c.recusa);
    }
  }
}

TEST(ClienteHTTP, ConexaoRecusada) {
  ClienteHTTP http;
  RequisicaoHTTP req = get("http://127.0.0.1:" + std::to_string(teste::portaFechada()) + "/x");
  req.cabecalhos = {{"Authorization", "Bearer SEGREDO-123"}};
  auto r = http.enviar(base::Contexto::fundo(), req, kSemLimite);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.erro().mensagem().find("Get \"http://127.0.0.1:"), std::string::npos) << r.erro().mensagem();
  EXPECT_EQ(r.erro().mensagem().find("SEGREDO"), std::string::npos);
  EXPECT_FALSE(r.erro().e(base::ErrCancelado));
}

TEST(ClienteHTTP, RecusaCabecalhosQueQuebrariamOPedido) {
  teste::ServidorHTTP srv;
  ClienteHTTP http;
  const std::pair<std::string, std::string> ruins[] = {
      {"Authorization", "Bearer SEGREDO\r\nX-Forjado: 1"},
      {"X-A", "SEGREDO\n"},
      {"X A", "v"},
      {"", "v"},
  };
  for (const auto& [nome, valor] : ruins) {
    RequisicaoHTTP req = get(srv.url() + "/x");
    req.cabecalhos = {{nome, valor}};
    auto r = http.enviar(base::Contexto::fundo(), req, kSemLimite);
    ASSERT_FALSE(r.ok()) << nome;
    EXPECT_EQ(r.erro().mensagem().find("SEGREDO"), std::string::npos) << r.erro().mensagem();
  }
  auto r = http.enviar(base::Contexto::fundo(), get(srv.url() + "/a\r\nb"), kSemLimite);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(srv.quantas(), 0u);
}

TEST(ClienteHTTP, CorpoInterrompidoDepoisDoStatus) {
  teste::ServidorHTTP srv;
  srv.responder({.status = 200, .corpo = std::string(100'000, 'c'), .cortarApos = 10'000});
  ClienteHTTP http;
  auto r = http.enviar(base::Contexto::fundo(), get(srv.url() + "/x"), kSemLimite);
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->erroDeLeitura);
  EXPECT_LE(r->corpo.size(), 10'000u);
  // The next exchange opens a fresh connection and works.
  srv.responder({.status = 200, .corpo = "de novo"});
  auto s = http.enviar(base::Contexto::fundo(), get(srv.url() + "/y"), kSemLimite);
  ASSERT_TRUE(s.ok()) << s.erro().mensagem();
  EXPECT_EQ(s->corpo, "de novo");
}

TEST(ClienteHTTP, CancelamentoAbandonaATrocaLogo) {
  teste::ServidorHTTP srv;
  srv.responder({.status = 200, .corpo = "tarde", .atraso = 5s});
  ClienteHTTP http;
  base::Contexto ctx = base::Contexto::fundo().comCancelamento();
  std::thread cancelador([&] {
    std::this_thread::sleep_for(150ms);
    ctx.cancelar();
  });
  auto inicio = Relogio::now();
  auto r = http.enviar(ctx, get(srv.url() + "/lento"), kSemLimite);
  auto passou = Relogio::now() - inicio;
  cancelador.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.erro().e(base::ErrCancelado)) << r.erro().mensagem();
  EXPECT_FALSE(r.erro().e(base::ErrPrazoEstourado));
  EXPECT_LT(passou, 150ms + 150ms);

  // An already cancelled context sends nothing.
  auto antes = srv.quantas();
  auto j = http.enviar(ctx, get(srv.url() + "/x"), kSemLimite);
  EXPECT_TRUE(j.erro().e(base::ErrCancelado));
  EXPECT_EQ(srv.quantas(), antes);
}

TEST(ClienteHTTP, PrazoDoContexto) {
  teste::ServidorHTTP srv;
  srv.responder({.status = 200, .corpo = "tarde", .atraso = 5s});
  ClienteHTTP http;
  auto inicio = Relogio::now();
  auto r = http.enviar(base::Contexto::fundo().comPrazo(200ms), get(srv.url() + "/lento"), kSemLimite);
  auto passou = Relogio::now() - inicio;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.erro().e(base::ErrPrazoEstourado)) << r.erro().mensagem();
  EXPECT_GE(passou, 200ms);
  EXPECT_LT(passou, 200ms + 150ms);

  // A body that drips past the deadline: the answer is there, its body stops.
  srv.responder({.status = 200, .corpo = std::string(50, 'd'), .gotejar = 50ms, .pedaco = 1});
  auto g = http.enviar(base::Contexto::fundo().comPrazo(300ms), get(srv.url() + "/gotas"), kSemLimite);
  ASSERT_TRUE(g.ok()) << g.erro().mensagem();
  EXPECT_TRUE(g->erroDeLeitura.e(base::ErrPrazoEstourado)) << g->erroDeLeitura.mensagem();
  EXPECT_LT(g->corpo.size(), 50u);
}

TEST(ClienteHTTP, LimiteProprioDoCliente) {
  teste::ServidorHTTP srv;
  srv.responder({.status = 200, .corpo = "tarde", .atraso = 5s});
  ClienteHTTP http(200ms);
  auto inicio = Relogio::now();
  auto r = http.enviar(base::Contexto::fundo(), get(srv.url() + "/lento"), kSemLimite);
  ASSERT_FALSE(r.ok());
  EXPECT_LT(Relogio::now() - inicio, 1s);
  EXPECT_NE(r.erro().mensagem().find("limite de 200ms do cliente HTTP esgotado"), std::string::npos)
      << r.erro().mensagem();
  EXPECT_FALSE(r.erro().e(base::ErrPrazoEstourado));
  EXPECT_FALSE(r.erro().e(base::ErrCancelado));
}

// Whatever way an exchange fails, its error (or the body's read error) names
// the method and the address, never a header's value.
TEST(ClienteHTTP, FalhasNaoLevamValoresDeCabecalho) {
  teste::ServidorHTTP simples;
  teste::ServidorHTTP lento;
  lento.roteiro([](const teste::Recebida&) { return teste::Resposta{.status = 200, .corpo = "x", .atraso = 2s}; });
  teste::ServidorHTTP cortado;
  cortado.roteiro([](const teste::Recebida&) {
    return teste::Resposta{.status = 200, .corpo = std::string(10'000, 'c'), .cortarApos = 100};
  });
  struct Caso {
    const char* nome;
    std::string url;
    base::Contexto ctx;
    std::chrono::milliseconds limite{0};
  } casos[] = {
      {"conexão recusada", "http://127.0.0.1:" + std::to_string(teste::portaFechada()) + "/x", base::Contexto::fundo()},
      {"TLS com quem não fala TLS", "https://127.0.0.1:" + std::to_string(simples.porta()) + "/x",
       base::Contexto::fundo()},
      {"prazo", lento.url() + "/x", base::Contexto::fundo().comPrazo(100ms)},
      {"limite do cliente", lento.url() + "/x", base::Contexto::fundo(), 100ms},
      {"corpo cortado", cortado.url() + "/x", base::Contexto::fundo()},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ClienteHTTP http(c.limite);
    RequisicaoHTTP req = get(c.url);
    req.cabecalhos = {{"Authorization", "Bearer SEGREDO-1"}, {"Cookie", "s=SEGREDO-2"}, {"X-Kivo-Organization", "SEGREDO-3"}};
    auto r = http.enviar(c.ctx, req, kSemLimite);
    std::string mensagem = r.ok() ? r->erroDeLeitura.mensagem() : r.erro().mensagem();
    EXPECT_FALSE(mensagem.empty());
    EXPECT_EQ(mensagem.find("SEGREDO"), std::string::npos) << mensagem;
  }
}

TEST(ClienteHTTP, TLSConfiadoPeloAmbiente) {
  teste::ServidorHTTP srv(teste::comTLS);
  srv.roteiro([](const teste::Recebida&) { return teste::Resposta{.status = 200, .corpo = "seguro"}; });
  {
    // The test certificate is in no system store.
    ClienteHTTP http;
    auto r = http.enviar(base::Contexto::fundo(), get(srv.url() + "/x"), kSemLimite);
    EXPECT_FALSE(r.ok());
  }
  {
    Ambiente arquivo("SSL_CERT_FILE", srv.arquivoDoCertificado());
    ClienteHTTP http;
    auto r = http.enviar(base::Contexto::fundo(), get(srv.url() + "/x"), kSemLimite);
    ASSERT_TRUE(r.ok()) << r.erro().mensagem();
    EXPECT_EQ(r->corpo, "seguro");
    // The name in the certificate is checked too.
    auto porNome = http.enviar(base::Contexto::fundo(),
                               get("https://localhost:" + std::to_string(srv.porta()) + "/x"), kSemLimite);
    EXPECT_TRUE(porNome.ok()) << porNome.erro().mensagem();
  }
  {
    // The folder alone, under its hash name, is enough too.
    Ambiente pasta("SSL_CERT_DIR", srv.pastaDoCertificado());
    ::unsetenv("SSL_CERT_FILE");
    ClienteHTTP http;
    auto r = http.enviar(base::Contexto::fundo(), get(srv.url() + "/x"), kSemLimite);
    ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  }
}

TEST(ClienteHTTP, ProxyDoAmbiente) {
  teste::ServidorHTTP proxy;
  proxy.roteiro([](const teste::Recebida&) { return teste::Resposta{.status = 200, .corpo = "via proxy"}; });
  teste::ServidorHTTP direto;
  direto.roteiro([](const teste::Recebida&) { return teste::Resposta{.status = 200, .corpo = "direto"}; });
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  Ambiente variavel("HTTP_PROXY", proxy.url());
  ClienteHTTP http;
  // A name that is never resolved here: the proxy gets the whole address.
  auto r = http.enviar(base::Contexto::fundo(), get("http://api.kivo.invalid/api/v1/x"), kSemLimite);
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  EXPECT_EQ(r->corpo, "via proxy");
  EXPECT_EQ(proxy.ultima().alvo, "http://api.kivo.invalid/api/v1/x");
  // The machine itself is reached directly.
  auto d = http.enviar(base::Contexto::fundo(), get(direto.url() + "/y"), kSemLimite);
  ASSERT_TRUE(d.ok()) << d.erro().mensagem();
  EXPECT_EQ(d->corpo, "direto");
  EXPECT_EQ(proxy.quantas(), 1u);
}

// libcurl's own curl_easy_setopt, the one option the fake refuses, and the
// last time-out it saw set.
decltype(FuncoesCurl::easy_setopt) setoptReal = nullptr;
CURLoption opcaoRecusada{};
long ultimoTimeoutMs = -1;

// The fake has libcurl's own signature, so its last named parameter is an
// enumeration; clang warns on va_start after one, which is sound here (the
// enumeration is an int in size and passing).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
CURLcode setoptFalsa(CURL* h, CURLoption opcao, ...) {
  if (opcao == opcaoRecusada) return CURLE_UNKNOWN_OPTION;
  va_list argumentos;
  va_start(argumentos, opcao);
  CURLcode r;
  if (opcao < CURLOPTTYPE_OBJECTPOINT) {
    long valor = va_arg(argumentos, long);
    if (opcao == CURLOPT_TIMEOUT_MS) ultimoTimeoutMs = valor;
    r = setoptReal(h, opcao, valor);
  } else if (opcao < CURLOPTTYPE_FUNCTIONPOINT) {
    r = setoptReal(h, opcao, va_arg(argumentos, void*));
  } else if (opcao < CURLOPTTYPE_OFF_T) {
    r = setoptReal(h, opcao, va_arg(argumentos, void (*)()));
  } else {
    r = setoptReal(h, opcao, va_arg(argumentos, curl_off_t));
  }
  va_end(argumentos);
  return r;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// An option libcurl refuses (as an older one refuses what it does not know)
// fails the exchange by its name before anything is sent: a limit silently
// dropped would be no limit.
// libcurl's functions with curl_easy_setopt through the fake, refusing
// nothing yet; and a server that answers "ok".
struct CurlFalsa {
  FuncoesCurl falsas{};
  const FuncoesCurl* real = nullptr;
  teste::ServidorHTTP srv;
  CurlFalsa() {
    real = curl();
    if (real == nullptr) return;
    falsas = *real;
    setoptReal = real->easy_setopt;
    falsas.easy_setopt = setoptFalsa;
    opcaoRecusada = CURLoption{};
    srv.roteiro([](const teste::Recebida&) { return teste::Resposta{.status = 200, .corpo = "ok"}; });
  }
};

TEST(ClienteHTTP, OpcaoRecusadaFalhaATrocaPeloNome) {
  CurlFalsa f;
  ASSERT_NE(f.real, nullptr);
  const FuncoesCurl* real = f.real;
  FuncoesCurl& falsas = f.falsas;
  teste::ServidorHTTP& srv = f.srv;
  ClienteHTTP http(std::chrono::milliseconds{0}, &falsas);
  const std::pair<CURLoption, const char*> casos[] = {
      {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR"},
      {CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION"},
      {CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER"},
      {CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS"},
      {CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE"},
  };
  for (const auto& [opcao, nome] : casos) {
    SCOPED_TRACE(nome);
    opcaoRecusada = opcao;
    RequisicaoHTTP req = get(srv.url() + "/x");
    req.metodo = "POST";
    auto r = http.enviar(base::Contexto::fundo(), req, kSemLimite);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().mensagem(), "Post \"" + srv.url() + "/x\": libcurl recusou " + nome + ": " +
                                       real->easy_strerror(CURLE_UNKNOWN_OPTION));
  }
  EXPECT_EQ(srv.quantas(), 0u);
  // Every option taken: the same client works.
  opcaoRecusada = CURLoption{};
  auto r = http.enviar(base::Contexto::fundo(), get(srv.url() + "/x"), kSemLimite);
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  EXPECT_EQ(r->corpo, "ok");
}

// A context that ends with the client's own limit, or just before it, is the
// one that ends the exchange and is named: libcurl's time-out is set past it
// by the margin, so the two clocks cannot race over which one fired.
TEST(ClienteHTTP, PrazoDoContextoAntesDoLimiteDoClienteEhONomeado) {
  CurlFalsa f;
  ASSERT_NE(f.real, nullptr);
  teste::ServidorHTTP& srv = f.srv;
  ClienteHTTP http(std::chrono::seconds{30}, &f.falsas);
  struct Caso {
    const char* nome;
    std::chrono::milliseconds prazo;
    long minimo, maximo;
  };
  const Caso casos[] = {
      {"o mesmo prazo", 30s, 30'001, 30'100},
      {"o contexto 50 ms antes", 29'950ms, 30'001, 30'050},
      {"o contexto depois: o limite do cliente", 31s, 29'900, 30'000},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ultimoTimeoutMs = -1;
    auto r = http.enviar(base::Contexto::fundo().comPrazo(c.prazo), get(srv.url() + "/x"), kSemLimite);
    ASSERT_TRUE(r.ok()) << r.erro().mensagem();
    EXPECT_GE(ultimoTimeoutMs, c.minimo);
    EXPECT_LE(ultimoTimeoutMs, c.maximo);
  }
}

}  // namespace
// A 2xx body handed over as it arrives: nothing kept, no length to hold it
// to, the client's own limit left to the context, the sink able to stop it;
// an error answer is read as any other.
TEST(ClienteHTTP, FluxoEntregueAoChegar) {
  teste::ServidorHTTP srv;
  ClienteHTTP http(300ms);
  auto comFluxo = [](std::string url, std::string& visto, size_t parar = SIZE_MAX) {
    RequisicaoHTTP r = get(std::move(url));
    r.fluxo = [&visto, parar](std::string_view b) {
      visto.append(b);
      return visto.size() < parar;
    };
    return r;
  };

  // Dripping for longer than the client's own 300 ms: the context rules.
  srv.responder({.status = 200, .corpo = std::string(20, 'e'), .gotejar = 30ms, .pedaco = 1});
  std::string visto;
  int voltas = 0;
  RequisicaoHTTP req = comFluxo(srv.url() + "/eventos", visto);
  req.aCadaVolta = [&] { ++voltas; };
  auto r = http.enviar(base::Contexto::fundo().comPrazo(5s), req, kSemLimite);
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->erroDeLeitura) << r->erroDeLeitura.mensagem();
  EXPECT_EQ(visto, std::string(20, 'e'));
  EXPECT_TRUE(r->corpo.empty());
  EXPECT_GT(voltas, 10);

  // The sink stops it: an answer, no error.
  srv.responder({.status = 200, .corpo = std::string(100, 'f'), .gotejar = 5ms, .pedaco = 10});
  std::string parte;
  auto p = http.enviar(base::Contexto::fundo().comPrazo(5s), comFluxo(srv.url() + "/p", parte, 30), kSemLimite);
  ASSERT_TRUE(p.ok()) << p.erro().mensagem();
  EXPECT_FALSE(p->erroDeLeitura) << p->erroDeLeitura.mensagem();
  EXPECT_GE(parte.size(), 30u);
  EXPECT_LT(parte.size(), 100u);

  // Its deadline ends a quiet stream as a read error of the answer.
  srv.responder({.status = 200, .corpo = std::string(50, 'g'), .gotejar = 100ms, .pedaco = 1});
  std::string pouco;
  auto inicio = Relogio::now();
  auto q = http.enviar(base::Contexto::fundo().comPrazo(250ms), comFluxo(srv.url() + "/q", pouco), kSemLimite);
  ASSERT_TRUE(q.ok()) << q.erro().mensagem();
  EXPECT_TRUE(q->erroDeLeitura.e(base::ErrPrazoEstourado)) << q->erroDeLeitura.mensagem();
  EXPECT_LT(Relogio::now() - inicio, 250ms + 100ms);

  // A refusal is kept whole for the caller, not streamed.
  srv.responder({.status = 404, .corpo = "{\"code\":\"X\"}"});
  std::string nada;
  auto n = http.enviar(base::Contexto::fundo().comPrazo(5s), comFluxo(srv.url() + "/n", nada), kSemLimite);
  ASSERT_TRUE(n.ok()) << n.erro().mensagem();
  EXPECT_EQ(n->status, 404);
  EXPECT_EQ(n->corpo, "{\"code\":\"X\"}");
  EXPECT_TRUE(nada.empty());
}

}  // namespace kivo
