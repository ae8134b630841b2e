// Renewal at an OpenID Connect provider: discovery, the refresh-token grant and
// how the answers are judged, against a scripted provider on loopback.
#include "kivo/renovacao.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "comum/servidor_http.h"

namespace {

using namespace std::chrono_literals;
using kivo::Instante;
using kivo::Sessao;
using teste::Recebida;
using teste::Resposta;
using teste::respostaJSON;
using teste::ServidorHTTP;

// Path of the discovery document, appended to the issuer.
const char kDescoberta[] = "/.well-known/openid-configuration";

// A minimal discovery document. Only issuer, token_endpoint and grant_types_supported are checked
// by the tests below.
std::string documento(const std::string& emissor, const std::string& token) {
  return R"({"issuer":")" + emissor + R"(","token_endpoint":")" + token +
         R"(","jwks_uri":"x","grant_types_supported":["refresh_token","authorization_code"]})";
}

// The access token expired five seconds ago. The client ID and refresh token hold a space, a
// slash, a plus and an ampersand, so their form encoding can be seen in the token request body.
Sessao sessaoDe(const std::string& emissor) {
  Sessao s;
  s.Emissor = emissor;
  s.ClientID = "kivo cli/1";
  s.AccessToken = "acesso-velho";
  s.RefreshToken = "r+1 x&y";
  s.ExpiraEm = Instante::agora().mais(-5s);
  s.Assinante = "ana@example.com";
  s.Nome = "Ana";
  return s;
}

// A provider whose issuer is the server's address (plus `caminho`): the
// discovery document points at /token, which answers with `token`.
void provedor(ServidorHTTP& srv, Resposta token, std::string caminho = "") {
  std::string emissor = srv.url() + caminho;
  // The lambda captures by value because the route outlives the call to `provedor`, while
  // `emissor` and `caminho` are its locals.
  srv.roteiro([emissor, caminho, token](const Recebida& r) {
    if (r.metodo == "GET" && r.caminho == caminho + kDescoberta) {
      return respostaJSON(200, documento(emissor, emissor + "/token"));
    }
    if (r.metodo == "POST" && r.caminho == caminho + "/token") return token;
    // Any request off the script gets a 404, so a wrong path or method shows up as a provider
    // failure.
    return Resposta{.status = 404, .corpo = "sem roteiro"};
  });
}

// A renewal makes exactly two requests: the discovery GET, then the token POST.
TEST(Renovar, PedeOTokenComOFormularioExatoEAplicaAResposta) {
  ServidorHTTP srv;
  provedor(srv, respostaJSON(200, R"({"access_token":"acesso-novo","refresh_token":"r2","expires_in":3600,)"
                                  R"("token_type":"Bearer","scope":"openid"})"));
  Sessao s = sessaoDe(srv.url());
  s.Contexto = "só-contexto";  // without base_api it is not brokered

  // `antes` and `depois` bracket the call, because the new expiry is taken from the clock during
  // the renewal and cannot be known exactly.
  Instante antes = Instante::agora();
  kivo::Renovada r = kivo::Renovar(base::Contexto::fundo(), nullptr, s);
  Instante depois = Instante::agora();
  ASSERT_FALSE(r.erro) << r.erro.mensagem();

  auto pedidos = srv.recebidas();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].metodo, "GET");
  EXPECT_EQ(pedidos[0].alvo, kDescoberta);
  EXPECT_EQ(pedidos[0].cabecalho("Accept"), "application/json");

  const Recebida& post = pedidos[1];
  EXPECT_EQ(post.metodo, "POST");
  EXPECT_EQ(post.alvo, "/token");
  // The form fields come out in name order. Spaces become '+', '/' becomes %2F, '+' becomes %2B
  // and '&' becomes %26. The client is identified in the body only, never in an Authorization
  // header.
  EXPECT_EQ(post.corpo, "client_id=kivo+cli%2F1&grant_type=refresh_token&refresh_token=r%2B1+x%26y");
  EXPECT_EQ(post.cabecalho("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(post.cabecalho("Accept"), "application/json");
  EXPECT_FALSE(post.tem("Authorization"));

  EXPECT_EQ(r.sessao.AccessToken, "acesso-novo");
  EXPECT_EQ(r.sessao.RefreshToken, "r2");
  EXPECT_GE(r.sessao.ExpiraEm, antes.mais(3600s));
  EXPECT_LE(r.sessao.ExpiraEm, depois.mais(3600s));
  // Only the access token, refresh token and expiry change. Context, subscriber and name come back
  // as they were.
  Sessao esperada = s;
  esperada.AccessToken = "acesso-novo";
  esperada.RefreshToken = "r2";
  esperada.ExpiraEm = r.sessao.ExpiraEm;
  EXPECT_EQ(r.sessao, esperada);
}

// invalid_grant maps to the invalid-session message. Other error codes name only the code, and
// their description is left out. An "error" member wins even on status 200. A body that is not
// JSON, has text after the JSON, or has expires_in as a string or a fraction is reported as
// non-JSON with the status. JSON without "error" on a 5xx gives only the status.
TEST(Renovar, RecusasEStatusDoProvedor) {
  const std::string kNaoJSON = " com um corpo que não é JSON";
  struct Caso {
    const char* nome;
    Resposta token;
    std::string mensagem;
  } casos[] = {
      {"invalid_grant", respostaJSON(400, R"({"error":"invalid_grant","error_description":"expirou"})"),
       "kivo: a sessão não vale mais"},
      {"outro código com descrição",
       respostaJSON(400, R"({"error":"invalid_client","error_description":"quem é você?"})"),
       "kivo: o provedor recusou a renovação (invalid_client)"},
      {"outro código sem descrição", respostaJSON(401, R"({"error":"unauthorized_client"})"),
       "kivo: o provedor recusou a renovação (unauthorized_client)"},
      {"200 com error", respostaJSON(200, R"({"access_token":"x","error":"temporarily_unavailable"})"),
       "kivo: o provedor recusou a renovação (temporarily_unavailable)"},
      {"500 JSON sem error", respostaJSON(500, R"({"message":"caiu"})"), "kivo: o provedor respondeu 500"},
      {"502 HTML", Resposta{.status = 502, .cabecalhos = {{"Content-Type", "text/html"}}, .corpo = "<html>bad gateway</html>"},
       "kivo: o provedor respondeu 502" + kNaoJSON},
      {"200 vazio", respostaJSON(200, ""), "kivo: o provedor respondeu 200" + kNaoJSON},
      {"texto depois do JSON", respostaJSON(200, R"({"access_token":"x"} {})"),
       "kivo: o provedor respondeu 200" + kNaoJSON},
      {"expires_in em texto", respostaJSON(200, R"({"access_token":"x","expires_in":"3600"})"),
       "kivo: o provedor respondeu 200" + kNaoJSON},
      {"expires_in fracionário", respostaJSON(200, R"({"access_token":"x","expires_in":1.5})"),
       "kivo: o provedor respondeu 200" + kNaoJSON},
      {"400 que não é JSON", respostaJSON(400, "invalid_grant"), "kivo: o provedor respondeu 400" + kNaoJSON},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case gets a fresh server, so `quantas` counts only that case's requests.
    ServidorHTTP srv;
    provedor(srv, c.token);
    Sessao s = sessaoDe(srv.url());
    kivo::Renovada r = kivo::Renovar(base::Contexto::fundo(), nullptr, s);
    ASSERT_TRUE(r.erro);
    EXPECT_EQ(r.erro.mensagem(), c.mensagem);
    // On failure the caller's session is handed back unchanged, not partly updated.
    EXPECT_EQ(r.sessao, s) << "a failed renewal gives the session back as it was";
    EXPECT_TRUE(r.sessao.ExpiraEm.identico(s.ExpiraEm));
    // Exactly two requests in every case: refusals are judged after the token POST, and nothing is
    // retried.
    EXPECT_EQ(srv.quantas(), 2u);
  }
}

// A bare invalid_grant yields an error equal to ErrSessaoInvalida, so callers can compare against
// the sentinel directly.
TEST(Renovar, InvalidGrantEhOProprioSentinela) {
  ServidorHTTP srv;
  provedor(srv, respostaJSON(400, R"({"error":"invalid_grant"})"));
  kivo::Renovada r = kivo::Renovar(base::Contexto::fundo(), nullptr, sessaoDe(srv.url()));
  EXPECT_EQ(r.erro, kivo::ErrSessaoInvalida);
}

// An empty refresh token fails with the same sentinel before any request, including discovery.
TEST(Renovar, SemRefreshTokenNaoFazPedido) {
  ServidorHTTP srv;
  provedor(srv, respostaJSON(200, R"({"access_token":"x"})"));
  Sessao s = sessaoDe(srv.url());
  s.RefreshToken.clear();
  kivo::Renovada r = kivo::Renovar(base::Contexto::fundo(), nullptr, s);
  EXPECT_EQ(r.erro, kivo::ErrSessaoInvalida);
  EXPECT_EQ(r.sessao, s);
  EXPECT_EQ(srv.quantas(), 0u);
}

// A 200 without access_token is refused, even though it carries a refresh token and a lifetime.
TEST(Renovar, SucessoSemAccessTokenEhRecusado) {
  ServidorHTTP srv;
  provedor(srv, respostaJSON(200, R"({"refresh_token":"r2","expires_in":60})"));
  Sessao s = sessaoDe(srv.url());
  kivo::Renovada r = kivo::Renovar(base::Contexto::fundo(), nullptr, s);
  ASSERT_TRUE(r.erro);
  EXPECT_EQ(r.sessao, s);
}

TEST(Renovar, DocumentoSemTokenEndpointNaoAlcancaNada) {
  ServidorHTTP srv;
  // Every request gets a document with an issuer but no token endpoint. Only discovery is sent,
  // and the failure keeps its cause under the prefix for talking to the identity provider.
  srv.roteiro([&](const Recebida&) { return respostaJSON(200, R"({"issuer":")" + srv.url() + R"("})"); });
  kivo::Renovada r = kivo::Renovar(base::Contexto::fundo(), nullptr, sessaoDe(srv.url()));
  ASSERT_TRUE(r.erro);
  EXPECT_EQ(r.erro.mensagem().rfind("kivo: falar com o provedor de identidade: ", 0), 0u) << r.erro.mensagem();
  EXPECT_TRUE(r.erro.causa());
  EXPECT_EQ(srv.quantas(), 1u);
}

TEST(Renovar, ProvedorForaDoArFalaComOProvedor) {
  // Nothing listens on that port, so the connection error comes back under the same prefix.
  std::string emissor = "http://127.0.0.1:" + std::to_string(teste::portaFechada());
  kivo::Renovada r = kivo::Renovar(base::Contexto::fundo(), nullptr, sessaoDe(emissor));
  ASSERT_TRUE(r.erro);
  EXPECT_EQ(r.erro.mensagem().rfind("kivo: falar com o provedor de identidade: ", 0), 0u) << r.erro.mensagem();
}

TEST(Renovar, ContextoCanceladoOuVencido) {
  // Cancelled before it starts.
  {
    ServidorHTTP srv;
    provedor(srv, respostaJSON(200, R"({"access_token":"x"})"));
    // The context is cancelled before the call, and the cancellation stays reachable through `e`
    // beneath the provider prefix.
    base::Contexto ctx = base::Contexto::fundo().comCancelamento();
    ctx.cancelar();
    kivo::Renovada r = kivo::Renovar(ctx, nullptr, sessaoDe(srv.url()));
    ASSERT_TRUE(r.erro);
    EXPECT_EQ(r.erro.mensagem().rfind("kivo: falar com o provedor de identidade: ", 0), 0u) << r.erro.mensagem();
    EXPECT_TRUE(r.erro.e(base::ErrCancelado));
  }
  // The deadline passes while the token endpoint takes its time: the
  // renewal counts against the deadline of the call that needed it.
  {
    ServidorHTTP srv;
    Resposta lenta = respostaJSON(200, R"({"access_token":"x"})");
    // The token endpoint waits 3 s against a 400 ms deadline. The call must end in under 2 s with
    // both requests received, so the deadline cuts the pending POST instead of waiting for it.
    lenta.atraso = 3s;
    provedor(srv, lenta);
    auto inicio = std::chrono::steady_clock::now();
    kivo::Renovada r = kivo::Renovar(base::Contexto::fundo().comPrazo(400ms), nullptr, sessaoDe(srv.url()));
    auto levou = std::chrono::steady_clock::now() - inicio;
    ASSERT_TRUE(r.erro);
    EXPECT_EQ(r.erro.mensagem().rfind("kivo: falar com o provedor de identidade: ", 0), 0u) << r.erro.mensagem();
    EXPECT_TRUE(r.erro.e(base::ErrPrazoEstourado));
    EXPECT_LT(levou, 2s);
    EXPECT_EQ(srv.quantas(), 2u);
  }
  // A context whose deadline is already past sends nothing that succeeds.
  {
    ServidorHTTP srv;
    provedor(srv, respostaJSON(200, R"({"access_token":"x"})"));
    // Sleeping 5 ms guarantees the 1 ms deadline has passed before the call begins.
    base::Contexto ctx = base::Contexto::fundo().comPrazo(1ms);
    std::this_thread::sleep_for(5ms);
    kivo::Renovada r = kivo::Renovar(ctx, nullptr, sessaoDe(srv.url()));
    ASSERT_TRUE(r.erro);
    EXPECT_EQ(r.erro.mensagem().rfind("kivo: falar com o provedor de identidade: ", 0), 0u) << r.erro.mensagem();
    EXPECT_TRUE(r.erro.e(base::ErrPrazoEstourado));
  }
}

// Spaces around the stored issuer and slashes at its end are trimmed before the discovery path is
// appended. So "  host//  " asks for /.well-known/openid-configuration, and "host/realms/kivo/"
// asks for /realms/kivo/.well-known/openid-configuration. Trailing slashes are ignored when the
// declared issuer is compared, and `Emissor` is returned exactly as the provider declared it.
TEST(Descobrir, EmissorAparadoComCaminhoEBarras) {
  struct Caso {
    const char* nome;
    std::string caminho;      // the issuer's path at the server
    std::string emissor;      // as stored in the session, after the address
    std::string declarado;    // the issuer the provider declares, after the address
    std::string pedido;       // the discovery request's target
  } casos[] = {
      {"barras finais e espaços", "", "//  ", "", kDescoberta},
      {"provedor declara com barra", "", "", "/", kDescoberta},
      {"provedor declara com várias barras", "", "/", "///", kDescoberta},
      {"emissor com caminho", "/realms/kivo", "/realms/kivo/", "/realms/kivo",
       std::string("/realms/kivo") + kDescoberta},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ServidorHTTP srv;
    std::string declarado = srv.url() + c.declarado;
    srv.roteiro([&](const Recebida&) { return respostaJSON(200, documento(declarado, srv.url() + "/token")); });
    // Every stored issuer gets two leading spaces, so trimming is exercised in each case.
    std::string emissor = "  " + srv.url() + c.emissor;
    auto e = kivo::Descobrir(base::Contexto::fundo(), nullptr, emissor);
    ASSERT_TRUE(e.ok()) << e.erro().mensagem();
    EXPECT_EQ(e->Emissor, declarado);
    EXPECT_EQ(e->Token, srv.url() + "/token");
    EXPECT_EQ(e->GrantTypes, (std::vector<std::string>{"refresh_token", "authorization_code"}));
    ASSERT_EQ(srv.quantas(), 1u);
    EXPECT_EQ(srv.ultima().alvo, c.pedido);
  }
}

// After trimming spaces and slashes, an empty issuer is "vazio". Anything without scheme and host,
// or with a bad port, escape, space or control byte, is "não é um endereço". The message quotes
// the input untrimmed, and a raw 0x01 byte is shown as the four characters \x01.
TEST(Descobrir, EmissorQueNaoServe) {
  struct Caso {
    std::string emissor;
    std::string mensagem;
  } casos[] = {
      {"", "kivo: emissor vazio"},
      {" \t\n ", "kivo: emissor vazio"},
      {"///", "kivo: emissor vazio"},
      {" / ", "kivo: emissor vazio"},
      {"kivo", R"(kivo: emissor "kivo" não é um endereço)"},
      {" kivo/ ", R"(kivo: emissor " kivo/ " não é um endereço)"},
      {"localhost:8080", R"(kivo: emissor "localhost:8080" não é um endereço)"},
      {"http://", R"(kivo: emissor "http://" não é um endereço)"},
      {"/caminho/só", R"(kivo: emissor "/caminho/só" não é um endereço)"},
      {"http://exa mple.com", R"(kivo: emissor "http://exa mple.com" não é um endereço)"},
      {"http://host:80x", R"(kivo: emissor "http://host:80x" não é um endereço)"},
      {"http://host/%zz", R"(kivo: emissor "http://host/%zz" não é um endereço)"},
      {"://host", R"(kivo: emissor "://host" não é um endereço)"},
      {"http://ho\x01st", R"(kivo: emissor "http://ho\x01st" não é um endereço)"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.emissor);
    auto e = kivo::Descobrir(base::Contexto::fundo(), nullptr, c.emissor);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.erro().mensagem(), c.mensagem);
  }
}

// A non-200 status, even a 302 with no Location, fails with the status and the full discovery URL.
// The declared issuer must equal the one asked for, with a missing issuer compared as "". Decoding
// stops after the first JSON value, so trailing text or a second document is ignored. Member names
// match regardless of case, and unknown members are skipped.
TEST(Descobrir, RespostasDoProvedor) {
  struct Caso {
    const char* nome;
    std::function<Resposta(const std::string& url)> resposta;
    std::function<std::string(const std::string& url)> mensagem;  // empty: success
  } casos[] = {
      {"404",
       [](const std::string&) { return respostaJSON(404, R"({"issuer":"x"})"); },
       [](const std::string& url) {
         return "kivo: o provedor de identidade respondeu 404 em " + url + kDescoberta;
       }},
      {"302 sem Location", [](const std::string&) { return Resposta{.status = 302}; },
       [](const std::string& url) {
         return "kivo: o provedor de identidade respondeu 302 em " + url + kDescoberta;
       }},
      {"outro emissor declarado",
       [](const std::string&) {
         return respostaJSON(200, documento("https://outro.example/", "https://outro.example/token"));
       },
       [](const std::string& url) {
         return R"(kivo: o provedor declara o emissor "https://outro.example/", e pedimos ")" + url + "\"";
       }},
      {"emissor declarado com caminho a mais",
       [](const std::string& url) { return respostaJSON(200, documento(url + "/x", url + "/token")); },
       [](const std::string& url) {
         return R"(kivo: o provedor declara o emissor ")" + url + R"(/x", e pedimos ")" + url + "\"";
       }},
      {"sem issuer", [](const std::string&) { return respostaJSON(200, "{}"); },
       [](const std::string& url) { return R"(kivo: o provedor declara o emissor "", e pedimos ")" + url + "\""; }},
      {"texto depois do documento",
       [](const std::string& url) { return respostaJSON(200, documento(url, url + "/token") + "\n<html>lixo</html>"); },
       nullptr},
      {"segundo documento depois do primeiro",
       [](const std::string& url) { return respostaJSON(200, documento(url, url + "/token") + documento("x", "y")); },
       nullptr},
      {"membros desconhecidos e maiúsculas",
       [](const std::string& url) {
         return respostaJSON(200, R"({"ISSUER":")" + url + R"(","extra":{"a":[1,2]},"Token_Endpoint":"t"})");
       },
       nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ServidorHTTP srv;
    std::string url = srv.url();
    srv.roteiro([&](const Recebida&) { return c.resposta(url); });
    // `url` has no trailing slash, so the declared issuer in the mismatch cases differs only by
    // what the provider added.
    auto e = kivo::Descobrir(base::Contexto::fundo(), nullptr, url);
    if (!c.mensagem) {
      EXPECT_TRUE(e.ok()) << e.erro().mensagem();
    } else {
      ASSERT_FALSE(e.ok());
      EXPECT_EQ(e.erro().mensagem(), c.mensagem(url));
    }
  }
}

// Each body fails at decoding: HTML, empty, truncated, a wrong member type, a non-object, or a 300
// KiB document whose fields are otherwise valid. The message is the prefix followed by the
// decoder's own message, and the decoder's error is kept as the cause.
TEST(Descobrir, DocumentoQueNaoEhOJSONEsperado) {
  const std::string kPrefixo = "kivo: a configuração do provedor não é o JSON esperado: ";
  std::string enorme = R"({"issuer":"x","pad":")" + std::string(300 * 1024, 'a') + R"("})";
  for (std::string corpo : {std::string("<html>oi</html>"), std::string(""), std::string(R"({"issuer":)"),
                            std::string(R"({"issuer":42})"), std::string(R"({"grant_types_supported":"x"})"),
                            std::string("[1,2]"), std::string("\"texto\""), enorme}) {
    SCOPED_TRACE(corpo.substr(0, 40));
    ServidorHTTP srv;
    srv.responder(respostaJSON(200, corpo));
    auto e = kivo::Descobrir(base::Contexto::fundo(), nullptr, srv.url());
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.erro().mensagem().rfind(kPrefixo, 0), 0u) << e.erro().mensagem();
    base::Erro causa = e.erro().causa();
    ASSERT_TRUE(causa) << "the decoder's error stays reachable";
    EXPECT_EQ(e.erro().mensagem(), kPrefixo + causa.mensagem());
  }
}

TEST(PedirToken, ErroDeLeituraVoltaComoVeio) {
  ServidorHTTP srv;
  Resposta cortada = respostaJSON(200, R"({"access_token":"abcdefghijklmnopqrstuvwxyz"})");
  // The connection is cut after 10 bytes of the response. The resulting read error is returned as
  // it came, without the "kivo: " wrapping.
  cortada.cortarApos = 10;
  srv.responder(cortada);
  auto r = kivo::pedirToken(base::Contexto::fundo(), nullptr, srv.url() + "/token", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro().mensagem().find("kivo: "), std::string::npos) << r.erro().mensagem();
}

// AplicarToken copies the access token and sets the expiry to `agora` plus expires_in when that is
// positive. Zero or negative leaves the expiry unset. An empty refresh token keeps the old one,
// and token type, scope and error description are ignored.
TEST(AplicarToken, ExpiracaoEOsDemaisCampos) {
  Sessao base = sessaoDe("https://id.example");
  base.Contexto = "c";
  base.BaseAPI = "b";
  Instante agora = Instante::agora();
  auto resposta = [](std::string acesso, std::string refresh, int64_t expira) {
    kivo::RespostaDeToken r;
    r.AccessToken = std::move(acesso);
    r.RefreshToken = std::move(refresh);
    r.ExpiraEmSeg = expira;
    return r;
  };
  kivo::RespostaDeToken comExtras = resposta("a5", "", 1);
  comExtras.TipoDeToken = "Bearer";
  comExtras.Escopo = "openid";
  comExtras.ErroDescricao = "d";
  struct Caso {
    const char* nome;
    kivo::RespostaDeToken r;
    std::string refresh;
    Instante expira;
  } casos[] = {
      {"3600 s com refresh novo", resposta("a1", "r9", 3600), "r9", agora.mais(3600s)},
      {"sem expires_in, sem refresh", resposta("a2", "", 0), base.RefreshToken, Instante{}},
      {"expires_in negativo", resposta("a4", "", -30), base.RefreshToken, Instante{}},
      {"tipo, escopo e descrição ignorados", comExtras, base.RefreshToken, agora.mais(1s)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Sessao s = kivo::AplicarToken(base, c.r, agora);
    Sessao esperada = base;
    esperada.AccessToken = c.r.AccessToken;
    esperada.RefreshToken = c.refresh;
    esperada.ExpiraEm = c.expira;
    EXPECT_EQ(s, esperada);
    // Equality alone would not tell an unset instant from a set one, so `definido` is compared as
    // well.
    EXPECT_EQ(s.ExpiraEm.definido, c.expira.definido);
  }
  // A lifetime far beyond any token's is still a valid, writable instant.
  Sessao longe = kivo::AplicarToken(base, resposta("a", "", INT64_MAX), agora);
  EXPECT_TRUE(longe.ExpiraEm.definido);
  EXPECT_GE(longe.ExpiraEm, agora.mais(std::chrono::hours(24 * 365 * 100)));
  EXPECT_TRUE(kivo::formatarRFC3339(longe.ExpiraEm).ok());
}

}  // namespace
