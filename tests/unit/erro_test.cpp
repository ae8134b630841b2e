// Error values: quoting for messages, causes kept through wrapping, sentinels
// recognised by identity, payloads found by type or by their own matching.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/erro.h"

namespace {

// citar wraps text in double quotes and escapes quotes, backslashes and control bytes. Bytes that
// are not valid UTF-8 become lowercase \xNN, so a lone lead byte or an encoded surrogate shows
// byte by byte. Printable characters pass through as they are, accented letters, CJK and emoji
// included.
TEST(Citar, Casos) {
  struct Caso {
    std::string entrada;
    std::string saida;
  };
  const Caso casos[] = {
      {"", R"("")"},
      {"simples", R"("simples")"},
      {"projectId", R"("projectId")"},
      {"com \"aspas\"", R"("com \"aspas\"")"},
      {"barra \\ invertida", R"("barra \\ invertida")"},
      {"linha\nnova", R"("linha\nnova")"},
      {"\a\b\f\r\t\v", R"("\a\b\f\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"inv\xff" "alido", R"("inv\xffalido")"},
      {"\xC3", R"("\xc3")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"ação", "\"ação\""},
      {"日本 😀", "\"日本 😀\""},
      {"<&>", R"("<&>")"},
      // Printable only: invisible and separator characters are escaped.
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},
  };
  for (const auto& c : casos) EXPECT_EQ(base::citar(c.entrada), c.saida) << c.entrada;
}

// Same text on purpose, so any match between the two would have to come from the message.
const base::Erro ErrSentinela = base::Erro::novo("pacote: sentinela");
const base::Erro ErrOutra = base::Erro::novo("pacote: sentinela");

// A default Erro means no error: ok, false, an empty message, no cause and no payload. It matches
// only another empty Erro and never a sentinel, in either direction.
TEST(Erro, VazioSignificaSemErro) {
  base::Erro e;
  EXPECT_TRUE(e.ok());
  EXPECT_FALSE(e);
  EXPECT_EQ(e.mensagem(), "");
  EXPECT_FALSE(e.causa());
  EXPECT_EQ(e.carga(), nullptr);
  EXPECT_TRUE(e.e(base::Erro{}));
  EXPECT_FALSE(ErrSentinela.e(base::Erro{}));
  EXPECT_FALSE(e.e(ErrSentinela));
}

// comPrefixo and envolver each add one level. The sentinel therefore sits two causa() steps down
// with no cause of its own, and e() finds it by walking the chain.
TEST(Erro, SentinelaAtravesDoEnvolvimento) {
  base::Erro e = base::Erro::comPrefixo("camada de fora: ",
                                        base::Erro::envolver("meio: " + ErrSentinela.mensagem(), ErrSentinela));
  EXPECT_EQ(e.mensagem(), "camada de fora: meio: pacote: sentinela");
  EXPECT_TRUE(e.e(ErrSentinela));
  EXPECT_TRUE(e.e(e));
  // Recognised by identity, not by message.
  EXPECT_FALSE(e.e(ErrOutra));
  EXPECT_FALSE(ErrSentinela.e(ErrOutra));
  EXPECT_EQ(e.causa().causa(), ErrSentinela);
  EXPECT_FALSE(e.causa().causa().causa());
}

// Payload whose corresponde override makes two Problema payloads match when their codes are equal,
// whatever their messages or chains.
struct Problema : base::Carga {
  explicit Problema(std::string c) : codigo(std::move(c)) {}
  std::string codigo;
  bool corresponde(const base::Carga& alvo) const override {
    auto* p = dynamic_cast<const Problema*>(&alvo);
    return p != nullptr && p->codigo == codigo;
  }
};

// Keeps the default corresponde, which the checks below show matches only the same payload object.
struct Outra : base::Carga {};

TEST(Erro, CargasPorTipoEPorCorrespondencia) {
  auto problema = std::make_shared<const Problema>("NOT_FOUND");
  base::Erro api = base::Erro::comCarga("kivo: não encontrado", problema, ErrSentinela);
  base::Erro fora = base::Erro::comPrefixo("chamada: ", api);

  ASSERT_NE(fora.encontrar<Problema>(), nullptr);
  EXPECT_EQ(fora.encontrar<Problema>()->codigo, "NOT_FOUND");
  EXPECT_EQ(fora.encontrar<Outra>(), nullptr);
  // carga() reports only the payload on that exact level, so the prefix level has none, while
  // encontrar<T>() searches down the chain.
  EXPECT_EQ(fora.carga(), nullptr);
  EXPECT_EQ(api.carga(), problema.get());
  EXPECT_TRUE(fora.e(ErrSentinela)) << "the cause below a payload stays reachable";

  // A payload matches another by the payload's own rule (here: the code).
  base::Erro alvo = base::Erro::comCarga("alvo", std::make_shared<const Problema>("NOT_FOUND"));
  base::Erro outroCodigo = base::Erro::comCarga("alvo", std::make_shared<const Problema>("CONFLICT"));
  EXPECT_TRUE(fora.e(alvo));
  EXPECT_FALSE(fora.e(outroCodigo));
  // By default a payload matches nothing but itself.
  base::Erro comOutra = base::Erro::comCarga("x", std::make_shared<const Outra>());
  EXPECT_FALSE(comOutra.e(base::Erro::comCarga("x", std::make_shared<const Outra>())));
  EXPECT_TRUE(base::Erro::comPrefixo("p: ", comOutra).e(comOutra));

  // The nearest payload of a type is found first.
  base::Erro dois = base::Erro::comCarga("de fora", std::make_shared<const Problema>("DE_FORA"), api);
  EXPECT_EQ(dois.encontrar<Problema>()->codigo, "DE_FORA");
}

}  // namespace
