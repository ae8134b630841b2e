// The re-encoding of API answers: keys in order, the last of a repeated key
// kept, and the bounds on the text and on the count of values.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "json/json.h"

namespace {

TEST(Reindentar, ChavesOrdenadasENumerosComoDouble) {
  auto r = json::reindentar(R"({"b":1,"a":[],"c":{"d":1.0}})");
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  EXPECT_EQ(*r, "{\n  \"a\": [],\n  \"b\": 1,\n  \"c\": {\n    \"d\": 1\n  }\n}");

  struct Caso {
    std::string entrada;
    std::string saida;
  };
  const Caso casos[] = {
      {"12345678901234567000", "12345678901234567000"},
      {" {} ", "{}"},
      {"[]", "[]"},
      {"[1,\"x\",null,true,false]", "[\n  1,\n  \"x\",\n  null,\n  true,\n  false\n]"},
      // A repeated key keeps its last value; keys compare decoded, by bytes.
      {R"({"a":1,"b":2,"a":3})", "{\n  \"a\": 3,\n  \"b\": 2\n}"},
      {R"({"a":1,"\u0061":2})", "{\n  \"a\": 2\n}"},
      {R"({"é":1,"z":2,"Z":3,"":4})", "{\n  \"\": 4,\n  \"Z\": 3,\n  \"z\": 2,\n  \"é\": 1\n}"},
      // Strings are decoded and written again under the wire's escaping.
      {R"("\u0041\/<\u2028")", R"("A/\u003c\u2028")"},
      {"\"\xFF\"", "\"\xEF\xBF\xBD\""},
      {R"([[[]],{"k":{}}])", "[\n  [\n    []\n  ],\n  {\n    \"k\": {}\n  }\n]"},
      // Records that repeat the keys of the one before, and ones that do not.
      {R"([{"b":1,"a":2},{"b":3,"a":4},{"c":5,"a":6},{"b":7,"b":8},{"b":9,"b":0},{"b":1,"a":2,"b":3}])",
       "[\n  {\n    \"a\": 2,\n    \"b\": 1\n  },\n  {\n    \"a\": 4,\n    \"b\": 3\n  },\n"
       "  {\n    \"a\": 6,\n    \"c\": 5\n  },\n  {\n    \"b\": 8\n  },\n  {\n    \"b\": 0\n  },\n"
       "  {\n    \"a\": 2,\n    \"b\": 3\n  }\n]"},
  };
  for (const auto& c : casos) {
    auto s = json::reindentar(c.entrada);
    ASSERT_TRUE(s.ok()) << c.entrada << ": " << s.erro().mensagem();
    EXPECT_EQ(*s, c.saida) << c.entrada;
  }
}

// The re-indented text may be at most four times the body and 32 MiB at most,
// though never held below 1 MiB; past that the re-encoding fails (the caller
// then answers with the body as it came). Both writers stop at the same place.
TEST(Reindentar, TextoLimitadoPeloCorpo) {
  // A string of `n` '<' and `m` 'a': 2 + n + m bytes, 2 + 6n + m re-indented
  // (each '<' is written as \u003c).
  auto texto = [](size_t n, size_t m) {
    std::string s(1, '"');
    s.append(n, '<').append(m, 'a') += '"';
    return s;
  };
  // An array of an array of `k` texts of 56 bytes, the first `extra` bytes
  // longer: 64k + extra + 10 bytes re-indented. Values this long keep the
  // count of values far below its own bound.
  auto textos = [](size_t k, size_t extra) {
    std::string s = "[[";
    for (size_t i = 0; i < k; ++i) {
      if (i) s += ',';
      s += '"';
      s.append(56 + (i == 0 ? extra : 0), 'x');
      s += '"';
    }
    return s + "]]";
  };
  const size_t kCabe = ((size_t{32} << 20) - 10) / 64;
  const size_t kResto = (size_t{32} << 20) - 10 - 64 * kCabe;
  struct Caso {
    std::string nome;
    std::string entrada;
    bool cabe;
    size_t tamanho;  // of the re-indented text, when it fits
  };
  const Caso casos[] = {
      {"exatamente quatro vezes o corpo", texto(180003, 120000), true, 4 * 300005},
      {"um byte além de quatro vezes", texto(180005, 120001), false, 0},
      {"corpo pequeno: exatamente 1 MiB", texto(174762, 2), true, size_t{1} << 20},
      {"corpo pequeno: um byte além de 1 MiB", texto(174762, 3), false, 0},
      {"número curto que cresce", "1e20", true, 21},
      {"10.000 níveis (20 KB que virariam 200 MB)", std::string(10000, '[') + std::string(10000, ']'), false, 0},
      {"exatamente 32 MiB", textos(kCabe, kResto), true, size_t{32} << 20},
      {"além de 32 MiB, abaixo de quatro vezes", textos(kCabe, kResto + 1), false, 0},
  };
  for (const auto& c : casos) {
    ASSERT_TRUE(json::analisar(c.entrada).ok()) << c.nome;
    auto r = json::reindentar(c.entrada);
    std::string destino = "antes";
    base::Erro e = json::reindentarComoTexto(c.entrada, destino);
    EXPECT_EQ(r.ok(), c.cabe) << c.nome;
    EXPECT_EQ(!e, c.cabe) << c.nome;
    if (c.cabe) {
      if (!r.ok()) continue;
      EXPECT_EQ(r->size(), c.tamanho) << c.nome;
      std::string esperado = "antes";
      json::escreverTexto(esperado, *r);
      EXPECT_TRUE(destino == esperado) << c.nome;
    } else {
      EXPECT_EQ(destino, "antes") << c.nome;
    }
  }
}

// A body of more than 1,572,864 values is not re-encoded (its nodes alone
// would take 24 MiB and more): the count decides, whatever the shape.
TEST(Reindentar, ValoresDemaisFalham) {
  constexpr size_t kMaximo = size_t{3} << 19;
  // An array of `n` values: n + 1 of them.
  auto vetor = [](size_t n, std::string_view valor) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) {
      if (i) s += ',';
      s += valor;
    }
    return s + "]";
  };
  // An object of `n` members: 2n + 1 values (a name counts as one).
  auto objeto = [](size_t n) {
    std::string s = "{";
    for (size_t i = 0; i < n; ++i) s += (i ? ",\"" : "\"") + std::to_string(n - i) + "\":0";
    return s + "}";
  };
  struct Caso {
    std::string nome;
    std::string entrada;
    bool cabe;
  };
  const Caso casos[] = {
      {"zeros no limite", vetor(kMaximo - 1, "0"), true},
      {"um zero além", vetor(kMaximo, "0"), false},
      {"vetores vazios além", vetor(kMaximo, "[]"), false},
      {"objetos vazios além", vetor(kMaximo, "{}"), false},
      {"membros no limite", objeto((kMaximo - 1) / 2), true},
      {"um membro além", objeto((kMaximo - 1) / 2 + 1), false},
  };
  for (const auto& c : casos) {
    auto r = json::reindentar(c.entrada);
    std::string destino = "antes";
    base::Erro e = json::reindentarComoTexto(c.entrada, destino, true);
    EXPECT_EQ(r.ok(), c.cabe) << c.nome;
    EXPECT_EQ(!e, c.cabe) << c.nome;
    if (!c.cabe) {
      EXPECT_EQ(destino, "antes") << c.nome;
      EXPECT_NE(r.erro().mensagem().find("mais de 1572864 valores"), std::string::npos) << r.erro().mensagem();
    }
  }
}

// A large object is sorted another way than a small one, to the same end:
// keys in byte order, the last of a repeated key kept.
TEST(Reindentar, ObjetoGrandeOrdenadoComoUmPequeno) {
  std::map<std::string, int> esperado;
  std::string corpo = "{";
  uint32_t x = 12345;
  for (int i = 0; i < 5000; ++i) {
    x = x * 1103515245u + 12345u;
    std::string chave = "k" + std::to_string((x >> 8) % 3000);  // repeats
    esperado[chave] = i;
    corpo += (i ? ",\"" : "\"") + chave + "\":" + std::to_string(i);
  }
  corpo += "}";
  std::string texto = "{";
  for (const auto& [chave, valor] : esperado) {
    texto += (texto.size() > 1 ? ",\n  \"" : "\n  \"") + chave + "\": " + std::to_string(valor);
  }
  texto += "\n}";
  auto r = json::reindentar(corpo);
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  EXPECT_TRUE(*r == texto);
}

}  // namespace
