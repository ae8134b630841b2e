// Brokered renewal through the platform's API, the login entry's errors and
// the API root, against a scripted API on loopback.
#include "kivo/dispositivo_kivo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "comum/servidor_http.h"
#include "kivo/renovacao.h"

namespace {

using namespace std::chrono_literals;
using kivo::Instante;
using kivo::Sessao;
using teste::Resposta;
using teste::respostaJSON;
using teste::ServidorHTTP;

// Path every renewal POST is expected to reach on the scripted server, once the session's base has
// lost its trailing whitespace, slashes and one /api/v1 segment (see the address cases below).
const char kRenovar[] = "/auth/dispositivo/renovar";

Sessao intermediada(const std::string& baseAPI) {
  Sessao s;
  s.Emissor = "https://id.example";  // brokered sessions never go there
  s.Contexto = "ctx-1";
  s.BaseAPI = baseAPI;
  s.ClientID = "kivo-cli";
  s.AccessToken = "acesso-velho";
  s.RefreshToken = "r<1>&";
  s.ExpiraEm = Instante::agora().mais(10s);
  s.Assinante = "ana@example.com";
  s.Nome = "Ana";
  return s;
}

// Each sentinel must carry its exact text and match itself and no other. The inner loop compares
// every pair, so this table of seven makes 49 identity checks.
TEST(Sentinelas, MensagensExatasEDistintas) {
  const std::pair<const base::Erro*, const char*> tabela[] = {
      {&kivo::ErrAutorizacaoPendente, "kivo: autorização pendente"},
      {&kivo::ErrPollingRapido, "kivo: polling rápido demais"},
      {&kivo::ErrAutorizacaoRecusada, "kivo: autorização recusada"},
      {&kivo::ErrCodigoExpirado, "kivo: código expirado"},
      {&kivo::ErrEntradaIndisponivel, "kivo: entrada por e-mail indisponível nesta instalação"},
      {&kivo::ErrTentativasDemais, "kivo: tentativas demais; espere um minuto"},
      {&kivo::ErrSessaoInvalida, "kivo: a sessão não vale mais"},
  };
  for (const auto& [erro, mensagem] : tabela) {
    EXPECT_EQ(erro->mensagem(), mensagem);
    for (const auto& [outro, _] : tabela) EXPECT_EQ(erro->e(*outro), erro == outro) << mensagem;
  }
}

// The server answers with a new token pair, a new context, a 900 s lifetime and an unknown member.
// The POST must land on the renewal path at the host root even though the base ends in /api/v1/.
TEST(RenovarPelaAPI, PostaNaRaizDaSessaoEAplicaAResposta) {
  ServidorHTTP srv;
  srv.responder(respostaJSON(200, R"({"access_token":"acesso-novo","refresh_token":"r2","expires_in":900,)"
                                  R"("sessao":"ctx-2","outro":true})"));
  Sessao s = intermediada(srv.url() + "/api/v1/");

  // antes and depois bracket the call, so the new expiry is checked to lie between antes+900s and
  // depois+900s rather than at one exact instant.
  Instante antes = Instante::agora();
  // Renovar hands every brokered session here, even one with an issuer.
  kivo::Renovada r = kivo::Renovar(base::Contexto::fundo(), nullptr, s);
  Instante depois = Instante::agora();
  ASSERT_FALSE(r.erro) << r.erro.mensagem();

  ASSERT_EQ(srv.quantas(), 1u);
  teste::Recebida post = srv.ultima();
  EXPECT_EQ(post.metodo, "POST");
  EXPECT_EQ(post.alvo, kRenovar);
  EXPECT_EQ(post.corpo, R"({"refresh_token":"r\u003c1\u003e\u0026","sessao":"ctx-1"})");
  EXPECT_EQ(post.cabecalho("Content-Type"), "application/json");
  EXPECT_EQ(post.cabecalho("Accept"), "application/json");
  // No bearer credential and no organization header go out; the refresh token travels only in the
  // body.
  EXPECT_FALSE(post.tem("Authorization"));
  EXPECT_FALSE(post.tem("X-Kivo-Organization"));

  // Only the token pair, the context and the expiry may change. Copying the returned expiry into
  // esperada leaves that field to the range checks below, and the unknown "outro" member must
  // leave no trace.
  Sessao esperada = s;
  esperada.AccessToken = "acesso-novo";
  esperada.RefreshToken = "r2";
  esperada.Contexto = "ctx-2";
  esperada.ExpiraEm = r.sessao.ExpiraEm;
  EXPECT_EQ(r.sessao, esperada);
  EXPECT_GE(r.sessao.ExpiraEm, antes.mais(900s));
  EXPECT_LE(r.sessao.ExpiraEm, depois.mais(900s));
}

// Each 200 answer lacks or blanks some member. An absent or empty refresh_token or sessao keeps
// the old value. An expires_in that is absent, 0 or negative leaves ExpiraEm undefined instead of
// setting an expiry at or before now.
TEST(RenovarPelaAPI, RespostasDeSucessoParciais) {
  // The empty base is only a template; each case puts the live server URL into BaseAPI before the
  // call.
  Sessao base = intermediada("");
  struct Caso {
    const char* nome;
    std::string corpo;
    std::string refresh, contexto;
    bool expira;
  } casos[] = {
      {"sem sessao nem refresh_token", R"({"access_token":"a","expires_in":60})", base.RefreshToken, base.Contexto,
       true},
      {"sessao vazia", R"({"access_token":"a","sessao":"","refresh_token":"","expires_in":60})", base.RefreshToken,
       base.Contexto, true},
      {"sem expires_in", R"({"access_token":"a","sessao":"c9"})", base.RefreshToken, "c9", false},
      {"expires_in 0", R"({"access_token":"a","expires_in":0,"refresh_token":"r9"})", "r9", base.Contexto, false},
      {"expires_in negativo", R"({"access_token":"a","expires_in":-1})", base.RefreshToken, base.Contexto, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ServidorHTTP srv;
    srv.responder(respostaJSON(200, c.corpo));
    Sessao s = base;
    s.BaseAPI = srv.url();
    // Calls RenovarPelaAPI directly rather than through Renovar.
    kivo::Renovada r = kivo::RenovarPelaAPI(base::Contexto::fundo(), nullptr, s);
    ASSERT_FALSE(r.erro) << r.erro.mensagem();
    EXPECT_EQ(r.sessao.AccessToken, "a");
    EXPECT_EQ(r.sessao.RefreshToken, c.refresh);
    EXPECT_EQ(r.sessao.Contexto, c.contexto);
    EXPECT_EQ(r.sessao.ExpiraEm.definido, c.expira);
    // Address and issuer come back as they were sent; only fields read from the response change.
    EXPECT_EQ(r.sessao.BaseAPI, s.BaseAPI);
    EXPECT_EQ(r.sessao.Emissor, s.Emissor);
  }
}

// Every body arrives with status 200 but is not the expected document: not JSON, empty, a member
// of the wrong type, data after the object, an array root, or too long. The error must be the
// fixed prefix followed by the cause's own message, and the session must come back untouched.
TEST(RenovarPelaAPI, RespostaQueNaoEhOJSONEsperado) {
  const std::string kPrefixo = "kivo: a resposta da renovação não é o JSON esperado: ";
  for (std::string corpo : {std::string("<html>ok</html>"), std::string(""), std::string(R"({"access_token":1})"),
                            std::string(R"({"expires_in":"60"})"), std::string(R"({"access_token":"a"} x)"),
                            std::string("[]"),
                            R"({"access_token":"a","pad":")" + std::string(300 * 1024, 'p') + "\"}"}) {
    SCOPED_TRACE(corpo.substr(0, 40));
    ServidorHTTP srv;
    srv.responder(respostaJSON(200, corpo));
    Sessao s = intermediada(srv.url());
    kivo::Renovada r = kivo::RenovarPelaAPI(base::Contexto::fundo(), nullptr, s);
    ASSERT_TRUE(r.erro);
    // rfind with position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(r.erro.mensagem().rfind(kPrefixo, 0), 0u) << r.erro.mensagem();
    ASSERT_TRUE(r.erro.causa());
    EXPECT_EQ(r.erro.mensagem(), kPrefixo + r.erro.causa().mensagem());
    EXPECT_EQ(r.sessao, s);
  }
}

// An empty refresh token or an empty context yields ErrSessaoInvalida before any request is made.
// The count checked at the end covers both calls, so neither may reach the server.
TEST(RenovarPelaAPI, SemRefreshTokenOuSemContextoNaoFazPedido) {
  ServidorHTTP srv;
  srv.responder(respostaJSON(200, R"({"access_token":"a"})"));
  Sessao semRefresh = intermediada(srv.url());
  semRefresh.RefreshToken.clear();
  Sessao semContexto = intermediada(srv.url());
  semContexto.Contexto.clear();
  for (const Sessao& s : {semRefresh, semContexto}) {
    kivo::Renovada r = kivo::RenovarPelaAPI(base::Contexto::fundo(), nullptr, s);
    EXPECT_EQ(r.erro, kivo::ErrSessaoInvalida);
    EXPECT_EQ(r.sessao, s);
  }
  EXPECT_EQ(srv.quantas(), 0u);
}

// Each base is wrapped in a space and tab before and a newline after, so every case also checks
// trimming. Trailing slashes and one trailing /api/v1 are stripped. Other segments stay as
// written, including /api/v2, /api/v1x and the uppercase /API/V1, and of two /api/v1 segments only
// the last goes.
TEST(RenovarPelaAPI, EnderecosDaAPI) {
  struct Caso {
    std::string sufixo;  // after the server's address
    std::string alvo;
  } casos[] = {
      {"/api/v1/", kRenovar},
      {"/api/v1", kRenovar},
      {"", kRenovar},
      {"///", kRenovar},
      {"/api/v2", std::string("/api/v2") + kRenovar},
      {"/api/v1/api/v1", std::string("/api/v1") + kRenovar},
      {"/kivo/api/v1//", std::string("/kivo") + kRenovar},
      {"/api/v1x", std::string("/api/v1x") + kRenovar},
      {"/API/V1", std::string("/API/V1") + kRenovar},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.sufixo);
    ServidorHTTP srv;
    srv.responder(respostaJSON(200, R"({"access_token":"a"})"));
    kivo::Renovada r =
        kivo::RenovarPelaAPI(base::Contexto::fundo(), nullptr, intermediada(" \t" + srv.url() + c.sufixo + "\n"));
    ASSERT_FALSE(r.erro) << r.erro.mensagem();
    ASSERT_EQ(srv.quantas(), 1u);
    EXPECT_EQ(srv.ultima().alvo, c.alvo);
  }
}

// Bases made only of whitespace and slashes leave nothing. Renovar then reports an empty API
// address and returns the session unchanged, even though the session still counts as brokered.
TEST(RenovarPelaAPI, EnderecoVazioNaoFazPedido) {
  for (std::string base : {"   ", "/", "///", " / \t"}) {
    SCOPED_TRACE(base);
    Sessao s = intermediada(base);
    ASSERT_TRUE(s.Intermediada());
    kivo::Renovada r = kivo::Renovar(base::Contexto::fundo(), nullptr, s);
    ASSERT_TRUE(r.erro);
    EXPECT_EQ(r.erro.mensagem(), "kivo: endereço da API vazio");
    EXPECT_EQ(r.sessao, s);
  }
}

// Non-200 answers from the renewal entry become errors and leave the session unchanged. A known
// error code maps to its sentinel. A 503 with an HTML body still maps to ErrEntradaIndisponivel.
// Other statuses, even 201 with a usable body, give "a entrada respondeu <status>".
TEST(RenovarPelaAPI, RecusasDaEntrada) {
  struct Caso {
    Resposta resposta;
    const base::Erro* sentinela;  // or the message below
    std::string mensagem;
  } casos[] = {
      {respostaJSON(400, R"({"error":"invalid_grant"})"), &kivo::ErrSessaoInvalida, ""},
      {respostaJSON(429, R"({"error":"excesso_de_tentativas"})"), &kivo::ErrTentativasDemais, ""},
      {respostaJSON(404, R"({"error":"access_denied"})"), &kivo::ErrAutorizacaoRecusada, ""},
      {respostaJSON(503, "<html>manutenção</html>"), &kivo::ErrEntradaIndisponivel, ""},
      {respostaJSON(201, R"({"access_token":"a"})"), nullptr, "kivo: a entrada respondeu 201"},
      {Resposta{.status = 204}, nullptr, "kivo: a entrada respondeu 204"},
      {Resposta{.status = 500, .cabecalhos = {{"Content-Type", "text/html"}}, .corpo = "<html>erro</html>"}, nullptr,
       "kivo: a entrada respondeu 500"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.resposta.status);
    ServidorHTTP srv;
    srv.responder(c.resposta);
    Sessao s = intermediada(srv.url());
    kivo::Renovada r = kivo::Renovar(base::Contexto::fundo(), nullptr, s);
    ASSERT_TRUE(r.erro);
    if (c.sentinela != nullptr) {
      EXPECT_EQ(r.erro, *c.sentinela) << "the sentinel itself, not wrapped: " << r.erro.mensagem();
    } else {
      EXPECT_EQ(r.erro.mensagem(), c.mensagem);
    }
    EXPECT_EQ(r.sessao, s);
  }
}

// Beyond the commented groups: code "indisponivel" maps to ErrEntradaIndisponivel at any status. A
// 404 whose code is unknown or wrongly cased still means the entry is absent. At other statuses, a
// code that is not a string, an array root, trailing data or a null body all fall to the generic
// status message.
TEST(ErroDaEntrada, Tabela) {
  struct Caso {
    int status;
    std::string corpo;
    const base::Erro* sentinela;  // null: "kivo: a entrada respondeu <status>"
  } casos[] = {
      {400, R"({"error":"slow_down"})", &kivo::ErrPollingRapido},
      {400, R"({"error":"indisponivel"})", &kivo::ErrEntradaIndisponivel},
      {403, R"({"error":"access_denied","error_description":"não"})", &kivo::ErrAutorizacaoRecusada},
      {400, R"({"error":"expired_token"})", &kivo::ErrCodigoExpirado},
      {400, R"({"error":"invalid_grant"})", &kivo::ErrSessaoInvalida},
      {428, R"({"error":"authorization_pending"})", &kivo::ErrAutorizacaoPendente},
      {429, R"({"error":"excesso_de_tentativas"})", &kivo::ErrTentativasDemais},
      // A known code wins over the status.
      {404, R"({"error":"access_denied"})", &kivo::ErrAutorizacaoRecusada},
      {503, R"({"error":"slow_down"})", &kivo::ErrPollingRapido},
      {200, R"({"error":"expired_token"})", &kivo::ErrCodigoExpirado},
      // Member names match without regard to case, codes do not.
      {400, R"({"ERROR":"slow_down"})", &kivo::ErrPollingRapido},
      {400, R"({"error":"Invalid_Grant"})", nullptr},
      {404, R"({"error":"SLOW_DOWN"})", &kivo::ErrEntradaIndisponivel},
      // Without a known code, 404 and 503 mean the entry is not there.
      {404, "", &kivo::ErrEntradaIndisponivel},
      {503, "<html>", &kivo::ErrEntradaIndisponivel},
      {404, R"({"error":"outra_coisa"})", &kivo::ErrEntradaIndisponivel},
      {503, R"({"error":5})", &kivo::ErrEntradaIndisponivel},
      {201, "{}", nullptr},
      {204, "", nullptr},
      {500, "<html>erro</html>", nullptr},
      {400, R"({"error":["slow_down"]})", nullptr},
      {400, R"(["slow_down"])", nullptr},
      {400, R"({"error":"slow_down"} lixo)", nullptr},
      {418, "null", nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.corpo);
    // Takes the raw body and the status. Every row returns an error, the 200 one included, so
    // success has to be decided before this is called.
    base::Erro e = kivo::erroDaEntrada(c.corpo, c.status);
    ASSERT_TRUE(e);
    if (c.sentinela != nullptr) {
      EXPECT_EQ(e, *c.sentinela) << e.mensagem();
    } else {
      EXPECT_EQ(e.mensagem(), "kivo: a entrada respondeu " + std::to_string(c.status));
    }
  }
}

// raizDaAPI trims surrounding whitespace, Unicode spaces such as U+00A0 and U+3000 included, then
// trailing slashes, then one trailing /api/v1. A bare "/api/v1" yields an accepted empty root.
// Input that is empty before that last step is refused with the empty-address error.
TEST(RaizDaAPI, Tabela) {
  const std::pair<std::string, std::string> casos[] = {
      {"https://api.kivo.dev", "https://api.kivo.dev"},
      {" https://api.kivo.dev/api/v1/ ", "https://api.kivo.dev"},
      {"https://api.kivo.dev/api/v1//", "https://api.kivo.dev"},
      {"https://api.kivo.dev/api/v1/api/v1", "https://api.kivo.dev/api/v1"},
      {"https://api.kivo.dev/api/v2/", "https://api.kivo.dev/api/v2"},
      {"https://x/kivo/api/v1", "https://x/kivo"},
      {"/api/v1", ""},
      {"\u00a0https://x/api/v1\u3000", "https://x"},
  };
  for (const auto& [entrada, raiz] : casos) {
    auto r = kivo::raizDaAPI(entrada);
    ASSERT_TRUE(r.ok()) << entrada;
    EXPECT_EQ(*r, raiz) << entrada;
  }
  for (std::string vazio : {"", " ", "/", "//", " \t/ ", "\u2003/"}) {
    auto r = kivo::raizDaAPI(vazio);
    ASSERT_FALSE(r.ok()) << vazio;
    EXPECT_EQ(r.erro().mensagem(), "kivo: endereço da API vazio");
  }
}

// postarNoKivo writes the members as one JSON object with sorted keys, escaping < and > but
// keeping ç as raw UTF-8. It returns status and body without judging them, so a 422 is still ok().
// The path goes at the host root, not under /api/v1.
TEST(PostarNoKivo, CorpoOrdenadoEStatusSemJulgamento) {
  ServidorHTTP srv;
  srv.responder(respostaJSON(422, R"({"qualquer":"coisa"})"));
  auto p = kivo::postarNoKivo(base::Contexto::fundo(), nullptr, srv.url() + "/api/v1", "/auth/x",
                              {{"zeta", "ç"}, {"alfa", "\"<\\>\""}, {"meio", ""}});
  ASSERT_TRUE(p.ok()) << p.erro().mensagem();
  EXPECT_EQ(p->status, 422);
  EXPECT_EQ(p->corpo, R"({"qualquer":"coisa"})");
  EXPECT_EQ(srv.ultima().alvo, "/auth/x");
  EXPECT_EQ(srv.ultima().corpo, R"({"alfa":"\"\u003c\\\u003e\"","meio":"","zeta":"ç"})");
  // Nothing but what the exchange needs: no credential of any kind.
  for (const auto& [nome, valor] : srv.ultima().cabecalhos) {
    std::string n = nome;
    // Names are lowercased so the allow-list matches however the client capitalises them. The cast
    // to unsigned char keeps tolower defined for bytes above 127.
    for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(n == "host" || n == "content-type" || n == "accept" || n == "content-length") << nome << ": " << valor;
  }
}

// Transport failures get the "falar com o Kivo" prefix and keep their cause, so ErrCancelado and
// ErrPrazoEstourado stay recognisable through e().
TEST(PostarNoKivo, FalhasDaTroca) {
  const std::string kFalar = "kivo: falar com o Kivo: ";
  // Nobody listening.
  {
    auto p = kivo::postarNoKivo(base::Contexto::fundo(), nullptr,
                                "http://127.0.0.1:" + std::to_string(teste::portaFechada()), kRenovar, {});
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.erro().mensagem().rfind(kFalar, 0), 0u) << p.erro().mensagem();
  }
  // Cancelled, and past the deadline: the renewal counts against the call.
  {
    ServidorHTTP srv;
    base::Contexto ctx = base::Contexto::fundo().comCancelamento();
    // The context is cancelled before the call, and the server is never given a response to send.
    ctx.cancelar();
    kivo::Renovada r = kivo::Renovar(ctx, nullptr, intermediada(srv.url()));
    ASSERT_TRUE(r.erro);
    EXPECT_EQ(r.erro.mensagem().rfind(kFalar, 0), 0u) << r.erro.mensagem();
    EXPECT_TRUE(r.erro.e(base::ErrCancelado));
  }
  {
    ServidorHTTP srv;
    Resposta lenta = respostaJSON(200, R"({"access_token":"a"})");
    // The reply waits 3 s against a 300 ms deadline. The 2 s bound shows the call gives up near
    // the deadline instead of waiting out the delay.
    lenta.atraso = 3s;
    srv.responder(lenta);
    auto inicio = std::chrono::steady_clock::now();
    kivo::Renovada r = kivo::Renovar(base::Contexto::fundo().comPrazo(300ms), nullptr, intermediada(srv.url()));
    ASSERT_TRUE(r.erro);
    EXPECT_EQ(r.erro.mensagem().rfind(kFalar, 0), 0u) << r.erro.mensagem();
    EXPECT_TRUE(r.erro.e(base::ErrPrazoEstourado));
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 2s);
  }
  // The body broke off: the read failure comes back as it was.
  {
    ServidorHTTP srv;
    Resposta cortada = respostaJSON(200, R"({"access_token":"abcdefghijklmnopqrstuvwxyz"})");
    // The server stops after 8 bytes of the body, leaving truncated JSON. The message must contain
    // no "kivo: " anywhere, so neither the transport prefix nor the decoding prefix is added.
    cortada.cortarApos = 8;
    srv.responder(cortada);
    auto p = kivo::postarNoKivo(base::Contexto::fundo(), nullptr, srv.url(), kRenovar, {});
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.erro().mensagem().find("kivo: "), std::string::npos) << p.erro().mensagem();
  }
}

}  // namespace
