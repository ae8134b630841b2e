// The three settings of what the agent is shown: their flags (checked while
// the command line is parsed), their variables, and the banner's fourth line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cmd/flags.h"
#include "cmd/superficie.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sets the three variables for one case and clears them afterwards.
struct Variaveis {
  // Each argument is applied through definir, so a nullptr removes the variable instead of leaving
  // a value from the outer environment or from an earlier case.
  Variaveis(const char* ferramentas, const char* superficie, const char* resposta) {
    definir("KIVO_FERRAMENTAS", ferramentas);
    definir("KIVO_SUPERFICIE", superficie);
    definir("KIVO_RESPOSTA", resposta);
  }
  // All three are always unset here, and a Variaveis built inside the loop body is destroyed at
  // the end of each iteration, so no case sees the previous one's values.
  ~Variaveis() {
    unsetenv("KIVO_FERRAMENTAS");
    unsetenv("KIVO_SUPERFICIE");
    unsetenv("KIVO_RESPOSTA");
  }
  // A nullptr means unset and an empty string is set as empty; the final 1 makes setenv overwrite
  // an existing value.
  static void definir(const char* nome, const char* valor) {
    if (valor) {
      setenv(nome, valor, 1);
    } else {
      unsetenv(nome);
    }
  }
};

cmd::AnaliseDeFlags analisar(std::vector<std::string_view> args) { return cmd::analisarFlags(args); }

// Each case either parses (Seguir) or fails with a message whose first line is the expected text.
// Flags are accepted with one or two dashes and as "=value" or as a separate argument, but error
// messages always name them with one dash. Values are matched after trimming and by exact case, so
// "Compacta" fails.
TEST(Superficie, FlagsNaAnalise) {
  struct Caso {
    std::vector<std::string_view> args;
    std::string erro;  // the first line of the message; empty: parsed
  } casos[] = {
      {{"--superficie", "compacta"}, ""},
      {{"-superficie=completa"}, ""},
      {{"--resposta=compacta"}, ""},
      {{"--resposta", "indentada"}, ""},
      {{"--superficie", " compacta "}, ""},
      {{"--superficie", ""}, ""},  // blank: the variable decides
      {{"--ferramentas", "projects,deployments"}, ""},
      {{"--ferramentas=-kivo_projects_delete"}, ""},
      {{"--ferramentas", "*_list,*_get"}, ""},
      {{"--superficie", "minima"}, "valor inválido \"minima\" para -superficie; aceitos: completa, compacta"},
      {{"--superficie=Compacta"}, "valor inválido \"Compacta\" para -superficie; aceitos: completa, compacta"},
      {{"--resposta", "json"}, "valor inválido \"json\" para -resposta; aceitos: indentada, compacta"},
      {{"--ferramentas", "projetos"},
       "valor inválido para -ferramentas: o padrão \"projetos\" não corresponde a nenhuma ferramenta do "
       "catálogo; grupos: access, deployments, domains, environments, gateways, observability, operations, "
       "organizations, previews, projects, releases, secrets, security, services, usage, users"},
      {{"--superficie"}, "a flag -superficie precisa de um valor"},
  };
  for (const auto& c : casos) {
    auto a = analisar(c.args);
    if (c.erro.empty()) {
      EXPECT_EQ(a.desfecho, cmd::AnaliseDeFlags::Desfecho::Seguir) << c.args[0] << ": " << a.mensagem;
      continue;
    }
    EXPECT_EQ(a.desfecho, cmd::AnaliseDeFlags::Desfecho::Erro) << c.args[0];
    // The usage listing follows the error line, headed "uso de kivo-mcp:", so checking this prefix
    // also pins the newline between them.
    EXPECT_THAT(a.mensagem, StartsWith(c.erro + "\nuso de kivo-mcp:\n")) << c.args[0];
  }
  // The listing names the three flags.
  std::string uso = cmd::listagemDeUso();
  // Each flag is listed as two spaces, the one-dash name and its type; the description goes on the
  // next line after four spaces and a tab, as the -resposta line shows.
  EXPECT_THAT(uso, HasSubstr("  -ferramentas string\n"));
  EXPECT_THAT(uso, HasSubstr("  -resposta string\n    \tforma das respostas de sucesso: indentada (padrão) ou compacta\n"));
  EXPECT_THAT(uso, HasSubstr("  -superficie string\n"));
}

// Parsing never fails in these cases; the variables are read only when superficieEscolhida
// resolves the flags. A non-blank flag overrides its variable, and a blank flag or variable counts
// as absent. origem records where the tool selection came from, as "--ferramentas services" or the
// trimmed "KIVO_FERRAMENTAS=projects", and stays empty when neither selects tools.
TEST(Superficie, FlagsEVariaveis) {
  struct Caso {
    std::vector<std::string_view> args;
    const char *ferramentas, *superficie, *resposta;  // the variables; nullptr: unset
    std::string erro;                                 // empty: resolves
    std::string origem;
    bool compacta, respostaCompacta;
  } casos[] = {
      {{}, nullptr, nullptr, nullptr, "", "", false, false},
      {{}, "  ", " ", "", "", "", false, false},  // blank variables count as unset
      {{}, " projects ", " compacta ", "compacta\t", "", "KIVO_FERRAMENTAS=projects", true, true},
      {{"--ferramentas", "services"}, "projects", nullptr, nullptr, "", "--ferramentas services", false, false},
      {{"--superficie", "completa"}, nullptr, "compacta", nullptr, "", "", false, false},  // the flag wins
      {{"--resposta", "indentada"}, nullptr, nullptr, "compacta", "", "", false, false},
      {{"--superficie", "compacta"}, nullptr, "xyz", nullptr, "", "", true, false},  // a bad variable unused
      {{"--ferramentas", "  "}, "deployments", nullptr, nullptr, "", "KIVO_FERRAMENTAS=deployments", false, false},
      {{}, nullptr, "xyz", nullptr, "KIVO_SUPERFICIE: valor inválido \"xyz\"; aceitos: completa, compacta", "", false,
       false},
      {{}, nullptr, nullptr, "Indentada", "KIVO_RESPOSTA: valor inválido \"Indentada\"; aceitos: indentada, compacta",
       "", false, false},
      {{}, "projects,nada", nullptr, nullptr,
       "KIVO_FERRAMENTAS: o padrão \"nada\" não corresponde a nenhuma ferramenta do catálogo; grupos: access, "
       "deployments, domains, environments, gateways, observability, operations, organizations, previews, "
       "projects, releases, secrets, security, services, usage, users",
       "", false, false},
  };
  for (const auto& c : casos) {
    Variaveis v(c.ferramentas, c.superficie, c.resposta);
    auto a = analisar(c.args);
    // A failed parse here would mean a case is testing the wrong stage, so the loop stops rather
    // than checking resolution.
    ASSERT_EQ(a.desfecho, cmd::AnaliseDeFlags::Desfecho::Seguir) << a.mensagem;
    auto s = cmd::superficieEscolhida(a.flags);
    // Errors from variables are prefixed with the variable's name. A variable whose flag was given
    // is not validated, so the "xyz" case with --superficie compacta still resolves.
    if (!c.erro.empty()) {
      ASSERT_FALSE(s.ok()) << c.erro;
      EXPECT_EQ(s.erro().mensagem(), c.erro);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.erro().mensagem();
    // -superficie and -resposta never set origem; only the tool selection does, as the
    // --superficie completa case with an empty origem shows.
    EXPECT_EQ(s->origemDaSelecao, c.origem);
    EXPECT_EQ(s->compacta, c.compacta);
    EXPECT_EQ(s->respostaCompacta, c.respostaCompacta);
  }
}

TEST(Superficie, LinhaDoBanner) {
  cmd::Superficie s;
  // A default Superficie with all 67 of 67 tools gives an empty string, so the banner gets no
  // fourth line.
  EXPECT_EQ(cmd::linhaDoBanner(s, 67, 67), "");
  s.origemDaSelecao = "--ferramentas projects,deployments";
  // The notes in parentheses are joined by "; ", with the origin first and then the compact
  // settings.
  EXPECT_EQ(cmd::linhaDoBanner(s, 24, 67), "ferramentas:  24 de 67 (--ferramentas projects,deployments)\n");
  s.compacta = true;
  EXPECT_EQ(cmd::linhaDoBanner(s, 24, 67),
            "ferramentas:  24 de 67 (--ferramentas projects,deployments; superfície compacta)\n");
  // Without an origin, the compact settings alone still produce the line even though all 118 tools
  // are shown.
  s.origemDaSelecao.clear();
  s.respostaCompacta = true;
  EXPECT_EQ(cmd::linhaDoBanner(s, 118, 118), "ferramentas:  118 de 118 (superfície compacta; respostas compactas)\n");
}

}  // namespace
