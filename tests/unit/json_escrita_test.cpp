// Writing: the wire's string escaping, the compact writer, raw JSON compacted
// and re-indented, and the re-encoding of API answers with its number form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "base/erro.h"
#include "json/json.h"

namespace {

TEST(EscreverTexto, EscapesDoFio) {
  struct Caso {
    std::string entrada;
    std::string saida;
  };
  const Caso casos[] = {
      {"", R"("")"},
      {"simples", R"("simples")"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"aspas \" e barra \\", R"("aspas \" e barra \\")"},
      {"/", R"("/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f", R"("\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"ação ✓ 😀", "\"ação ✓ 😀\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      // Invalid UTF-8: each byte that starts no valid sequence becomes U+FFFD.
      {"a\xFF" "b", R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xC0\x80", R"("\ufffd\ufffd")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : casos) {
    std::string s = "x";
    json::escreverTexto(s, c.entrada);
    EXPECT_EQ(s, "x" + c.saida) << c.entrada;
    // The body alone is the same text without its quotes.
    std::string corpo = "x";
    json::escreverCorpoDeTexto(corpo, c.entrada);
    EXPECT_EQ(std::string_view(corpo).substr(1), std::string_view(c.saida).substr(1, c.saida.size() - 2))
        << c.entrada;
    // What is written reads back as the text (invalid bytes as U+FFFD).
    auto doc = json::analisar(c.saida);
    ASSERT_TRUE(doc.ok()) << c.saida;
  }
}

TEST(Escritor, VirgulasEChaves) {
  std::string s;
  json::Escritor e(s);
  e.abrirObjeto();
  e.chave("jsonrpc");
  e.texto("2.0");
  e.chave("id");
  ASSERT_FALSE(e.bruto(" { \"k\" : [1, 2] } "));
  e.chave("result");
  e.abrirObjeto();
  e.chave("lista");
  e.abrirVetor();
  e.inteiro(-9223372036854775807LL - 1);
  e.booleano(true);
  e.nulo();
  e.abrirVetor();
  e.fecharVetor();
  e.abrirObjeto();
  e.fecharObjeto();
  e.texto("<");
  e.fecharVetor();
  e.chave("a&b");
  e.inteiro(0);
  e.fecharObjeto();
  e.fecharObjeto();
  EXPECT_EQ(s,
            R"({"jsonrpc":"2.0","id":{"k":[1,2]},"result":{"lista":[-9223372036854775808,true,null,[],{},"\u003c"],"a\u0026b":0}})");
}

TEST(Escritor, BrutoInvalidoNaoEscreveNada) {
  std::string s;
  json::Escritor e(s);
  e.abrirVetor();
  e.inteiro(1);
  EXPECT_TRUE(e.bruto("{"));
  EXPECT_TRUE(e.bruto(""));
  EXPECT_TRUE(e.bruto("1 2"));
  ASSERT_FALSE(e.bruto("\"a<b\""));
  e.fecharVetor();
  EXPECT_EQ(s, R"([1,"a\u003cb"])");
}

// Raw JSON already in wire form goes out as it is; anything else goes out as
// compaction writes it, so the result never depends on the shortcut.
TEST(Escritor, BrutoNaFormaIgualAoBruto) {
  const std::string casos[] = {
      R"({"a":1,"b":[true,null,"x\"y"]})",
      R"({"a": 1})",
      "{\"a\":\n1}",
      R"({"d":"O corpo da requisição."})",
      R"({"d":"a<b&c>"})",
      "{\"d\":\"\xe2\x80\xa8\"}",
      "{\"d\":\"\xff\"}",
      "{\"d\":\"\xc3\"}",
      "{\"d\":\"\x01\"}",
      R"({"d":"\u003c\n"})",
      "\"\xf0\x9f\x98\x80\"",
  };
  for (const auto& c : casos) {
    std::string a, b;
    json::Escritor ea(a), eb(b);
    ea.abrirVetor();
    eb.abrirVetor();
    ea.nulo();
    eb.nulo();
    EXPECT_EQ(static_cast<bool>(ea.brutoNaForma(c)), static_cast<bool>(eb.bruto(c))) << c;
    ea.fecharVetor();
    eb.fecharVetor();
    EXPECT_EQ(a, b) << c;
  }
}

TEST(Compactar, MantemNumerosEEscapesEscapaHTML) {
  struct Caso {
    std::string entrada;
    std::string saida;
  };
  const Caso casos[] = {
      {"1.50", "1.50"},
      {" -0 ", "-0"},
      {"1E+02", "1E+02"},
      {R"("a<b")", R"("a\u003cb")"},
      {"{ \"k\" : [1, 2] }", R"({"k":[1,2]})"},
      {"\n[ {\t} , [ ] , \"a b\" ]\r\n", R"([{},[],"a b"])"},
      // Escapes stay as written; only the characters the wire escapes change.
      {R"("\u0041\/\"\\ \u003C")", R"("\u0041\/\"\\ \u003C")"},
      {"\"&\xE2\x80\xA8\"", R"("\u0026\u2028")"},
      {"\"\xFF\"", R"("\ufffd")"},
      {R"({"b":1,"a":2,"b":3})", R"({"b":1,"a":2,"b":3})"},
  };
  for (const auto& c : casos) {
    auto r = json::compactar(c.entrada);
    ASSERT_TRUE(r.ok()) << c.entrada << ": " << r.erro().mensagem();
    EXPECT_EQ(*r, c.saida) << c.entrada;
  }
  EXPECT_FALSE(json::compactar("").ok());
  EXPECT_FALSE(json::compactar("[1] [2]").ok());
  EXPECT_FALSE(json::compactar("nan").ok());
}

TEST(Indentar, LayoutDoArquivoDeSessao) {
  auto r = json::indentar(
      R"({"client_id":"kivo-cli","access_token":"a<b","expira_em":"0001-01-01T00:00:00Z","n":1.50,)"
      R"("v":[],"o":{},"l":[1,{"x":[true,null]}]})");
  ASSERT_TRUE(r.ok()) << r.erro().mensagem();
  EXPECT_EQ(*r,
            "{\n"
            "  \"client_id\": \"kivo-cli\",\n"
            "  \"access_token\": \"a\\u003cb\",\n"
            "  \"expira_em\": \"0001-01-01T00:00:00Z\",\n"
            "  \"n\": 1.50,\n"
            "  \"v\": [],\n"
            "  \"o\": {},\n"
            "  \"l\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": [\n"
            "        true,\n"
            "        null\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  auto t = json::indentar("[ 1 , [ ] ]", "\t");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "[\n\t1,\n\t[]\n]");
  EXPECT_EQ(json::indentar(" \"s\" ").valor(), "\"s\"");
  EXPECT_EQ(json::indentar("{ }").valor(), "{}");
  EXPECT_FALSE(json::indentar("{").ok());
}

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

// The compact form written in one pass is what compacting the re-indented
// text gives, escaped as a text.
TEST(ReindentarComoTexto, CompactoIgualAoReindentadoCompactado) {
  const std::string casos[] = {
      "{}",
      "[ ]",
      "-0.0e5",
      R"({"b":[1,2.5,-0,{"y":[],"x":{}}],"a":null,"c":true,"d":"<\u2028\"\\\n\u0001é"})",
      R"([{"b":1,"a":2},{"b":3,"a":4},{"c":5,"a":6},{"b":7,"b":8}])",
      "[[[[[[[[[[[[[[[[[[[\"fundo\"]]]]]]]]]]]]]]]]]]] ",
      "[1,2e999]",
      "{\"a\":",
  };
  for (const auto& c : casos) {
    auto r = json::reindentar(c);
    std::string destino = "{\"x\":";
    base::Erro e = json::reindentarComoTexto(c, destino, true);
    ASSERT_EQ(r.ok(), !e) << c;
    std::string esperado = "{\"x\":";
    if (r.ok()) {
      auto compacto = json::compactar(*r);
      ASSERT_TRUE(compacto.ok()) << c;
      json::escreverTexto(esperado, *compacto);
    }
    EXPECT_EQ(destino, esperado) << c;
  }
}

// The one-pass writer gives exactly the wire's escaping of the re-indented
// text: every escape the re-encoding writes, escaped once more.
TEST(ReindentarComoTexto, IgualAoTextoReindentadoEscapado) {
  std::string longo(5000, 'x');
  longo += "<\\\"\\n\\u2028\\u0001é";
  const std::string casos[] = {
      "{}",
      "[]",
      "\"\"",
      "12.50",
      R"({"b":[1,2.5,-0,1e400],"a":null})",
      R"({"b":[1,2.5,-0,1e-400],"a":null,"c":true,"d":false})",
      R"({"<k>":"a\"b\\c\/d","q\"":"\n\r\t\b\f\u0000\u001f\u007f"})",
      R"(["\u2028\u2029 \u00e9 😀 \ud83d\ude00 \ud800 &<>"])",
      "[\"\xE2\x80\xA8 \xE2\x80\xA9 \xE2\x82\xAC \xFF\xFE\"]",
      "[\"" + longo + "\",\"" + longo + longo + "\"]",
      R"([{"b":1,"a":2},{"b":3,"a":4},{"c":5,"a":6},{"b":7,"b":8}])",
      "[[[[[[[[[[[[[[[[[[[\"fundo\"]]]]]]]]]]]]]]]]]]] ",
      "  {\"a\":[[{\"b\":{\"c\":[\"\\\\\"]}}]]}  ",
      "{\"a\":",
      "[1,]",
  };
  for (const auto& c : casos) {
    auto r = json::reindentar(c);
    std::string destino = "{\"x\":";
    base::Erro e = json::reindentarComoTexto(c, destino);
    ASSERT_EQ(r.ok(), !e) << c;
    std::string esperado = "{\"x\":";
    if (r.ok()) json::escreverTexto(esperado, *r);
    EXPECT_EQ(destino, esperado) << c;
  }
}

TEST(Reindentar, FormaDosNumeros) {
  struct Caso {
    const char* entrada;
    const char* saida;
  };
  const Caso casos[] = {
      {"0", "0"},
      {"-0", "-0"},
      {"-0.0e5", "-0"},
      {"1.0", "1"},
      {"1.50", "1.5"},
      {"100", "100"},
      {"1e3", "1000"},
      {"1E+2", "100"},
      {"0.1", "0.1"},
      {"-123.456", "-123.456"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1e-7"},
      {"1.5e-7", "1.5e-7"},
      {"1e-10", "1e-10"},
      {"123e-20", "1.23e-18"},
      {"1e21", "1e+21"},
      {"1e20", "100000000000000000000"},
      {"-1e21", "-1e+21"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"0e99999999999", "0"},
  };
  for (const auto& c : casos) {
    auto s = json::reindentar(c.entrada);
    ASSERT_TRUE(s.ok()) << c.entrada << ": " << s.erro().mensagem();
    EXPECT_EQ(*s, c.saida) << c.entrada;
  }
  // Beyond the largest double Go's decoder fails, and so does the re-encoding.
  for (const char* grande : {"1e400", "-1e400", "1.8e308", "[1,2e999]", "123456789e99999999999"}) {
    auto s = json::reindentar(grande);
    EXPECT_FALSE(s.ok()) << grande;
  }
}

// A number is written again only when the written text denotes the value the
// API wrote; otherwise the re-encoding fails and the caller sends the body as
// it came. Trailing zeros, a fraction of zeros and another exponent are the
// same value; what a double rounds is not.
TEST(Reindentar, NumeroQueMudariaDeValorFalha) {
  const std::string zerosAntesDoUm = "0." + std::string(400, '0') + "1";
  const std::string umComZeros = "1." + std::string(300, '0');
  struct Caso {
    std::string entrada;
    const char* saida;  // nullptr: the re-encoding fails
  };
  const Caso casos[] = {
      // Around 2^53, where consecutive integers stop being doubles.
      {"9007199254740991", "9007199254740991"},
      {"9007199254740992", "9007199254740992"},
      {"9007199254740993", nullptr},
      {"-9007199254740993", nullptr},
      {"9007199254740994", "9007199254740994"},
      // 2^64 and the 64-bit limits: exact doubles or not, their shortest
      // form writes other digits.
      {"18446744073709551616", nullptr},
      {"18446744073709551615", nullptr},
      {"9223372036854775807", nullptr},
      {"-9223372036854775808", nullptr},
      {"12345678901234567890", nullptr},
      {"12345678901234567000", "12345678901234567000"},
      // 20 digits and more.
      {"123456789012345678901234567890", nullptr},
      {"123456789012345678901234", nullptr},
      {"999999999999999999999", nullptr},
      {"100000000000000000000000", "1e+23"},
      {umComZeros, "1"},
      {"0.1000000000000000055511151231257827", nullptr},  // the double nearest 0.1, in part
      {"0.10000000000000000000000000", "0.1"},
      // Subnormals and underflow.
      {"5e-324", "5e-324"},
      {"4.9406564584124654e-324", nullptr},
      {"2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"2.225073858507201e-308", "2.225073858507201e-308"},
      {"3e-324", nullptr},
      {"2e-324", nullptr},
      {"1e-400", nullptr},
      {"-1e-400", nullptr},
      {zerosAntesDoUm, nullptr},
      // Zero keeps its sign and any exponent.
      {"-0", "-0"},
      {"-0.000e-99999", "-0"},
      {"0e99999999999", "0"},
      // Exponents.
      {"1e21", "1e+21"},
      {"10e-1", "1"},
      {"0.001e3", "1"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"1.7976931348623159e308", nullptr},
      {"1e400", nullptr},
      // One number that changes sends nothing re-encoded.
      {R"({"a":1.50,"g":9007199254740993})", nullptr},
      {R"({"a":1.50,"g":9007199254740992})", "{\n  \"a\": 1.5,\n  \"g\": 9007199254740992\n}"},
  };
  for (const auto& c : casos) {
    auto s = json::reindentar(c.entrada);
    std::string destino = "antes";
    base::Erro e = json::reindentarComoTexto(c.entrada, destino);
    if (c.saida == nullptr) {
      EXPECT_FALSE(s.ok()) << c.entrada << " virou " << s.valor();
      EXPECT_TRUE(e) << c.entrada;
      EXPECT_EQ(destino, "antes") << c.entrada;
      continue;
    }
    ASSERT_TRUE(s.ok()) << c.entrada << ": " << s.erro().mensagem();
    EXPECT_EQ(*s, c.saida) << c.entrada;
    EXPECT_FALSE(e) << c.entrada;
  }
}

TEST(NumeroECMAScript, Casos) {
  EXPECT_EQ(json::numeroECMAScript(1), "1");
  EXPECT_EQ(json::numeroECMAScript(1e21), "1e+21");
  EXPECT_EQ(json::numeroECMAScript(1e-7), "1e-7");
  EXPECT_EQ(json::numeroECMAScript(12345678901234567890.0), "12345678901234567000");
  EXPECT_EQ(json::numeroECMAScript(-2.5), "-2.5");
  EXPECT_EQ(json::numeroECMAScript(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(json::numeroECMAScript(std::numeric_limits<double>::denorm_min()), "5e-324");
  EXPECT_EQ(json::numeroECMAScript(123456.789), "123456.789");
  EXPECT_EQ(json::numeroECMAScript(1e-6), "0.000001");
  EXPECT_EQ(json::numeroECMAScript(9.999999999999999e20), "999999999999999900000");
}

}  // namespace
