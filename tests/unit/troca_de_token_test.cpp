// Token exchange at a token endpoint on loopback written from RFC 8693's
// contract (oauth2-mock-server does not know the grant): the request as
// sent, the cache per caller token and its expiry, one exchange for callers
// asking at once, the bound on entries, and the refusals.
#include "transporte/troca_de_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/url.h"
#include "comum/servidor_http.h"
#include "kivo/base64.h"

namespace {

using namespace std::chrono_literals;
using teste::Recebida;
using teste::Resposta;
using teste::respostaJSON;
using transporte::OpcoesDaTroca;
using transporte::TrocaDeToken;

// Unix seconds from now plus the offset; the tests pass it as the caller token's expiry.
int64_t daqui(int64_t segundos) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() +
         segundos;
}

OpcoesDaTroca opcoes() {
  // The id and secret contain a space, a colon, "&" and "=", so the test can see form encoding
  // happen before Base64.
  return OpcoesDaTroca{.clienteId = "kivo mcp:1", .clienteSegredo = "s&gr=do", .recurso = "https://api.kivo.dev/api/v1"};
}

// A token endpoint that hands out "api-<n>" with `expiraEm` (none when 0)
// and counts the exchanges.
struct Endpoint {
  teste::ServidorHTTP srv;
  std::atomic<int> trocas{0};
  explicit Endpoint(int expiraEm = 3600, std::chrono::milliseconds atraso = 0ms) {
    srv.roteiro([this, expiraEm, atraso](const Recebida&) {
      // n counts exchanges from 1, so "api-<n>" tells which exchange produced a token.
      int n = ++trocas;
      std::string corpo = R"({"access_token":"api-)" + std::to_string(n) +
                          R"(","issued_token_type":"urn:ietf:params:oauth:token-type:access_token","token_type":"Bearer")";
      // With expiraEm 0, expires_in is left out of the response.
      if (expiraEm > 0) corpo += R"(,"expires_in":)" + std::to_string(expiraEm);
      Resposta r = respostaJSON(200, corpo + "}");
      r.atraso = atraso;
      return r;
    });
  }
  std::string url() const { return srv.url() + "/token"; }
};

TEST(TrocaDeToken, PedeComoClienteConfidencialEGuardaPorToken) {
  Endpoint ep;
  TrocaDeToken troca(opcoes(), nullptr);
  const auto ctx = base::Contexto::fundo();

  auto a = troca.tokenPara(ctx, ep.url(), "token-da-ana", daqui(600));
  ASSERT_TRUE(a) << a.erro().mensagem();
  EXPECT_EQ(*a, "api-1");
  const Recebida r = ep.srv.ultima();
  EXPECT_EQ(r.metodo, "POST");
  EXPECT_EQ(r.caminho, "/token");
  EXPECT_EQ(r.cabecalho("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.cabecalho("Accept"), "application/json");
  // client_secret_basic: id and secret form-encoded, then Base64.
  EXPECT_EQ(r.cabecalho("Authorization"), "Basic " + kivo::codificarBase64("kivo+mcp%3A1:s%26gr%3Ddo"));
  // The body must equal these five fields form-encoded in this order, so extra or reordered fields
  // fail.
  EXPECT_EQ(r.corpo, base::codificarFormulario({
                         {"grant_type", {"urn:ietf:params:oauth:grant-type:token-exchange"}},
                         {"requested_token_type", {"urn:ietf:params:oauth:token-type:access_token"}},
                         {"resource", {"https://api.kivo.dev/api/v1"}},
                         {"subject_token", {"token-da-ana"}},
                         {"subject_token_type", {"urn:ietf:params:oauth:token-type:access_token"}},
                     }));

  // The same caller token: from the cache; another: a new exchange.
  EXPECT_EQ(*troca.tokenPara(ctx, ep.url(), "token-da-ana", daqui(600)), "api-1");
  EXPECT_EQ(*troca.tokenPara(ctx, ep.url(), "token-do-bruno", daqui(600)), "api-2");
  EXPECT_EQ(*troca.tokenPara(ctx, ep.url(), "token-da-ana", daqui(600)), "api-1");
  // Three calls but two exchanges, one per distinct caller token, and two cache entries.
  EXPECT_EQ(ep.trocas.load(), 2);
  EXPECT_EQ(troca.entradas(), 2u);
}

// A token is cached for the shorter of expires_in minus a 60 s margin and the caller token's
// remaining life. For example, 61 − 60 = 1 s beats 600 s, and 3600 − 60 = 3540 s loses to the
// caller's 1 s. At 60 s nothing is left after the margin, and a response without expires_in is not
// cached at all.
TEST(TrocaDeToken, TrocaDeNovoQuandoVenceOuNaoSabeQuandoVence) {
  const auto ctx = base::Contexto::fundo();
  struct Caso {
    const char* nome;
    int expiresIn;         // of the platform token
    int64_t doSujeito;     // the caller token's remaining life, seconds
    bool guardadoUmSegundo;
  };
  const Caso casos[] = {
      {"expires_in de 61 s: guardado 1 s (margem de 60 s)", 61, 600, true},
      {"token do chamador vence em 1 s: guardado até lá", 3600, 1, true},
      {"expires_in de 60 s: nada sobra depois da margem", 60, 600, false},
      {"sem expires_in: não é guardado", 0, 600, false},
  };
  for (const Caso& c : casos) {
    Endpoint ep(c.expiresIn);
    TrocaDeToken troca(opcoes(), nullptr);
    const int64_t exp = daqui(c.doSujeito);
    EXPECT_EQ(*troca.tokenPara(ctx, ep.url(), "t", exp), "api-1") << c.nome;
    EXPECT_EQ(*troca.tokenPara(ctx, ep.url(), "t", exp), c.guardadoUmSegundo ? "api-1" : "api-2") << c.nome;
    if (!c.guardadoUmSegundo) continue;
    // Sleeping 1.1 s outlives the 1 s entry, so the next call exchanges again and gets api-2.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(*troca.tokenPara(ctx, ep.url(), "t", exp), "api-2") << c.nome;
  }
}

// Twelve callers ask for the same token while the endpoint takes 300 ms. All of them get api-1,
// and the endpoint counts one exchange, so the later callers waited for the first exchange instead
// of starting their own.
TEST(TrocaDeToken, ChamadoresJuntosEsperamUmaTroca) {
  Endpoint ep(3600, 300ms);
  TrocaDeToken troca(opcoes(), nullptr);
  std::vector<std::thread> ts;
  std::vector<std::string> obtidos(12);
  for (size_t i = 0; i < obtidos.size(); ++i) {
    ts.emplace_back([&, i] {
      auto r = troca.tokenPara(base::Contexto::fundo(), ep.url(), "mesmo-token", daqui(600));
      obtidos[i] = r ? *r : r.erro().mensagem();
    });
  }
  for (auto& t : ts) t.join();
  for (const std::string& o : obtidos) EXPECT_EQ(o, "api-1");
  EXPECT_EQ(ep.trocas.load(), 1);
}

// The first caller's 100 ms deadline runs out during the 400 ms exchange, and the second caller
// starts waiting 30 ms later. The second caller does not get the first one's deadline error; it
// gets api-2 from a new exchange, because the abandoned one already took api-1 at the endpoint.
TEST(TrocaDeToken, QuemEsperaNaoHerdaADesistenciaDeQuemTrocava) {
  Endpoint ep(3600, 400ms);
  TrocaDeToken troca(opcoes(), nullptr);
  std::string doPrimeiro, doSegundo;
  std::thread primeiro([&] {
    auto ctx = base::Contexto::fundo().comPrazo(100ms);
    auto r = troca.tokenPara(ctx, ep.url(), "t", daqui(600));
    doPrimeiro = r ? *r : r.erro().mensagem();
  });
  std::this_thread::sleep_for(30ms);
  auto r = troca.tokenPara(base::Contexto::fundo(), ep.url(), "t", daqui(600));
  primeiro.join();
  EXPECT_NE(doPrimeiro.find("context deadline exceeded"), std::string::npos) << doPrimeiro;
  ASSERT_TRUE(r) << r.erro().mensagem();
  EXPECT_EQ(*r, "api-2");
}

// With at most 3 entries, adding t4 drops t1, the oldest. t4 is still served from the cache, while
// t1 needs a fifth exchange.
TEST(TrocaDeToken, CacheLimitadoLargaOMaisAntigo) {
  Endpoint ep;
  OpcoesDaTroca o = opcoes();
  o.maximoDeEntradas = 3;
  TrocaDeToken troca(o, nullptr);
  const auto ctx = base::Contexto::fundo();
  for (const char* t : {"t1", "t2", "t3", "t4"}) ASSERT_TRUE(troca.tokenPara(ctx, ep.url(), t, daqui(600)));
  EXPECT_EQ(troca.entradas(), 3u);
  EXPECT_EQ(*troca.tokenPara(ctx, ep.url(), "t4", daqui(600)), "api-4");  // kept
  EXPECT_EQ(*troca.tokenPara(ctx, ep.url(), "t1", daqui(600)), "api-5");  // given up, exchanged again
  EXPECT_EQ(ep.trocas.load(), 5);
}

TEST(TrocaDeToken, RecusasNaoSaoGuardadasNemCitamToken) {
  const std::string sujeito = "token-secreto-do-chamador";
  struct Caso {
    const char* nome;
    Resposta resposta;
    std::string erro;
  };
  const std::vector<Caso> casos = {
      {"invalid_grant", respostaJSON(400, R"({"error":"invalid_grant","error_description":"x"})"),
       "troca: o emissor recusou a troca (invalid_grant)"},
      {"código com controle", respostaJSON(401, "{\"error\":\"a\\nb c\"}"), "troca: o emissor recusou a troca (a?b?c)"},
      {"500 sem JSON", Resposta{.status = 500, .corpo = "caiu"}, "troca: o emissor respondeu 500"},
      {"200 sem JSON", Resposta{.status = 200, .corpo = "ok"},
       "troca: o emissor respondeu 200 com um corpo que não é um objeto JSON"},
      {"200 sem access_token", respostaJSON(200, R"({"token_type":"Bearer"})"),
       "troca: o emissor respondeu sem access_token"},
      {"o próprio token de volta", respostaJSON(200, R"({"access_token":")" + sujeito + R"(","expires_in":600})"),
       "troca: o emissor devolveu o próprio token do chamador"},
      {"tipo N_A", respostaJSON(200, R"({"access_token":"x","token_type":"N_A"})"),
       "troca: o emissor deu um token do tipo \"N_A\", não Bearer"},
  };
  for (const Caso& c : casos) {
    teste::ServidorHTTP srv;
    srv.roteiro([&](const Recebida&) { return c.resposta; });
    TrocaDeToken troca(opcoes(), nullptr);
    // Each case asks twice, and both requests reach the server, so a refusal is never cached.
    for (int vez = 0; vez < 2; ++vez) {
      auto r = troca.tokenPara(base::Contexto::fundo(), srv.url() + "/token", sujeito, daqui(600));
      ASSERT_FALSE(r) << c.nome;
      EXPECT_EQ(r.erro().mensagem(), c.erro) << c.nome;
    }
    EXPECT_EQ(srv.quantas(), 2u) << c.nome;
    // No refusal leaves an entry behind.
    EXPECT_EQ(troca.entradas(), 0u) << c.nome;
  }

  // A closed port gives a connection error, which gets the "falar com o emissor" prefix.
  TrocaDeToken troca(opcoes(), nullptr);
  auto r = troca.tokenPara(base::Contexto::fundo(), "http://127.0.0.1:" + std::to_string(teste::portaFechada()) + "/t",
                           sujeito, daqui(600));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro().mensagem().rfind("troca: falar com o emissor: ", 0), 0u) << r.erro().mensagem();
  // The caller's token never appears in the error message.
  EXPECT_EQ(r.erro().mensagem().find(sujeito), std::string::npos);
}

}  // namespace
