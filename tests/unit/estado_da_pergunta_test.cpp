// The requestState of a question: it verifies for exactly the call, caller and
// key that made it, until it expires; every change to it or to the call, and
// every text it was not, is refused.
#include <gtest/gtest.h>

#include <string>

#include "comum/arquivos.h"
#include "mcp/estado_da_pergunta.h"

namespace {

using mcp::ChaveDeEstado;
using Veredito = ChaveDeEstado::Veredito;

constexpr int64_t kAgora = 1'800'000'000'000;

TEST(EstadoDaPergunta, VinculoEValidade) {
  auto chave = ChaveDeEstado::de(std::string(32, 'k'));
  std::string args = mcp::resumo(R"({"projectId":"prj-loja"})");
  std::string quem = mcp::resumo("Bearer ana");
  mcp::Vinculo v{"kivo_projects_delete", args, "org-demo", quem};
  auto estado = chave.emitir(v, kAgora);
  ASSERT_TRUE(estado.ok());
  EXPECT_EQ(chave.conferir(*estado, v, kAgora), Veredito::Valido);
  EXPECT_EQ(chave.conferir(*estado, v, kAgora + mcp::kValidadeDoEstadoMs - 1), Veredito::Valido);
  EXPECT_EQ(chave.conferir(*estado, v, kAgora + mcp::kValidadeDoEstadoMs), Veredito::Expirado);

  std::string outrosArgs = mcp::resumo(R"({"projectId":"prj-outro"})");
  std::string outroQuem = mcp::resumo("Bearer bia");
  const std::string deslocado = "e" + args;  // the bond holds views
  struct Caso {
    const char* nome;
    mcp::Vinculo v;
  } outros[] = {
      {"outra tool", {"kivo_projects_get", args, "org-demo", quem}},
      {"outros argumentos", {"kivo_projects_delete", outrosArgs, "org-demo", quem}},
      {"outra organização", {"kivo_projects_delete", args, "org-outra", quem}},
      {"outro chamador", {"kivo_projects_delete", args, "org-demo", outroQuem}},
      {"sem chamador", {"kivo_projects_delete", args, "org-demo", ""}},
      // Fields that run into each other do not make the same input.
      {"fronteira deslocada", {"kivo_projects_delet", deslocado, "org-demo", quem}},
  };
  for (const auto& c : outros) EXPECT_EQ(chave.conferir(*estado, c.v, kAgora), Veredito::Invalido) << c.nome;

  auto outraChave = ChaveDeEstado::de(std::string(32, 'x'));
  EXPECT_EQ(outraChave.conferir(*estado, v, kAgora), Veredito::Invalido);

  // The expiry is under the MAC: moving it forward breaks the state.
  std::string adiado = *estado;
  size_t ponto = adiado.find('.', 3);
  ASSERT_NE(ponto, std::string::npos);
  adiado.replace(3, ponto - 3, std::to_string(kAgora + 10 * mcp::kValidadeDoEstadoMs));
  EXPECT_EQ(chave.conferir(adiado, v, kAgora + mcp::kValidadeDoEstadoMs), Veredito::Invalido);

  std::string ultimoTrocado = *estado;
  ultimoTrocado.back() = ultimoTrocado.back() == 'A' ? 'B' : 'A';
  std::string estadoStr = *estado;
  // Named: the views in the list must not outlive their texts.
  const std::string comA = estadoStr + "A", comIgual = estadoStr + "=";
  for (std::string_view lixo :
       {std::string_view(""), std::string_view("k1"), std::string_view("k1."), std::string_view("k1.."),
        std::string_view("k2.1.AAAA"), std::string_view("k1.-5.AAAA"), std::string_view("k1.1e3.AAAA"),
        std::string_view("k1.99999999999999999999.AAAA"), std::string_view(ultimoTrocado),
        std::string_view(estadoStr).substr(0, estadoStr.size() - 1), std::string_view(comA),
        std::string_view(comIgual)}) {
    EXPECT_EQ(chave.conferir(lixo, v, kAgora), Veredito::Invalido) << lixo;
  }
}

TEST(EstadoDaPergunta, ChaveDeArquivo) {
  teste::PastaTemporaria dir("kivo-chave");
  std::string curta = dir.escrever("curta", std::string(31, 'a') + "\n");
  std::string boa = dir.escrever("boa", std::string(32, 'a') + "\n");
  EXPECT_FALSE(ChaveDeEstado::deArquivo(curta).ok());
  EXPECT_FALSE(ChaveDeEstado::deArquivo(dir.caminho() + "/ausente").ok());
  auto k = ChaveDeEstado::deArquivo(boa);
  ASSERT_TRUE(k.ok()) << k.erro().mensagem();
  // Two replicas reading one file accept each other's states.
  std::string args = mcp::resumo("{}");
  mcp::Vinculo v{"t", args, "org", ""};
  auto estado = k->emitir(v, kAgora);
  ASSERT_TRUE(estado.ok());
  EXPECT_EQ(ChaveDeEstado::de(std::string(32, 'a')).conferir(*estado, v, kAgora), Veredito::Valido);
  // Random keys differ.
  auto a = ChaveDeEstado::aleatoria(), b = ChaveDeEstado::aleatoria();
  ASSERT_TRUE(a.ok() && b.ok());
  auto ea = a->emitir(v, kAgora);
  ASSERT_TRUE(ea.ok());
  EXPECT_EQ(b->conferir(*ea, v, kAgora), Veredito::Invalido);
}

}  // namespace
