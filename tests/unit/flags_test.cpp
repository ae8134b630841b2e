// The command line, parsed in process: what each form sets, where parsing
// stops, and the problem line of each refusal.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cmd/flags.h"

namespace {

using Desfecho = cmd::AnaliseDeFlags::Desfecho;

cmd::AnaliseDeFlags analisar(const std::vector<std::string>& args) {
  std::vector<std::string_view> vistas(args.begin(), args.end());
  return cmd::analisarFlags(vistas);
}

// The forms that parse, with what they set.
TEST(Flags, FormasAceitas) {
  struct Caso {
    std::vector<std::string> args;
    std::string org;
    bool mutacao, destrutiva;
  };
  const Caso casos[] = {
      {{}, "", false, false},
      {{"--org", "o1", "-permitir-mutacao"}, "o1", true, false},
      {{"-org=o1", "--permitir-mutacao=true", "--permitir-destrutiva=T"}, "o1", true, true},
      {{"--permitir-mutacao=false"}, "", false, false},
      {{"--org", "  "}, "  ", false, false},
      {{"--org", "o-1-"}, "o-1-", false, false},  // a hyphen inside is fine
      // Parsing stops at the first non-flag: what follows is ignored.
      {{"serve", "--permitir-mutacao"}, "", false, false},
      {{"--permitir-mutacao", "serve", "false"}, "", true, false},
      {{"--permitir-mutacao", "falso"}, "", true, false},  // not a boolean spelling: a plain argument
      {{"--permitir-mutacao", "--", "false"}, "", true, false},
      {{"--permitir-mutacao=false", "true"}, "", false, false},  // the flag already has its value
      {{"--", "--org", "-x"}, "", false, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto a = analisar(c.args);
    ASSERT_EQ(a.desfecho, Desfecho::Seguir) << a.mensagem;
    EXPECT_EQ(a.flags.org, c.org);
    EXPECT_EQ(a.flags.permitirMutacao, c.mutacao);
    EXPECT_EQ(a.flags.permitirDestrutiva, c.destrutiva);
  }
}

// Each refusal: its problem line, then the usage listing.
TEST(Flags, FormasRecusadas) {
  struct Caso {
    std::vector<std::string> args;
    std::string problema;
  };
  const Caso casos[] = {
      {{"--nada"}, "flag não definida: -nada"},
      {{"--org"}, "a flag -org precisa de um valor"},
      {{"--version=talvez"}, "valor booleano inválido \"talvez\" para -version"},
      // A boolean flag followed by a separate boolean-looking argument.
      {{"--permitir-mutacao", "false"},
       "valor separado \"false\" depois da flag booleana -permitir-mutacao: escreva --permitir-mutacao=false"},
      {{"-permitir-destrutiva", "no"},
       "valor separado \"no\" depois da flag booleana -permitir-destrutiva: escreva --permitir-destrutiva=false"},
      {{"--permitir-mutacao", "SIM"},
       "valor separado \"SIM\" depois da flag booleana -permitir-mutacao: escreva --permitir-mutacao=true"},
      {{"--org", "o1", "--version", "0"},
       "valor separado \"0\" depois da flag booleana -version: escreva --version=false"},
      // An organization that begins with a hyphen: the value was left out.
      {{"--org", "--permitir-mutacao"},
       "valor \"--permitir-mutacao\" inválido para -org: uma organização não começa com \"-\" (faltou o valor?)"},
      {{"--org", "-h"}, "valor \"-h\" inválido para -org: uma organização não começa com \"-\" (faltou o valor?)"},
      {{"--org=-x"}, "valor \"-x\" inválido para -org: uma organização não começa com \"-\" (faltou o valor?)"},
      {{"-org", " -"}, "valor \" -\" inválido para -org: uma organização não começa com \"-\" (faltou o valor?)"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto a = analisar(c.args);
    ASSERT_EQ(a.desfecho, Desfecho::Erro);
    EXPECT_EQ(a.mensagem, c.problema + "\n" + cmd::listagemDeUso());
  }
}

// Every spelling that reads as a boolean, in any letter case, is refused after
// a boolean flag; near misses are plain arguments that stop parsing.
TEST(Flags, ValoresQueParecemBooleanos) {
  const char* booleanos[] = {"true", "TRUE", "True", "tRuE", "false", "False", "FALSE", "t", "T", "f", "F",
                             "1", "0", "yes", "YES", "Yes", "no", "NO", "No", "sim", "SIM", "Sim",
                             "não", "NÃO", "Não", "nÃo"};
  for (const char* v : booleanos) {
    SCOPED_TRACE(v);
    EXPECT_EQ(analisar({"--permitir-mutacao", v}).desfecho, Desfecho::Erro);
    EXPECT_EQ(analisar({"--permitir-destrutiva", v}).desfecho, Desfecho::Erro);
  }
  const char* outros[] = {"", "nao", "NAO", "talvez", "2", "00", "ye", "y", "n", "s", "verdadeiro", "true ", " no",
                          "n\xC3", "serve"};
  for (const char* v : outros) {
    SCOPED_TRACE(v);
    auto a = analisar({"--permitir-mutacao", v});
    ASSERT_EQ(a.desfecho, Desfecho::Seguir) << a.mensagem;
    EXPECT_TRUE(a.flags.permitirMutacao);
  }
}

}  // namespace
