// --confirmacao, KIVO_CONFIRMACAO and --confirmacao-obrigatoria: the flag's
// check while the command line is parsed, the variable, which one wins, and
// the banner's line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cmd/confirmacao.h"
#include "cmd/flags.h"

namespace {

using mcp::ModoDeConfirmacao;

// Sets or unsets KIVO_CONFIRMACAO for one case. The destructor always unsets it, so later cases
// and tests start without the variable.
struct Variavel {
  explicit Variavel(const char* valor) {
    if (valor) {
      setenv("KIVO_CONFIRMACAO", valor, 1);
    } else {
      unsetenv("KIVO_CONFIRMACAO");
    }
  }
  ~Variavel() { unsetenv("KIVO_CONFIRMACAO"); }
};

TEST(Confirmacao, FlagsEVariavel) {
  struct Caso {
    std::vector<std::string_view> args;
    const char* variavel;
    std::string erro;  // the analysis's first line, or the choice's error; empty: none
    // Cases that only check an error leave these defaults, which are never read because an error
    // exits the loop first.
    ModoDeConfirmacao modo = ModoDeConfirmacao::Destrutivas;
    bool obrigatoria = false;
  } casos[] = {
      {{}, nullptr, "", ModoDeConfirmacao::Destrutivas},
      {{"--confirmacao", "escritas"}, nullptr, "", ModoDeConfirmacao::Escritas},
      {{"-confirmacao=nunca"}, nullptr, "", ModoDeConfirmacao::Nunca},
      {{"--confirmacao", " destrutivas "}, nullptr, "", ModoDeConfirmacao::Destrutivas},
      {{"--confirmacao-obrigatoria"}, nullptr, "", ModoDeConfirmacao::Destrutivas, true},
      {{"--confirmacao-obrigatoria=false"}, nullptr, "", ModoDeConfirmacao::Destrutivas, false},
      {{"--confirmacao=escritas", "--confirmacao-obrigatoria"}, nullptr, "", ModoDeConfirmacao::Escritas, true},
      // The variable when the flag is absent or blank; the flag wins.
      {{}, "escritas", "", ModoDeConfirmacao::Escritas},
      {{"--confirmacao", ""}, " nunca ", "", ModoDeConfirmacao::Nunca},
      {{"--confirmacao", "nunca"}, "escritas", "", ModoDeConfirmacao::Nunca},
      {{"--confirmacao", "nunca"}, "talvez", "", ModoDeConfirmacao::Nunca},
      {{}, "   ", "", ModoDeConfirmacao::Destrutivas},
      // Bad values, named with where they came from.
      {{"--confirmacao", "sempre"}, nullptr,
       "valor inválido \"sempre\" para -confirmacao; aceitos: destrutivas, escritas, nunca"},
      {{"--confirmacao=Nunca"}, nullptr,
       "valor inválido \"Nunca\" para -confirmacao; aceitos: destrutivas, escritas, nunca"},
      {{}, "todas", "KIVO_CONFIRMACAO: valor inválido \"todas\"; aceitos: destrutivas, escritas, nunca"},
      {{"--confirmacao-obrigatoria", "sim"}, nullptr,
       "valor separado \"sim\" depois da flag booleana -confirmacao-obrigatoria: escreva "
       "--confirmacao-obrigatoria=true"},
  };
  // `analisarFlags` runs first, and a parse error ends the case there. Otherwise
  // `confirmacaoEscolhida` combines the parsed flag with the variable. A blank flag falls back to
  // the variable, a blank variable falls back to the default, and the flag wins even over an
  // invalid variable.
  for (const auto& c : casos) {
    Variavel v(c.variavel);
    auto a = cmd::analisarFlags(c.args);
    std::string contexto = ::testing::PrintToString(c.args) + " KIVO_CONFIRMACAO=" + (c.variavel ? c.variavel : "");
    if (a.desfecho == cmd::AnaliseDeFlags::Desfecho::Erro) {
      // Only the first line of a parse error is compared.
      EXPECT_EQ(a.mensagem.substr(0, a.mensagem.find('\n')), c.erro) << contexto;
      continue;
    }
    auto p = cmd::confirmacaoEscolhida(a.flags);
    if (!p) {
      EXPECT_EQ(p.erro().mensagem(), c.erro) << contexto;
      continue;
    }
    // Reaching here means success, so the case must expect no error.
    EXPECT_EQ(c.erro, "") << contexto;
    EXPECT_EQ(p->modo, c.modo) << contexto;
    EXPECT_EQ(p->obrigatoria, c.obrigatoria) << contexto;
  }
}

// The default policy prints no banner line. Under `nunca`, "obrigatória" is dropped even when set.
TEST(Confirmacao, LinhaDoBanner) {
  struct Caso {
    mcp::PoliticaDeConfirmacao p;
    std::string linha;
  } casos[] = {
      {{ModoDeConfirmacao::Destrutivas, false}, ""},
      {{ModoDeConfirmacao::Destrutivas, true}, "confirmação:  destrutivas, obrigatória\n"},
      {{ModoDeConfirmacao::Escritas, false}, "confirmação:  escritas\n"},
      {{ModoDeConfirmacao::Escritas, true}, "confirmação:  escritas, obrigatória\n"},
      {{ModoDeConfirmacao::Nunca, false}, "confirmação:  nunca\n"},
      {{ModoDeConfirmacao::Nunca, true}, "confirmação:  nunca\n"},
  };
  for (const auto& c : casos) EXPECT_EQ(cmd::linhaDaConfirmacao(c.p), c.linha) << c.linha;
}

}  // namespace
