// Renewal against a real OpenID Connect provider (oauth2-mock-server, run with
// node on loopback by tests/idp/provedor.mjs): discovery, the refresh-token
// grant with rotating refresh tokens, and the token source saving the result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "comum/arquivos.h"
#include "comum/provedor_oidc.h"
#include "kivo/dispositivo_kivo.h"
#include "kivo/fonte_de_sessao.h"
#include "kivo/renovacao.h"
#include "kivo/sessao.h"

namespace {

using namespace std::chrono_literals;
using kivo::Instante;
using kivo::Sessao;

class ProvedorReal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto porque = provedor_.iniciar(kRefreshInicial, kCliente); !porque.empty()) GTEST_SKIP() << porque;
    emissor_ = provedor_.emissor();
  }

  std::string proximoPedido() { return provedor_.proximoPedido(5s).value_or("<none>"); }

  Sessao sessao() const {
    Sessao s;
    s.Emissor = emissor_ + "/";  // stored with a trailing slash, declared without
    s.ClientID = kCliente;
    s.AccessToken = "acesso-velho";
    s.RefreshToken = kRefreshInicial;
    s.ExpiraEm = Instante::agora().mais(-10s);
    s.Assinante = "ana@example.com";
    s.Nome = "Ana";
    return s;
  }

  static constexpr const char* kRefreshInicial = "refresh inicial/1";
  static constexpr const char* kCliente = "kivo-cli";
  teste::ProvedorOIDC provedor_;
  std::string emissor_;
};

TEST_F(ProvedorReal, DescobreERenovaComRotacaoDoRefreshToken) {
  auto ep = kivo::Descobrir(base::Contexto::fundo(), nullptr, emissor_);
  ASSERT_TRUE(ep.ok()) << ep.erro().mensagem();
  EXPECT_EQ(ep->Emissor, emissor_);
  EXPECT_EQ(ep->Token, emissor_ + "/token");
  EXPECT_EQ(ep->JWKS, emissor_ + "/jwks");

  Sessao s = sessao();
  Instante antes = Instante::agora();
  kivo::Renovada r = kivo::Renovar(base::Contexto::fundo().comPrazo(30s), nullptr, s);
  Instante depois = Instante::agora();
  ASSERT_FALSE(r.erro) << r.erro.mensagem();

  // What the provider received: the refresh form, no client authentication.
  EXPECT_EQ(proximoPedido(),
            R"({"grant_type":"refresh_token","client_id":"kivo-cli","refresh_token":"refresh inicial/1",)"
            R"("authorization":false,"content_type":"application/x-www-form-urlencoded"})");

  // A signed JWT, a new refresh token and the provider's 3600 s lifetime.
  const Sessao& n = r.sessao;
  EXPECT_NE(n.AccessToken, s.AccessToken);
  EXPECT_EQ(std::count(n.AccessToken.begin(), n.AccessToken.end(), '.'), 2) << n.AccessToken;
  EXPECT_FALSE(n.RefreshToken.empty());
  EXPECT_NE(n.RefreshToken, s.RefreshToken);
  EXPECT_GE(n.ExpiraEm, antes.mais(3600s));
  EXPECT_LE(n.ExpiraEm, depois.mais(3600s));
  EXPECT_EQ(n.Emissor, s.Emissor);
  EXPECT_EQ(n.ClientID, s.ClientID);
  EXPECT_EQ(n.Assinante, s.Assinante);
  EXPECT_EQ(n.Nome, s.Nome);

  // The new refresh token renews again...
  kivo::Renovada de_novo = kivo::Renovar(base::Contexto::fundo().comPrazo(30s), nullptr, n);
  ASSERT_FALSE(de_novo.erro) << de_novo.erro.mensagem();
  EXPECT_NE(de_novo.sessao.RefreshToken, n.RefreshToken);
  proximoPedido();

  // ...and the one already used is refused as a real provider refuses it.
  kivo::Renovada reusada = kivo::Renovar(base::Contexto::fundo().comPrazo(30s), nullptr, s);
  EXPECT_EQ(reusada.erro, kivo::ErrSessaoInvalida) << reusada.erro.mensagem();
  EXPECT_EQ(reusada.sessao, s);
}

TEST_F(ProvedorReal, FonteDeSessaoRenovaEGuardaNoCofre) {
  teste::PastaTemporaria pasta("kivo-idp");
  ASSERT_FALSE(pasta.caminho().empty());
  std::string arquivo = pasta.caminho() + "/kivo/sessao.json";
  auto cofre = kivo::NovoCofre(arquivo);
  ASSERT_FALSE(cofre->Guardar(sessao()));

  kivo::TokenSource fonte = kivo::FonteDeSessao(cofre);
  auto t = fonte(base::Contexto::fundo().comPrazo(30s));
  ASSERT_TRUE(t.ok()) << t.erro().mensagem();
  auto guardada = cofre->Ler();
  ASSERT_TRUE(guardada.ok()) << guardada.erro().mensagem();
  EXPECT_EQ(guardada->AccessToken, *t);
  EXPECT_NE(guardada->RefreshToken, kRefreshInicial);
  EXPECT_FALSE(guardada->Vencido(Instante::agora()));

  // Fresh for the next hour: the next call uses it without asking the provider.
  auto t2 = fonte(base::Contexto::fundo());
  ASSERT_TRUE(t2.ok());
  EXPECT_EQ(*t2, *t);
  proximoPedido();
  EXPECT_FALSE(provedor_.proximoPedido(300ms)) << "a second token request arrived";
}

}  // namespace
