// The keychain and the encrypted vault against the real `secret-tool` and a
// real Secret Service. scripts/com-chaveiro starts a private one and sets
// KIVO_TESTE_CHAVEIRO=1; without it these tests are skipped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "comum/arquivos.h"
#include "kivo/base64.h"
#include "kivo/cifra.h"
#include "kivo/cofre_cifrado.h"
#include "kivo/processo.h"

namespace {

namespace fs = std::filesystem;
using kivo::Sessao;
using teste::lerArquivo;

#define EXIGIR_CHAVEIRO()                                                                    \
  do {                                                                                       \
    const char* v = getenv("KIVO_TESTE_CHAVEIRO");                                           \
    if (v == nullptr || std::string_view(v) != "1")                                          \
      GTEST_SKIP() << "sem chaveiro real: rode com scripts/com-chaveiro (ctest -L chaveiro)"; \
  } while (0)

std::string aleatorio(size_t n) {
  std::random_device rd;
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rd());
  return s;
}

// An account of this run only, so that runs never see each other's items.
std::string contaUnica(std::string_view nome) {
  return "teste:" + std::to_string(getpid()) + ":" + std::string(nome) + ":" + kivo::codificarBase64(aleatorio(6));
}

Sessao sessao() {
  Sessao s;
  s.Contexto = "ctx-9";
  s.BaseAPI = "https://api.example";
  s.ClientID = "kivo-cli";
  s.AccessToken = "acesso";
  s.RefreshToken = "renovacao";
  s.ExpiraEm = *kivo::lerRFC3339("2026-03-01T12:34:56.789+01:00");
  return s;
}

TEST(ChaveiroReal, GuardarLerSubstituirApagar) {
  EXIGIR_CHAVEIRO();
  auto chaveiro = kivo::ChaveiroPadrao();
  ASSERT_NE(chaveiro, nullptr);
  const std::string conta = contaUnica("ida-e-volta");

  auto ausente = chaveiro->Ler(conta);
  ASSERT_FALSE(ausente.ok());
  EXPECT_TRUE(ausente.erro().e(kivo::ErrNenhumaChave));

  const std::string primeira = aleatorio(32);
  ASSERT_FALSE(chaveiro->Guardar(conta, primeira));
  auto lida = chaveiro->Ler(conta);
  ASSERT_TRUE(lida.ok()) << lida.erro().mensagem();
  EXPECT_EQ(*lida, primeira);

  // The item is kept byte for byte: 44 Base64 characters, no line feed.
  auto bruto = kivo::executarComando({"secret-tool", "lookup", "servico", "kivo-cli", "conta", conta}, {},
                                     std::chrono::seconds(10));
  ASSERT_TRUE(bruto.ok()) << bruto.erro().mensagem();
  EXPECT_EQ(bruto->status, 0);
  EXPECT_EQ(bruto->saida, kivo::codificarBase64(primeira));

  // A store with the same attributes replaces the item.
  const std::string segunda = aleatorio(32);
  ASSERT_FALSE(chaveiro->Guardar(conta, segunda));
  lida = chaveiro->Ler(conta);
  ASSERT_TRUE(lida.ok());
  EXPECT_EQ(*lida, segunda);

  EXPECT_FALSE(chaveiro->Apagar(conta));
  EXPECT_TRUE(chaveiro->Ler(conta).erro().e(kivo::ErrNenhumaChave));
}

TEST(ChaveiroReal, CofreCifradoDePontaAPonta) {
  EXIGIR_CHAVEIRO();
  auto chaveiro = kivo::ChaveiroPadrao();
  ASSERT_NE(chaveiro, nullptr);
  teste::PastaTemporaria pasta{"kivo-real"};
  const std::string caminho = (pasta / "kivo" / "sessao.json").string();
  const std::string conta = "sessao:" + caminho;

  // A plain file as the plain vault writes it is migrated at the first read.
  ASSERT_FALSE(kivo::NovoCofre(caminho)->Guardar(sessao()));
  const std::string claro = lerArquivo(caminho);
  auto cofre = kivo::NovoCofreCifrado(caminho, chaveiro);
  EXPECT_EQ(cofre->Onde(), caminho + " (cifrado; a chave está em Secret Service (secret-tool))");
  auto lida = cofre->Ler();
  ASSERT_TRUE(lida.ok()) << lida.erro().mensagem();
  EXPECT_EQ(*lida, sessao());
  auto chave = chaveiro->Ler(conta);
  ASSERT_TRUE(chave.ok()) << chave.erro().mensagem();
  EXPECT_EQ(chave->size(), 32u);
  const std::string cifrado = lerArquivo(caminho);
  EXPECT_NE(cifrado, claro);
  auto aberto = kivo::decifrar(*chave, cifrado);
  ASSERT_TRUE(aberto.ok());
  EXPECT_EQ(*aberto, *kivo::sessaoEmJSON(sessao()));

  // Another vault object (another process, say) reads and writes it too.
  auto outro = kivo::NovoCofreCifrado(caminho, chaveiro);
  Sessao renovada = sessao();
  renovada.AccessToken = "acesso-novo";
  ASSERT_FALSE(outro->Guardar(renovada));
  EXPECT_NE(lerArquivo(caminho), cifrado);
  lida = cofre->Ler();
  ASSERT_TRUE(lida.ok());
  EXPECT_EQ(*lida, renovada);
  EXPECT_EQ(*chaveiro->Ler(conta), *chave);

  // The key gone from the keychain: nothing usable is stored.
  ASSERT_FALSE(chaveiro->Apagar(conta));
  EXPECT_TRUE(cofre->Ler().erro().e(kivo::ErrNenhumaSessao));
  // A save then makes a new key.
  ASSERT_FALSE(cofre->Guardar(renovada));
  auto nova = chaveiro->Ler(conta);
  ASSERT_TRUE(nova.ok());
  EXPECT_NE(*nova, *chave);
  EXPECT_TRUE(cofre->Ler().ok());
  EXPECT_FALSE(chaveiro->Apagar(conta));
}

// Needs only the real command: with no bus to talk to it fails at once.
TEST(ChaveiroReal, SemServicoNoBarramento) {
  auto chaveiro = kivo::ChaveiroPadrao();
  if (chaveiro == nullptr) GTEST_SKIP() << "secret-tool não está no PATH";
  const char* antigo = getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string guardado = antigo ? antigo : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nenhum/barramento", 1);
  auto inicio = std::chrono::steady_clock::now();
  auto lida = chaveiro->Ler("conta-qualquer");
  base::Erro guardada = chaveiro->Guardar("conta-qualquer", aleatorio(32));
  auto gasto = std::chrono::steady_clock::now() - inicio;
  if (antigo) {
    setenv("DBUS_SESSION_BUS_ADDRESS", guardado.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  EXPECT_TRUE(lida.erro().e(kivo::ErrNenhumaChave)) << lida.erro().mensagem();
  EXPECT_TRUE(guardada == kivo::ErrSemChaveiro) << guardada.mensagem();
  EXPECT_LT(gasto, std::chrono::seconds(5));
}

}  // namespace
