// The issuer's keys as held by this server, against an issuer on loopback:
// a key the issuer starts using is fetched, a flood of made-up kids costs
// one fetch per interval, and an issuer out of reach is an error value.
#include "transporte/jwks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comum/assinador_jwt.h"
#include "comum/emissor_falso.h"
#include "comum/servidor_http.h"
#include "transporte/descoberta.h"

namespace {

using namespace std::chrono_literals;
using teste::ChaveDeTeste;
using transporte::ChavesDoEmissor;

const ChaveDeTeste& velha() {
  static const ChaveDeTeste k = ChaveDeTeste::ec("velha", "P-256");
  return k;
}
const ChaveDeTeste& nova() {
  static const ChaveDeTeste k = ChaveDeTeste::ec("nova", "P-256");
  return k;
}

transporte::JWS jwsDe(const ChaveDeTeste& k, const std::string& kid) {
  auto j = transporte::decodificarJWS(
      teste::tokenAssinado(k, "ES256", R"({"alg":"ES256","kid":")" + kid + R"("})", R"({"sub":"ana"})"));
  EXPECT_TRUE(j) << j.erro().mensagem();
  return *j;
}

// Whether `chaves` finds a key that checks the token `k` signed.
bool confere(ChavesDoEmissor& chaves, const ChaveDeTeste& k) {
  transporte::JWS jws = jwsDe(k, k.kid());
  auto c = chaves.chavesPara(base::Contexto::fundo(), jws);
  return c && !c->empty() && transporte::assinaturaConfere(jws, c->front());
}

TEST(ChavesDoEmissor, ChaveNovaDoEmissorEBuscadaDepoisDoIntervalo) {
  teste::EmissorFalso em;
  em.chaves(teste::conjuntoJWK({&velha()}));
  const std::string ambas = teste::conjuntoJWK({&velha(), &nova()});  // the keys made before the clock runs
  constexpr auto kIntervalo = 2s;
  ChavesDoEmissor chaves(em.url(), nullptr, kIntervalo);
  ASSERT_TRUE(confere(chaves, velha()));
  EXPECT_EQ(em.pedidosDeDescoberta(), 2u);  // oauth-authorization-server (404), then openid-configuration
  EXPECT_EQ(em.pedidosDoJWKS(), 1u);

  em.chaves(ambas);
  // Within the interval of the last fetch the new kid is unknown...
  auto r = chaves.chavesPara(base::Contexto::fundo(), jwsDe(nova(), "nova"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro().mensagem(), "chave desconhecida");
  EXPECT_TRUE(r.erro().e(transporte::ErrTokenRecusado));
  // ...and after it, fetched.
  std::this_thread::sleep_for(kIntervalo + 100ms);
  EXPECT_TRUE(confere(chaves, nova()));
  EXPECT_TRUE(confere(chaves, velha()));
  EXPECT_EQ(em.pedidosDoJWKS(), 2u);
  EXPECT_EQ(em.pedidosDeDescoberta(), 2u);  // the metadata is kept
}

TEST(ChavesDoEmissor, EnxurradaDeKidsInventadosCustaUmaBuscaPorIntervalo) {
  teste::EmissorFalso em;
  em.chaves(teste::conjuntoJWK({&velha()}));
  constexpr auto kIntervalo = 1500ms;
  ChavesDoEmissor chaves(em.url(), nullptr, kIntervalo);
  ASSERT_TRUE(confere(chaves, velha()));

  // 200 lookups of made-up kids from 8 threads; the fetches they may cause
  // are bounded by the intervals their run spans (one with a quiet machine;
  // a sanitizer build runs longer).
  auto enxurrada = [&] {
    const auto inicio = std::chrono::steady_clock::now();
    std::vector<std::thread> ts;
    std::atomic<int> recusas{0};
    for (int t = 0; t < 8; ++t) {
      ts.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) {
          auto r = chaves.chavesPara(base::Contexto::fundo(),
                                     jwsDe(velha(), "inventado-" + std::to_string(t) + "-" + std::to_string(i)));
          recusas += !r && r.erro().e(transporte::ErrTokenRecusado);
        }
      });
    }
    for (auto& th : ts) th.join();
    EXPECT_EQ(recusas.load(), 200);
    return static_cast<size_t>((std::chrono::steady_clock::now() - inicio) / kIntervalo);
  };
  const size_t intervalos = enxurrada();
  EXPECT_LE(em.pedidosDoJWKS(), 1u + intervalos);
  std::this_thread::sleep_for(kIntervalo + 100ms);
  const size_t antes = em.pedidosDoJWKS();
  const size_t outros = enxurrada();
  EXPECT_GE(em.pedidosDoJWKS(), antes + 1);  // past the interval, an unknown kid is looked for again
  EXPECT_LE(em.pedidosDoJWKS(), antes + 1 + outros);
  EXPECT_TRUE(confere(chaves, velha()));  // known kids never wait for the interval
}

TEST(ChavesDoEmissor, EmissorForaDoArEUmErroNaoUmaRecusaDoToken) {
  struct Caso {
    const char* nome;
    int status;
    std::string jwks;
    std::string inicio;
  };
  const Caso casos[] = {
      {"JWKS 503", 503, "{}", "jwks: o emissor respondeu 503 em "},
      {"JWKS que não é JSON", 200, "<html>", "jwks: não é JSON: "},
      {"JWKS sem keys", 200, R"({"chaves":[]})", "jwks: falta o vetor keys"},
  };
  for (const Caso& c : casos) {
    teste::EmissorFalso em;
    em.chaves(c.jwks, c.status);
    ChavesDoEmissor chaves(em.url(), nullptr, 200ms);
    auto r = chaves.chavesPara(base::Contexto::fundo(), jwsDe(velha(), "velha"));
    ASSERT_FALSE(r) << c.nome;
    EXPECT_EQ(r.erro().mensagem().rfind(c.inicio, 0), 0u) << c.nome << ": " << r.erro().mensagem();
    EXPECT_FALSE(r.erro().e(transporte::ErrTokenRecusado)) << c.nome;
    // Asked again at once: the same failure, nothing asked of the issuer.
    const size_t antes = em.servidor().quantas();
    EXPECT_FALSE(chaves.chavesPara(base::Contexto::fundo(), jwsDe(velha(), "velha")));
    EXPECT_EQ(em.servidor().quantas(), antes) << c.nome;
    // Back up, after the interval: the keys are had.
    em.chaves(teste::conjuntoJWK({&velha()}));
    std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(confere(chaves, velha())) << c.nome;
  }

  ChavesDoEmissor semEmissor("http://127.0.0.1:" + std::to_string(teste::portaFechada()), nullptr);
  auto r = semEmissor.chavesPara(base::Contexto::fundo(), jwsDe(velha(), "velha"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro().mensagem().rfind("descoberta: falar com o emissor: ", 0), 0u) << r.erro().mensagem();
}

TEST(ChavesDoEmissor, ChavesGuardadasValemComOEmissorForaDoAr) {
  teste::EmissorFalso em;
  em.chaves(teste::conjuntoJWK({&velha()}));
  ChavesDoEmissor chaves(em.url(), nullptr, 100ms);
  ASSERT_TRUE(confere(chaves, velha()));
  em.chaves("{}", 503);
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(chaves.chavesPara(base::Contexto::fundo(), jwsDe(nova(), "nova")));  // refetch fails
  EXPECT_TRUE(confere(chaves, velha()));
}

TEST(Descoberta, OrdemDosEnderecos) {
  using V = std::vector<std::string>;
  EXPECT_EQ(transporte::enderecosDeDescoberta("https://id.example"),
            (V{"https://id.example/.well-known/oauth-authorization-server",
               "https://id.example/.well-known/openid-configuration"}));
  EXPECT_EQ(transporte::enderecosDeDescoberta("https://id.example/"),
            (V{"https://id.example/.well-known/oauth-authorization-server",
               "https://id.example/.well-known/openid-configuration"}));
  EXPECT_EQ(transporte::enderecosDeDescoberta("https://id.example/realms/kivo"),
            (V{"https://id.example/.well-known/oauth-authorization-server/realms/kivo",
               "https://id.example/.well-known/openid-configuration/realms/kivo",
               "https://id.example/realms/kivo/.well-known/openid-configuration"}));
}

TEST(Descoberta, DocumentoDeOutroEmissorOuComEnderecoInseguroRecusado) {
  teste::ServidorHTTP srv;
  const std::string emissor = srv.url();
  struct Caso {
    const char* nome;
    std::string documento;
    std::string erro;
  };
  const Caso casos[] = {
      {"outro emissor", R"({"issuer":"https://honesto.example","jwks_uri":"https://x/j","token_endpoint":"https://x/t"})",
       "declara outro emissor, \"https://honesto.example\""},
      {"emissor com barra", R"({"issuer":")" + emissor + R"(/","jwks_uri":"https://x/j","token_endpoint":"https://x/t"})",
       "declara outro emissor"},
      {"jwks_uri em http fora de loopback",
       R"({"issuer":")" + emissor + R"(","jwks_uri":"http://x.example/j","token_endpoint":"https://x/t"})",
       "descoberta: jwks_uri \"http://x.example/j\" precisa ser https (http só em loopback)"},
      {"sem token_endpoint", R"({"issuer":")" + emissor + R"(","jwks_uri":"https://x/j"})",
       "descoberta: token_endpoint \"\" não é um endereço absoluto"},
  };
  for (const Caso& c : casos) {
    srv.roteiro([&](const teste::Recebida& r) {
      if (r.caminho == "/.well-known/openid-configuration") return teste::respostaJSON(200, c.documento);
      return teste::Resposta{.status = 404, .corpo = "não"};
    });
    auto m = transporte::descobrirEmissor(base::Contexto::fundo(), nullptr, emissor);
    ASSERT_FALSE(m) << c.nome;
    EXPECT_NE(m.erro().mensagem().find(c.erro), std::string::npos) << c.nome << ": " << m.erro().mensagem();
  }
}

}  // namespace
