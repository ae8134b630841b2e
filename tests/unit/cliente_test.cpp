/*
 * Tests the API client from end to end against a scripted local HTTP server. New checks and
 * normalizes the base URL, and each CallOption edits a chamada. Do then builds the request from
 * the client's token source, organization and user agent, plus the call's options; sends it; and
 * turns the answer into a body or an Error. ClienteTeste makes clients aimed at the server, and
 * each test inspects what the server received through srv.ultima, quantas and conexoes. Deadlines,
 * cancellation, body limits, header injection, redirects, connection reuse and calls from several
 * threads each get their own case.
 */
#include "kivo/cliente.h"

#include <gtest/gtest.h>

#include <thread>

#include "comum/servidor_http.h"
#include "kivo/erros.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

// In the expected messages the scheme appears lowercased: "Svc+1.x" is reported as "svc+1.x". Text
// before a colon is read as a scheme, so "localhost:8080" fails the http/https check instead of
// failing to parse.
TEST(New, ValidaOEndereco) {
  struct Caso {
    std::string base;
    std::string erro;  // "" when New succeeds
  } casos[] = {
      {"", "kivo: BaseURL é obrigatória"},
      {" \t\n", "kivo: BaseURL é obrigatória"},
      {"example.com", "kivo: BaseURL precisa ser http ou https, e é \"\""},
      {"example.com/api/v1", "kivo: BaseURL precisa ser http ou https, e é \"\""},
      {"ftp://example.com", "kivo: BaseURL precisa ser http ou https, e é \"ftp\""},
      {"localhost:8080", "kivo: BaseURL precisa ser http ou https, e é \"localhost\""},
      {"Svc+1.x:algo", "kivo: BaseURL precisa ser http ou https, e é \"svc+1.x\""},
      {"://example.com", "kivo: BaseURL inválida: parse \"://example.com\": missing protocol scheme"},
      {"127.0.0.1:8080",
       "kivo: BaseURL inválida: parse \"127.0.0.1:8080\": first path segment in URL cannot contain colon"},
      {" http://example.com",
       "kivo: BaseURL inválida: parse \" http://example.com\": first path segment in URL cannot contain colon"},
      {"http://[::1", "kivo: BaseURL inválida: parse \"http://[::1\": missing ']' in host"},
      {"http://h:abc", "kivo: BaseURL inválida: parse \"http://h:abc\": invalid port \":abc\" after host"},
      {"http://h/%zz", "kivo: BaseURL inválida: parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://a b", "kivo: BaseURL inválida: parse \"http://a b\": invalid character \" \" in host name"},
      {"http://x/\x01", "kivo: BaseURL inválida: parse \"http://x/\\x01\": net/url: invalid control character in URL"},
      // A query or a fragment would sit between the base's path and each
      // call's (the password still masked).
      {"http://h/api/v1?versao=3", "kivo: BaseURL inválida: o endereço da API não pode ter consulta (\"?\"): "
                                   "\"http://h/api/v1?versao=3\""},
      {"http://h/?q=1/api/v1", "kivo: BaseURL inválida: o endereço da API não pode ter consulta (\"?\"): "
                               "\"http://h/?q=1/api/v1\""},
      {"http://h/api/v1?/", "kivo: BaseURL inválida: o endereço da API não pode ter consulta (\"?\"): "
                            "\"http://h/api/v1?\""},
      {"http://u:pw@h/api/v1#x", "kivo: BaseURL inválida: o endereço da API não pode ter fragmento (\"#\"): "
                                 "\"http://u:xxxxx@h/api/v1#x\""},
      {"http://h/#/api/v1", "kivo: BaseURL inválida: o endereço da API não pode ter fragmento (\"#\"): "
                            "\"http://h/#/api/v1\""},
      {"http://h/a#b?c", "kivo: BaseURL inválida: o endereço da API não pode ter fragmento (\"#\"): "
                         "\"http://h/a#b?c\""},
      {"HTTPS://API.example.com/api/v1", ""},
      {"http://127.0.0.1:8080/api/v1///", ""},
      {"http://", ""},  // the host is not checked
      {"https://[::1]:443/api/v1", ""},
      {"http://user:senha@h/api/v1", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.base);
    // Only the base differs from case to case: there is no token source, an empty organization and
    // a zero deadline.
    auto r = Client::New(c.base, nullptr, "", 0s, nullptr, "");
    if (c.erro.empty()) {
      EXPECT_TRUE(r.ok()) << r.erro().mensagem();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.erro().mensagem(), c.erro);
      // Every refusal whose message says "inválida" must keep the underlying error as its cause.
      // This covers the query and fragment refusals too.
      if (c.erro.find("inválida") != std::string::npos) {
        EXPECT_TRUE(r.erro().causa());
      }
    }
  }
  auto r = Client::New("HTTPS://api.example.com/api/v1//", nullptr, "", 0s, nullptr, "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->baseURL(), "https://api.example.com/api/v1");
}

TEST(NormalizarBase, AcrescentaARaizDaAPI) {
  struct Caso {
    const char* entrada;
    const char* saida;
  } casos[] = {
      {"https://api.kivo.dev", "https://api.kivo.dev/api/v1"},
      {"https://api.kivo.dev/", "https://api.kivo.dev/api/v1"},
      {"https://api.kivo.dev/api/v1/", "https://api.kivo.dev/api/v1"},
      {"https://api.kivo.dev/api/v1", "https://api.kivo.dev/api/v1"},
      {"https://api.kivo.dev/base///", "https://api.kivo.dev/base/api/v1"},
      {" https://x ", " https://x /api/v1"},
      {"", "/api/v1"},
      {"/", "/api/v1"},
  };
  for (const auto& c : casos) EXPECT_EQ(NormalizarBase(c.entrada), c.saida) << c.entrada;
}

TEST(PrimeiroNaoVazio, OPrimeiroQueTemTexto) {
  // An empty list, or one where every entry is empty, gives "".
  EXPECT_EQ(primeiroNaoVazio({}), "");
  EXPECT_EQ(primeiroNaoVazio({"", "b", "c"}), "b");
  EXPECT_EQ(primeiroNaoVazio({"", ""}), "");
}

TEST(Opcoes, AjustamAChamada) {
  chamada c;
  // A nullopt value adds no key at all. A second value for the same key replaces the first rather
  // than being added, so limit ends up holding only "20".
  WithQuery("limit", std::nullopt)(c);
  EXPECT_TRUE(c.consulta.empty());
  WithQuery("limit", "10")(c);
  WithQuery("limit", "20")(c);
  EXPECT_EQ(c.consulta["limit"], std::vector<std::string>{"20"});
  WithOrganization("org")(c);
  WithIdempotencyKey("k")(c);
  EXPECT_EQ(c.organizacao, "org");
  EXPECT_EQ(c.idempotencia, "k");
}

// A client pointed at a scripted server.
class ClienteTeste : public ::testing::Test {
 protected:
  // The default base is the server's URL run through NormalizarBase, so every target the server
  // sees starts with /api/v1. When New refuses, a test failure is recorded and null is returned.
  std::shared_ptr<Client> novo(TokenSource token = StaticToken("tok"), std::string org = "org-a",
                               std::chrono::nanoseconds prazo = 0s, std::string base = "") {
    auto r = Client::New(base.empty() ? NormalizarBase(srv.url()) : base, std::move(token), std::move(org), prazo,
                         nullptr, "kivo-mcp");
    EXPECT_TRUE(r.ok()) << r.erro().mensagem();
    return r.ok() ? *r : nullptr;
  }
  // Finds the API Error anywhere in the chain of e, or gives null when there is none.
  static const Error* comoAPI(const base::Erro& e) { return e.encontrar<Error>(); }

  teste::ServidorHTTP srv;
  base::Contexto ctx = base::Contexto::fundo();
};

// A call without a body sends Accept once, the user agent given to New, the bearer token and the
// organization. It sends no idempotency key, event id, Content-Type or Content-Length.
TEST_F(ClienteTeste, CabecalhosDeUmaChamadaSemCorpo) {
  srv.roteiro([](const teste::Recebida&) { return teste::Resposta{.status = 200, .corpo = R"({"a":1})"}; });
  auto c = novo();
  auto r = c->Do(ctx, "GET", "/projects", nullptr, {});
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  EXPECT_EQ(*r, R"({"a":1})");
  auto rec = srv.ultima();
  EXPECT_EQ(rec.metodo, "GET");
  EXPECT_EQ(rec.alvo, "/api/v1/projects");
  EXPECT_EQ(rec.cabecalho("Accept"), "application/json");
  EXPECT_EQ(rec.cabecalho("User-Agent"), "kivo-mcp");
  EXPECT_EQ(rec.cabecalho("Authorization"), "Bearer tok");
  EXPECT_EQ(rec.cabecalho("X-Kivo-Organization"), "org-a");
  EXPECT_FALSE(rec.tem("Idempotency-Key"));
  EXPECT_FALSE(rec.tem("Last-Event-ID"));
  EXPECT_FALSE(rec.tem("Content-Type"));
  EXPECT_FALSE(rec.tem("Content-Length"));
  EXPECT_EQ(rec.corpo, "");
  EXPECT_EQ(rec.valores("Accept").size(), 1u);
}

TEST_F(ClienteTeste, CorpoCompactadoComIdempotencia) {
  srv.roteiro([](const teste::Recebida&) { return teste::Resposta{.status = 201, .corpo = "{}"}; });
  auto c = novo();
  auto corpo = json::analisar("{ \"nome\" : \"<a & b>\",\n  \"n\": [1, 2.50] }");
  ASSERT_TRUE(corpo.ok());
  const json::Valor raiz = corpo->raiz();
  auto r = c->Do(ctx, "POST", "/projects", &raiz, {WithIdempotencyKey("chave-1")});
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  auto rec = srv.ultima();
  const std::string esperado = R"({"nome":"\u003ca \u0026 b\u003e","n":[1,2.50]})";
  EXPECT_EQ(rec.corpo, esperado);
  EXPECT_EQ(rec.cabecalho("Content-Type"), "application/json");
  EXPECT_EQ(rec.cabecalho("Content-Length"), std::to_string(esperado.size()));
  EXPECT_EQ(rec.cabecalho("Idempotency-Key"), "chave-1");
}

// An empty token sends no Authorization header. An empty organization on the call leaves the
// client's in place, and when several options set the organization, the last one wins.
TEST_F(ClienteTeste, CredencialEOrganizacao) {
  srv.roteiro([](const teste::Recebida&) { return teste::Resposta{.status = 200, .corpo = "{}"}; });
  struct Caso {
    const char* nome;
    std::string tokenDaFonte;
    std::string orgDoCliente;
    std::vector<CallOption> opcoes;
    std::string authorization;  // "" = absent
    std::string organizacao;    // "" = absent
  } casos[] = {
      {"token e organização do cliente", "t1", "org-a", {}, "Bearer t1", "org-a"},
      {"token vazio", "", "org-a", {}, "", "org-a"},
      {"organização da chamada", "t1", "org-a", {WithOrganization("org-b")}, "Bearer t1", "org-b"},
      {"organização vazia na chamada", "t1", "org-a", {WithOrganization("")}, "Bearer t1", "org-a"},
      {"nenhuma organização", "t1", "", {}, "Bearer t1", ""},
      {"a última opção vence", "t1", "", {WithOrganization("x"), WithOrganization("y")}, "Bearer t1", "y"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    auto c = novo(StaticToken(caso.tokenDaFonte), caso.orgDoCliente);
    auto r = c->Do(ctx, "GET", "/me", nullptr, caso.opcoes);
    ASSERT_TRUE(r.ok()) << r.erro().mensagem();
    auto rec = srv.ultima();
    EXPECT_EQ(rec.tem("Authorization"), !caso.authorization.empty());
    EXPECT_EQ(rec.cabecalho("Authorization"), caso.authorization);
    EXPECT_EQ(rec.tem("X-Kivo-Organization"), !caso.organizacao.empty());
    EXPECT_EQ(rec.cabecalho("X-Kivo-Organization"), caso.organizacao);
  }
  // Without a token source nothing is sent either.
  auto semFonte = novo(nullptr);
  ASSERT_TRUE(semFonte->Do(ctx, "GET", "/me", nullptr, {}).ok());
  EXPECT_FALSE(srv.ultima().tem("Authorization"));
}

TEST_F(ClienteTeste, FonteDeTokenQueFalha) {
  std::optional<base::Contexto> visto;
  auto c = novo([&](const base::Contexto& ctxDoToken) -> base::Resultado<std::string> {
    visto = ctxDoToken;
    return base::Erro::novo("sessão vencida");
  });
  // The token source fails, so Do stops with the "credencial indisponível" prefix before sending
  // anything, and quantas stays at zero.
  auto r = c->Do(ctx, "GET", "/me", nullptr, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro().mensagem(), "kivo: credencial indisponível: sessão vencida");
  EXPECT_EQ(srv.quantas(), 0u);
  // The token source runs under the call's deadline.
  ASSERT_TRUE(visto && visto->prazo().has_value());
  // The client was made with a zero deadline, yet the token source's context has one about 30 s
  // ahead. That 30 s is the deadline used when zero is given.
  EXPECT_LE(*visto->prazo(), Relogio::now() + 30s);
  EXPECT_GT(*visto->prazo(), Relogio::now() + 29s);
}

TEST_F(ClienteTeste, OpcoesSemAtalho) {
  srv.roteiro([](const teste::Recebida&) { return teste::Resposta{.status = 200, .corpo = "{}"}; });
  auto c = novo();
  // A hand-written CallOption can set fields that no With helper reaches, such as the last event
  // id and headers with several values.
  CallOption extras = [](chamada& ch) {
    ch.ultimoEvento = "ev-7";
    ch.cabecalhos["X-Extra"] = {"1", "2"};
    ch.cabecalhos["Accept"] = {"text/event-stream"};
  };
  ASSERT_TRUE(c->Do(ctx, "GET", "/eventos", nullptr, {extras}).ok());
  auto rec = srv.ultima();
  EXPECT_EQ(rec.cabecalho("Last-Event-ID"), "ev-7");
  EXPECT_EQ(rec.valores("X-Extra"), (std::vector<std::string>{"1", "2"}));
  // Extra headers are added after the others, never replacing them.
  EXPECT_EQ(rec.valores("Accept"), (std::vector<std::string>{"application/json", "text/event-stream"}));
}

// A CR or LF in the token, the organization, the idempotency key or the path makes Do fail before
// sending. The error message must not echo the injected header text.
TEST_F(ClienteTeste, QuebraDeLinhaNuncaChegaAoFio) {
  struct Caso {
    const char* nome;
    TokenSource token;
    std::vector<CallOption> opcoes;
  } casos[] = {
      {"no token", StaticToken("t\r\nX-Forjado: 1"), {}},
      {"na organização", StaticToken("t"), {WithOrganization("org\nX-Forjado: 1")}},
      {"na chave", StaticToken("t"), {WithIdempotencyKey("k\r")}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    auto c = novo(caso.token);
    auto r = c->Do(ctx, "POST", "/x", nullptr, caso.opcoes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().mensagem().rfind("kivo: requisição não pôde ser montada: ", 0), 0u) << r.erro().mensagem();
    EXPECT_EQ(r.erro().mensagem().find("Forjado"), std::string::npos);
  }
  auto c = novo();
  auto r = c->Do(ctx, "GET", "/a\nb", nullptr, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro().mensagem().rfind("kivo: requisição não pôde ser montada: ", 0), 0u) << r.erro().mensagem();
  // Not one call in this test reached the server.
  EXPECT_EQ(srv.quantas(), 0u);
}

TEST_F(ClienteTeste, CaminhoEConsulta) {
  srv.roteiro([](const teste::Recebida&) { return teste::Resposta{.status = 200, .corpo = "{}"}; });
  auto c = novo();
  // PathSegment turns '/' into %2F and ' ' into %20, which the server decodes back. Query keys are
  // sent sorted ("from" before "to"), a space becomes '+', and the nullopt key is left out.
  auto r = c->Do(ctx, "GET", "/projects/" + PathSegment("a/b c") + "/services", nullptr,
                 {WithQuery("to", "2"), WithQuery("from", "a b"), WithQuery("vazio", std::nullopt)});
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  auto rec = srv.ultima();
  EXPECT_EQ(rec.caminho, "/api/v1/projects/a%2Fb%20c/services");
  EXPECT_EQ(rec.caminhoDecodificado, "/api/v1/projects/a/b c/services");
  EXPECT_EQ(rec.consulta, "from=a+b&to=2");

  // A base with a query of its own is no client at all (New's table has the
  // message); the call's query is the only one.
  EXPECT_FALSE(Client::New(srv.url() + "/api/v1?versao=3", StaticToken("t"), "", 0s, nullptr, "").ok());
  ASSERT_TRUE(c->Do(ctx, "GET", "/p", nullptr, {WithQuery("x", "1")}).ok());
  EXPECT_EQ(srv.ultima().alvo, "/api/v1/p?x=1");
}

TEST_F(ClienteTeste, RespostasDeSucesso) {
  auto c = novo();
  // Success bodies longer than kLimiteDeResposta are cut to that size without an error. noveMiB is
  // the limit plus 1 << 20 bytes.
  const std::string oitoMiB(kLimiteDeResposta, 'o');
  std::string noveMiB = oitoMiB + std::string(1 << 20, 'n');
  struct Caso {
    const char* nome;
    teste::Resposta resposta;
    std::string esperado;
  } casos[] = {
      {"204", {.status = 204}, ""},
      {"200 vazio", {.status = 200}, ""},
      {"202", {.status = 202, .corpo = "aceito"}, "aceito"},
      {"exatamente 8 MiB", {.status = 200, .corpo = oitoMiB}, oitoMiB},
      {"9 MiB cortado em 8", {.status = 200, .corpo = noveMiB}, oitoMiB},
  };
  for (auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    srv.responder(caso.resposta);
    auto r = c->Do(ctx, "GET", "/x", nullptr, {});
    ASSERT_TRUE(r.ok()) << r.erro().mensagem();
    // The comparison uses == and prints only the size, so a failure does not dump megabytes into
    // the log.
    EXPECT_TRUE(*r == caso.esperado) << r->size();
  }
}

TEST_F(ClienteTeste, RecusasViramErrosDaAPI) {
  auto c = novo();
  // The API problem's code, title and detail fill the message, along with the request id from the
  // X-Request-Id header.
  srv.responder({.status = 404,
                 .cabecalhos = {{"Content-Type", "application/json; charset=utf-8"}, {"X-Request-Id", "hdr-1"}},
                 .corpo = R"({"code":"PROJETO_NAO_ENCONTRADO","title":"Projeto não encontrado","detail":"p1"})"});
  auto r = c->Do(ctx, "GET", "/projects/p1", nullptr, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro().mensagem(), "PROJETO_NAO_ENCONTRADO: Projeto não encontrado \u2014 p1 (request hdr-1)");
  ASSERT_NE(comoAPI(r.erro()), nullptr);
  EXPECT_EQ(comoAPI(r.erro())->Status, 404);

  // A refusal whose body is not JSON gets the code "HTTP_503" and a detail cut to 500 characters.
  // A 503 counts as retryable, and comCodigo finds it by that code.
  srv.responder({.status = 503, .cabecalhos = {{"Content-Type", "text/html"}}, .corpo = std::string(2000, 'h')});
  auto g = c->Do(ctx, "GET", "/projects", nullptr, {});
  ASSERT_FALSE(g.ok());
  const Error* e = comoAPI(g.erro());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->problema.Code, "HTTP_503");
  EXPECT_EQ(e->Detail(), std::string(500, 'h'));
  EXPECT_TRUE(e->Retryable());
  EXPECT_TRUE(g.erro().e(comCodigo("HTTP_503")));

  // A refusal's body is read up to 1 MiB only, and the connection survives.
  srv.responder({.status = 500, .corpo = std::string(3 << 20, 'e')});
  auto grande = c->Do(ctx, "GET", "/x", nullptr, {});
  ASSERT_FALSE(grande.ok());
  EXPECT_EQ(comoAPI(grande.erro())->Detail(), std::string(500, 'e'));
  srv.responder({.status = 200, .corpo = "ok"});
  auto depois = c->Do(ctx, "GET", "/x", nullptr, {});
  ASSERT_TRUE(depois.ok()) << depois.erro().mensagem();
}

// Eleven calls, the 404 among them, must all share one connection. So a refusal's body is consumed
// and the connection stays open for the next call.
TEST_F(ClienteTeste, UmaConexaoParaTodasAsChamadas) {
  srv.roteiro([](const teste::Recebida&) { return teste::Resposta{.status = 200, .corpo = "{}"}; });
  auto c = novo();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(c->Do(ctx, "GET", "/x", nullptr, {}).ok());
  srv.responder({.status = 404});
  EXPECT_FALSE(c->Do(ctx, "GET", "/x", nullptr, {}).ok());
  ASSERT_TRUE(c->Do(ctx, "GET", "/x", nullptr, {}).ok());
  EXPECT_EQ(srv.conexoes(), 1u);
}

// The server waits 5 s while the client allows 300 ms. The error must arrive within 300 to 500 ms,
// name the method, the escaped path and the deadline, and keep the send failure's
// ErrPrazoEstourado. Status is 0 because no response came.
TEST_F(ClienteTeste, PrazoDaChamada) {
  srv.responder({.status = 200, .corpo = "tarde", .atraso = 5s});
  auto c = novo(StaticToken("t"), "", 300ms);
  auto inicio = Relogio::now();
  auto r = c->Do(ctx, "GET", "/lento/" + PathSegment("a b"), nullptr, {});
  auto passou = Relogio::now() - inicio;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro().mensagem(),
            "PRAZO_ESTOURADO: A API não respondeu a tempo \u2014 A chamada GET /lento/a%20b passou de 300ms.");
  EXPECT_TRUE(r.erro().e(comCodigo("PRAZO_ESTOURADO")));
  EXPECT_TRUE(r.erro().e(base::ErrPrazoEstourado));  // the send failure is its cause
  EXPECT_EQ(comoAPI(r.erro())->Status, 0);
  EXPECT_GE(passou, 300ms);
  EXPECT_LT(passou, 300ms + 200ms);
}

TEST_F(ClienteTeste, PrazoProprioOuNenhum) {
  auto c = novo(StaticToken("t"), "", 300ms);
  // A deadline set on the call replaces the client's, and the detail reports the call's 100ms.
  CallOption curto = [](chamada& ch) { ch.prazo = 100ms; };
  srv.responder({.status = 200, .corpo = "tarde", .atraso = 2s});
  auto r = c->Do(ctx, "GET", "/x", nullptr, {curto});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(comoAPI(r.erro())->Detail(), "A chamada GET /x passou de 100ms.");

  // Without a deadline of its own the call outlives the client's.
  CallOption semPrazo = [](chamada& ch) { ch.semPrazo = true; };
  // The 500 ms delay is past the client's 300 ms, yet with semPrazo the call still succeeds.
  srv.responder({.status = 200, .corpo = "chegou", .atraso = 500ms});
  auto s = c->Do(ctx, "GET", "/x", nullptr, {semPrazo});
  ASSERT_TRUE(s.ok()) << s.erro().mensagem();
  EXPECT_EQ(*s, "chegou");
  // ... and the caller's deadline is not dressed up as the API's timeout.
  srv.responder({.status = 200, .corpo = "tarde", .atraso = 2s});
  // The caller's own 100 ms deadline still applies under semPrazo. It fails with ErrPrazoEstourado
  // but is not turned into the PRAZO_ESTOURADO API error.
  auto t = c->Do(ctx.comPrazo(100ms), "GET", "/x", nullptr, {semPrazo});
  ASSERT_FALSE(t.ok());
  EXPECT_FALSE(t.erro().e(comCodigo("PRAZO_ESTOURADO")));
  EXPECT_TRUE(t.erro().e(base::ErrPrazoEstourado));
}

// Cancelling after 100 ms must end the call well before the 5 s delay. The error carries
// ErrCancelado, has no PRAZO_ESTOURADO code and no "kivo:" prefix.
TEST_F(ClienteTeste, CancelamentoNaoEPrazo) {
  srv.responder({.status = 200, .corpo = "tarde", .atraso = 5s});
  auto c = novo();
  base::Contexto cancelavel = ctx.comCancelamento();
  std::thread cancelador([&] {
    std::this_thread::sleep_for(100ms);
    cancelavel.cancelar();
  });
  auto inicio = Relogio::now();
  auto r = c->Do(cancelavel, "GET", "/lento", nullptr, {});
  auto passou = Relogio::now() - inicio;
  // The thread is joined before asserting, so it never outlives cancelavel, which it holds by
  // reference.
  cancelador.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.erro().e(base::ErrCancelado)) << r.erro().mensagem();
  EXPECT_FALSE(r.erro().e(comCodigo("PRAZO_ESTOURADO")));
  EXPECT_EQ(r.erro().mensagem().rfind("kivo:", 0), std::string::npos);  // unchanged, without prefix
  EXPECT_LT(passou, 100ms + 200ms);
}

TEST_F(ClienteTeste, CorpoQueChegaDevagarDemais) {
  // 40 bytes sent one every 50 ms take about 2 s, past the 300 ms deadline even though the headers
  // came in time. The error is "resposta interrompida" with ErrPrazoEstourado in its chain.
  srv.responder({.status = 200, .corpo = std::string(40, 'd'), .gotejar = 50ms, .pedaco = 1});
  auto c = novo(StaticToken("t"), "", 300ms);
  auto r = c->Do(ctx, "GET", "/gotas", nullptr, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro().mensagem().rfind("kivo: resposta interrompida: ", 0), 0u) << r.erro().mensagem();
  EXPECT_TRUE(r.erro().e(base::ErrPrazoEstourado));

  // The server cuts the connection after 100 of 10 000 bytes, which gives the same "resposta
  // interrompida" prefix.
  srv.responder({.status = 200, .corpo = std::string(10'000, 'c'), .cortarApos = 100});
  auto corte = c->Do(ctx, "GET", "/corte", nullptr, {});
  ASSERT_FALSE(corte.ok());
  EXPECT_EQ(corte.erro().mensagem().rfind("kivo: resposta interrompida: ", 0), 0u) << corte.erro().mensagem();
}

TEST_F(ClienteTeste, RedirecionamentoEConexaoRecusada) {
  srv.roteiro([](const teste::Recebida& r) {
    if (r.caminho == "/api/v1/velho") {
      return teste::Resposta{.status = 307, .cabecalhos = {{"Location", "/api/v1/novo"}}};
    }
    return teste::Resposta{.status = 200, .corpo = "novo"};
  });
  auto c = novo();
  // The 307 is followed to /api/v1/novo on the same server, and the bearer token is still sent
  // there.
  auto r = c->Do(ctx, "GET", "/velho", nullptr, {});
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  EXPECT_EQ(*r, "novo");
  EXPECT_EQ(srv.ultima().cabecalho("Authorization"), "Bearer tok");

  auto fechado = novo(StaticToken("SEGREDO"), "", 0s,
                      "http://127.0.0.1:" + std::to_string(teste::portaFechada()) + "/api/v1");
  // A refused connection is not an API Error and has no "kivo:" prefix. The token must not show up
  // anywhere in the message.
  auto f = fechado->Do(ctx, "GET", "/x", nullptr, {});
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.erro().encontrar<Error>(), nullptr);
  EXPECT_EQ(f.erro().mensagem().rfind("kivo:", 0), std::string::npos);
  EXPECT_EQ(f.erro().mensagem().find("SEGREDO"), std::string::npos);
}

TEST_F(ClienteTeste, ChamadasDeVariasThreads) {
  // The server echoes each request's path. Four threads make ten calls each on one client, and all
  // 40 answers must match their own path, so no response goes to the wrong caller.
  srv.roteiro([](const teste::Recebida& r) { return teste::Resposta{.status = 200, .corpo = r.caminho}; });
  auto c = novo();
  std::vector<std::thread> ts;
  std::atomic<int> certas{0};
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string caminho = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto r = c->Do(ctx, "GET", caminho, nullptr, {});
        if (r.ok() && *r == "/api/v1" + caminho) ++certas;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(certas.load(), 40);
}

}  // namespace
}  // namespace kivo
