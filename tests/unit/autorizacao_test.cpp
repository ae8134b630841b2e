// The resource server as the HTTP transport meets it: bearer tokens verified
// against an issuer on loopback (discovery and JWK set served over HTTP),
// refused each for its reason; the metadata document and the challenge; and
// the real OpenID provider of tests/idp issuing a token this server accepts.
#include "transporte/autorizacao.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/url.h"
#include "comum/assinador_jwt.h"
#include "comum/emissor_falso.h"
#include "comum/provedor_oidc.h"
#include "json/json.h"
#include "kivo/troca_de_identidade.h"

namespace {

using teste::ChaveDeTeste;
using teste::tokenAssinado;
using transporte::Autorizacao;
using transporte::OpcoesOAuth;

// The public URL handed to the options and the audience every good token carries. The comparison
// is exact, since a trailing slash is refused below.
const char kPublica[] = "http://127.0.0.1:9/mcp";

// Unix seconds, the unit of exp, nbf and iat.
int64_t agora() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The keys of every test, made once: RSA takes a while to generate.
struct Chaves {
  ChaveDeTeste rsa = ChaveDeTeste::rsa("k-rsa");
  ChaveDeTeste ec256 = ChaveDeTeste::ec("k-ec256", "P-256");
  ChaveDeTeste ec384 = ChaveDeTeste::ec("k-ec384", "P-384");
  ChaveDeTeste fora = ChaveDeTeste::rsa("k-fora");  // never published
};
const Chaves& chaves() {
  // A function-local static is built on the first call, with initialization that is safe across
  // threads, and shared by every test after that.
  static const Chaves c;
  return c;
}

OpcoesOAuth opcoes(const std::string& emissor) {
  // Valid options with no scopes; the other tests change one field at a time.
  return OpcoesOAuth{.emissor = emissor,
                     .urlPublica = kPublica,
                     .clienteId = "kivo-mcp",
                     .clienteSegredo = "segredo",
                     .recursoDaAPI = "https://api.kivo.dev/api/v1",
                     .escopos = {}};
}

// The claims of a token, each one replaceable; an empty text leaves it out.
struct Carga {
  // Each field holds raw JSON text, so strings carry their own quotes. An empty iss means the
  // issuer's own URL, so iss can be replaced but never left out.
  std::string iss{}, aud = std::string("\"") + kPublica + "\"", sub = "\"ana\"";
  // Default initializers run on every construction, so each Carga reads the clock anew: exp is 300
  // s ahead, iat is now, and nbf is absent.
  std::string exp = std::to_string(agora() + 300), nbf{}, iat = std::to_string(agora());
  std::string json(const std::string& emissor) const {
    std::string s = "{";
    auto membro = [&](const char* nome, const std::string& valor) {
      if (valor.empty()) return;
      if (s.size() > 1) s += ",";
      s += std::string("\"") + nome + "\":" + valor;
    };
    membro("iss", iss.empty() ? "\"" + emissor + "\"" : iss);
    membro("aud", aud);
    membro("sub", sub);
    membro("exp", exp);
    membro("nbf", nbf);
    membro("iat", iat);
    return s + "}";
  }
};

std::string cabecalho(const std::string& alg, const std::string& kid) {
  // Nothing is escaped, so alg and kid must not contain quotes. The "crit" case builds its header
  // by hand for that reason.
  return R"({"alg":")" + alg + R"(","typ":"JWT","kid":")" + kid + R"("})";
}

std::string assinado(const ChaveDeTeste& k, const std::string& alg, const std::string& carga) {
  // The header names the key's own kid; the mismatched-kid cases call tokenAssinado directly
  // instead.
  return tokenAssinado(k, alg, cabecalho(alg, k.kid()), carga);
}

class Verificar : public ::testing::Test {
 protected:
  // Each test gets a fresh fake issuer that publishes the RSA and both EC keys but not "fora", and
  // a verifier pointed at it, so the count of key-set fetches starts from zero.
  void SetUp() override {
    const Chaves& c = chaves();
    emissor_.chaves(teste::conjuntoJWK({&c.rsa, &c.ec256, &c.ec384}));
    auto a = Autorizacao::Nova(opcoes(emissor_.url()), nullptr);
    ASSERT_TRUE(a) << a.erro().mensagem();
    aut_ = std::move(*a);
  }
  // Fills iss with this fixture's issuer URL unless the case overrides it.
  std::string carga(Carga c = {}) const { return c.json(emissor_.url()); }

  teste::EmissorFalso emissor_;
  std::unique_ptr<Autorizacao> aut_;
};

TEST_F(Verificar, TokensAceitosERecusadosCadaUmPeloSeuMotivo) {
  const Chaves& k = chaves();
  const int64_t t = agora();
  const std::string bom = assinado(k.rsa, "RS256", carga());
  // p1 and p2 are the first and last dots, splitting header, payload and signature so that parts
  // can be swapped.
  const size_t p1 = bom.find('.'), p2 = bom.rfind('.');
  const std::string cabecalhoRS = bom.substr(0, p1);
  // A payload naming a different subject, never signed, spliced between the genuine header and
  // signature.
  const std::string outraCarga = teste::base64url(carga({.sub = "\"mallory\""}));
  const std::string semAlg = teste::base64url(R"({"alg":"none","typ":"JWT"})");
  // Header and payload for an HMAC token whose secret is the RSA public key's PEM. It must be
  // refused for its algorithm, not checked with that key.
  const std::string hs = teste::base64url(cabecalho("HS256", "k-rsa")) + "." + teste::base64url(carga());

  struct Caso {
    const char* nome;
    std::string token;
    std::string motivo;  // empty: accepted
  };
  // The clock cases put the allowance between 30 and 90 s for exp (t-30 accepted, t-90 refused)
  // and between 30 and 120 s for nbf and iat.
  const std::vector<Caso> casos = {
      {"RS256", bom, ""},
      {"RS384", assinado(k.rsa, "RS384", carga()), ""},
      {"RS512", assinado(k.rsa, "RS512", carga()), ""},
      {"PS256", assinado(k.rsa, "PS256", carga()), ""},
      {"ES256", assinado(k.ec256, "ES256", carga()), ""},
      {"ES384", assinado(k.ec384, "ES384", carga()), ""},
      {"aud num vetor", assinado(k.rsa, "RS256", carga({.aud = R"(["outro",")" + std::string(kPublica) + "\"]"})), ""},
      {"vencido há 30 s, dentro da folga", assinado(k.rsa, "RS256", carga({.exp = std::to_string(t - 30)})), ""},
      {"nbf e iat 30 s à frente, dentro da folga",
       assinado(k.rsa, "RS256", carga({.nbf = std::to_string(t + 30), .iat = std::to_string(t + 30)})), ""},
      {"exp com fração", assinado(k.rsa, "RS256", carga({.exp = std::to_string(t + 300) + ".5"})), ""},

      {"outra audiência", assinado(k.rsa, "RS256", carga({.aud = R"("http://127.0.0.1:9/outro")"})),
       "audiência errada"},
      {"audiência com barra a mais", assinado(k.rsa, "RS256", carga({.aud = R"("http://127.0.0.1:9/mcp/")"})),
       "audiência errada"},
      {"vetor de aud sem a nossa", assinado(k.rsa, "RS256", carga({.aud = R"(["a",1,null])"})), "audiência errada"},
      {"sem aud", assinado(k.rsa, "RS256", carga({.aud = ""})), "audiência errada"},
      {"outro emissor", assinado(k.rsa, "RS256", carga({.iss = R"("http://127.0.0.1:1")"})), "emissor errado"},
      {"vencido além da folga", assinado(k.rsa, "RS256", carga({.exp = std::to_string(t - 90)})), "token expirado"},
      {"ainda não vale", assinado(k.rsa, "RS256", carga({.nbf = std::to_string(t + 120)})),
       "token ainda não vale (nbf)"},
      {"emitido no futuro", assinado(k.rsa, "RS256", carga({.iat = std::to_string(t + 120)})),
       "token emitido no futuro (iat)"},
      {"sem exp", assinado(k.rsa, "RS256", carga({.exp = ""})), "falta exp"},
      {"exp que é texto", assinado(k.rsa, "RS256", carga({.exp = "\"amanhã\""})), "exp não é um número"},
      {"sem sub", assinado(k.rsa, "RS256", carga({.sub = ""})), "falta sub"},
      {"alg none", semAlg + "." + teste::base64url(carga()) + ".", "algoritmo não aceito"},
      {"HS256 com a chave pública como segredo", hs + "." + teste::base64url(teste::hmacSHA256(k.rsa.pemPublica(), hs)),
       "algoritmo não aceito"},
      {"alg desconhecido", tokenAssinado(k.rsa, "RS256", cabecalho("RS1024", "k-rsa"), carga()),
       "algoritmo não aceito"},
      {"chave que o emissor não publica", assinado(k.fora, "RS256", carga()), "chave desconhecida"},
      {"ES256 com o kid da chave RSA", tokenAssinado(k.ec256, "ES256", cabecalho("ES256", "k-rsa"), carga()),
       "chave desconhecida"},
      {"outra chave com o kid publicado", tokenAssinado(k.fora, "RS256", cabecalho("RS256", "k-rsa"), carga()),
       "assinatura inválida"},
      {"carga trocada", cabecalhoRS + "." + outraCarga + bom.substr(p2), "assinatura inválida"},
      {"cabeçalho trocado",
       teste::base64url(R"({"alg":"RS256","kid":"k-rsa"})") + bom.substr(p1), "assinatura inválida"},
      {"assinatura sem o último byte", bom.substr(0, bom.size() - 2), "assinatura inválida"},
      {"ES256 com assinatura DER",
       [&] {
         std::string e = assinado(k.ec256, "ES256", carga());
         // Seventy 0x30 bytes replace the signature, shaped like a DER encoding instead of the
         // fixed-length form ES256 tokens carry, and must fail as an invalid signature.
         return e.substr(0, e.rfind('.') + 1) + teste::base64url(std::string(70, '\x30'));
       }(),
       "assinatura inválida"},
      {"crit", tokenAssinado(k.rsa, "RS256", R"({"alg":"RS256","kid":"k-rsa","crit":["x"],"x":1})", carga()),
       "cabeçalho com crit não aceito"},
      {"duas partes", cabecalhoRS + "." + outraCarga, "token malformado: não tem três partes"},
      {"quatro partes", bom + ".x", "token malformado: não tem três partes"},
      {"base64 com preenchimento", cabecalhoRS + "=" + bom.substr(p1), "token malformado: base64url inválido"},
      {"base64 padrão", bom.substr(0, p1) + "+/" + bom.substr(p1), "token malformado: base64url inválido"},
      {"cabeçalho que não é JSON", teste::base64url("{alg:RS256}") + bom.substr(p1),
       "token malformado: cabeçalho não é um objeto JSON"},
      {"carga que é um vetor", tokenAssinado(k.rsa, "RS256", cabecalho("RS256", "k-rsa"), "[1]"),
       "token malformado: carga não é um objeto JSON"},
      {"vazio", "", "token vazio"},
      {"longo demais", bom + std::string(20000, 'A'), "token longo demais"},
  };
  for (const Caso& c : casos) {
    // Each case is checked on the same verifier, so the key set fetched for the first token serves
    // every later one.
    auto r = aut_->verificar(base::Contexto::fundo(), c.token);
    if (c.motivo.empty()) {
      ASSERT_TRUE(r) << c.nome << ": " << r.erro().mensagem();
      EXPECT_EQ(r->sujeito, "ana") << c.nome;
      // An accepted caller carries the subject and the exact token text it was given.
      EXPECT_EQ(r->token, c.token) << c.nome;
      continue;
    }
    ASSERT_FALSE(r) << c.nome;
    EXPECT_EQ(r.erro().mensagem(), c.motivo) << c.nome;
    // Every refusal, malformed or not, is ErrTokenRecusado with its own reason as the whole
    // message.
    EXPECT_TRUE(r.erro().e(transporte::ErrTokenRecusado)) << c.nome;
  }
  // The set fetched once: the unknown kids all came within the interval
  // that follows a fetch, which asks nothing more of the issuer.
  EXPECT_EQ(emissor_.pedidosDoJWKS(), 1u);
}

TEST_F(Verificar, ChamadasJuntasVerificamSemCorrida) {
  const std::string token = assinado(chaves().ec256, "ES256", carga());
  std::vector<std::thread> ts;
  std::atomic<int> aceitos{0};
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      // Eight threads of 20 calls each must all succeed, 8 × 20 = 160, and still cause a single
      // key-set fetch.
      for (int j = 0; j < 20; ++j) aceitos += aut_->verificar(base::Contexto::fundo(), token).ok();
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(aceitos.load(), 160);
  EXPECT_EQ(emissor_.pedidosDoJWKS(), 1u);
}

TEST_F(Verificar, TempoDeUmaVerificacao) {
  const Chaves& k = chaves();
  for (auto [alg, chave] : {std::pair{"RS256", &k.rsa}, {"PS256", &k.rsa}, {"ES256", &k.ec256}, {"ES384", &k.ec384}}) {
    const std::string token = assinado(*chave, alg, carga());
    // The untimed first call fetches the keys, so the loop measures verification alone. The time
    // is only printed, never asserted.
    ASSERT_TRUE(aut_->verificar(base::Contexto::fundo(), token));
    constexpr int kVezes = 300;
    auto inicio = std::chrono::steady_clock::now();
    for (int i = 0; i < kVezes; ++i) ASSERT_TRUE(aut_->verificar(base::Contexto::fundo(), token));
    auto us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - inicio).count() / kVezes;
    std::printf("verificar %s: %.1f µs por token\n", alg, us);
  }
}

TEST(Autorizacao, OpcoesRecusadas) {
  struct Caso {
    const char* nome;
    // A captureless lambda converts to this function pointer, one change per case.
    void (*mudar)(OpcoesOAuth&);
    const char* inicio;
  };
  const Caso casos[] = {
      {"emissor http fora de loopback", [](OpcoesOAuth& o) { o.emissor = "http://id.example"; },
       "oauth: o emissor \"http://id.example\" precisa ser https"},
      {"emissor relativo", [](OpcoesOAuth& o) { o.emissor = "id.example"; }, "oauth: o emissor \"id.example\" não é"},
      {"url pública com fragmento", [](OpcoesOAuth& o) { o.urlPublica = "https://mcp.example/mcp#x"; },
       "oauth: a url pública \"https://mcp.example/mcp#x\" tem fragmento"},
      {"url pública com consulta", [](OpcoesOAuth& o) { o.urlPublica = "https://mcp.example/mcp?a=1"; },
       "oauth: a url pública \"https://mcp.example/mcp?a=1\" não pode ter consulta"},
      {"url pública com aspas", [](OpcoesOAuth& o) { o.urlPublica = "https://mcp.example/m\"cp"; },
       "oauth: a url pública"},
      {"sem id", [](OpcoesOAuth& o) { o.clienteId.clear(); }, "oauth: falta o id do cliente"},
      {"sem segredo", [](OpcoesOAuth& o) { o.clienteSegredo.clear(); }, "oauth: falta o segredo do cliente"},
      {"API relativa", [](OpcoesOAuth& o) { o.recursoDaAPI = "/api/v1"; }, "oauth: o endereço da API \"/api/v1\""},
  };
  for (const Caso& c : casos) {
    // Each case starts from valid https options, so the one change is the only thing at fault. The
    // last line confirms the unchanged options are accepted.
    OpcoesOAuth o = opcoes("https://id.example");
    c.mudar(o);
    auto a = Autorizacao::Nova(o, nullptr);
    ASSERT_FALSE(a) << c.nome;
    // Only the start of the message is fixed, so some cases check just the field they name.
    EXPECT_EQ(a.erro().mensagem().rfind(c.inicio, 0), 0u) << c.nome << ": " << a.erro().mensagem();
  }
  EXPECT_TRUE(Autorizacao::Nova(opcoes("https://id.example"), nullptr));
}

TEST(Autorizacao, MetadadosEDesafio) {
  struct Caso {
    std::string publica;
    std::vector<std::string> escopos;
    std::string caminho, metadados, url;
  };
  const Caso casos[] = {
      {"https://mcp.example.com/mcp", {}, "/.well-known/oauth-protected-resource/mcp",
       R"({"resource":"https://mcp.example.com/mcp","authorization_servers":["https://id.example"],)"
       R"("bearer_methods_supported":["header"]})",
       "https://mcp.example.com/.well-known/oauth-protected-resource/mcp"},
      {"https://mcp.example.com", {"kivo:ler", "kivo:escrever"}, "/.well-known/oauth-protected-resource",
       R"({"resource":"https://mcp.example.com","authorization_servers":["https://id.example"],)"
       R"("bearer_methods_supported":["header"],"scopes_supported":["kivo:ler","kivo:escrever"]})",
       "https://mcp.example.com/.well-known/oauth-protected-resource"},
      {"https://mcp.example.com:8443/a/b/", {}, "/.well-known/oauth-protected-resource/a/b",
       R"({"resource":"https://mcp.example.com:8443/a/b/","authorization_servers":["https://id.example"],)"
       R"("bearer_methods_supported":["header"]})",
       "https://mcp.example.com:8443/.well-known/oauth-protected-resource/a/b"},
  };
  for (const Caso& c : casos) {
    OpcoesOAuth o = opcoes("https://id.example");
    o.urlPublica = c.publica;
    o.escopos = c.escopos;
    auto a = Autorizacao::Nova(o, nullptr);
    ASSERT_TRUE(a) << a.erro().mensagem();
    // The metadata path is the well-known prefix followed by the public URL's path, with the
    // trailing slash dropped ("/a/b/" gives "/a/b") and nothing added for an empty path.
    EXPECT_EQ((*a)->caminhoDosMetadados(), c.caminho);
    // resource repeats the public URL verbatim, trailing slash included. scopes_supported appears
    // only when scopes were configured.
    EXPECT_EQ((*a)->metadados(), c.metadados);
    EXPECT_EQ((*a)->desafio(false), "Bearer resource_metadata=\"" + c.url + "\"");
    // With true, the challenge adds error="invalid_token" after the metadata URL.
    EXPECT_EQ((*a)->desafio(true), "Bearer resource_metadata=\"" + c.url + "\", error=\"invalid_token\"");
  }
}

// The real provider (oauth2-mock-server): a token it issues for this server's
// address is accepted; one issued without a resource is not for us; and it
// does not know the token-exchange grant, which comes back as a refusal.
TEST(ProvedorReal, TokenDoProvedorAceitoETrocaRecusada) {
  teste::ProvedorOIDC idp;
  // The test is skipped, with the reason, when the provider cannot be started here.
  if (std::string motivo = idp.iniciar("refresh-inicial", "kivo-mcp"); !motivo.empty()) GTEST_SKIP() << motivo;

  // Posts a form to the provider's token endpoint and returns access_token, or an empty string.
  // The provider's record of the request is then taken and discarded, waiting up to 5 s.
  auto pedir = [&](const base::Consulta& form) {
    auto r = kivo::postar(base::Contexto::fundo(), nullptr, idp.emissor() + "/token",
                          "application/x-www-form-urlencoded", base::codificarFormulario(form), "idp: ");
    EXPECT_TRUE(r) << r.erro().mensagem();
    EXPECT_EQ(r->status, 200) << r->corpo;
    auto doc = json::analisar(r->corpo);
    std::string token;
    if (doc) base::ignorar(json::Objeto::de(doc->raiz())->texto("access_token", token));
    (void)idp.proximoPedido(std::chrono::seconds(5));
    return token;
  };
  // A resource set to kPublica yields a token whose audience is this server, while the second
  // token asks for no resource.
  const std::string paraNos =
      pedir({{"grant_type", {"password"}}, {"username", {"ana"}}, {"resource", {kPublica}}, {"client_id", {"x"}}});
  const std::string semRecurso = pedir({{"grant_type", {"password"}}, {"username", {"ana"}}, {"client_id", {"x"}}});
  ASSERT_FALSE(paraNos.empty());

  auto a = Autorizacao::Nova(opcoes(idp.emissor()), nullptr);
  ASSERT_TRUE(a) << a.erro().mensagem();
  auto chamador = (*a)->verificar(base::Contexto::fundo(), paraNos);
  ASSERT_TRUE(chamador) << chamador.erro().mensagem();
  EXPECT_EQ(chamador->sujeito, "ana");
  // The caller's expiry comes from the token and lies in the future.
  EXPECT_GT(chamador->expira, agora());

  auto outro = (*a)->verificar(base::Contexto::fundo(), semRecurso);
  ASSERT_FALSE(outro);
  // Without a resource, the provider's token does not name this server, so it fails on audience.
  EXPECT_EQ(outro.erro().mensagem(), "audiência errada");

  // The provider answers an unknown grant before its hooks run, so the
  // refusal is all there is to see of it.
  auto api = (*a)->tokenDaAPI(base::Contexto::fundo(), *chamador);
  // The exchange for an API token is answered with invalid_grant and surfaces as this refusal.
  ASSERT_FALSE(api);
  EXPECT_EQ(api.erro().mensagem(), "troca: o emissor recusou a troca (invalid_grant)");
}

}  // namespace
