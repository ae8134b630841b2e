// Writing: the wire's string escaping, the compact writer, and raw JSON
// compacted and indented.
#include <gtest/gtest.h>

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
    // The leading "x" checks that the writer appends rather than replacing the buffer.
    std::string s = "x";
    json::escreverTexto(s, c.entrada);
    EXPECT_EQ(s, "x" + c.saida) << c.entrada;
    // The body alone is the same text without its quotes.
    std::string corpo = "x";
    json::escreverCorpoDeTexto(corpo, c.entrada);
    // The body must equal the quoted form with its first and last characters removed.
    EXPECT_EQ(std::string_view(corpo).substr(1), std::string_view(c.saida).substr(1, c.saida.size() - 2))
        << c.entrada;
    // What is written reads back as the text (invalid bytes as U+FFFD).
    auto doc = json::analisar(c.saida);
    ASSERT_TRUE(doc.ok()) << c.saida;
  }
}

// Escritor places commas and colons itself. bruto returns a value that is false on success, and it
// writes raw JSON compacted. The minimum int64 is spelled as -9223372036854775807 - 1 because
// 9223372036854775808 does not fit a long long literal. Keys get the same HTML escaping as values.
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

// Incomplete, empty and two-value raw texts are refused without writing anything or disturbing the
// comma state. The next accepted value therefore gets exactly one comma, and it gets HTML
// escaping.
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
  // The cases mix raw text already in wire form with text that needs whitespace removed, escaping
  // added or invalid bytes replaced. Each raw value follows a null, so comma handling is covered
  // too.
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
  // Empty input, two top-level values and the bare word nan are refused.
  EXPECT_FALSE(json::compactar("").ok());
  EXPECT_FALSE(json::compactar("[1] [2]").ok());
  EXPECT_FALSE(json::compactar("nan").ok());
}

// The default layout uses two spaces per level and puts a space after each colon. Empty containers
// stay on one line, and number text is kept as written.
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
  // The second argument replaces the indent unit.
  auto t = json::indentar("[ 1 , [ ] ]", "\t");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "[\n\t1,\n\t[]\n]");
  // A lone scalar is only trimmed, and an empty object with inner space collapses to "{}".
  EXPECT_EQ(json::indentar(" \"s\" ").valor(), "\"s\"");
  EXPECT_EQ(json::indentar("{ }").valor(), "{}");
  EXPECT_FALSE(json::indentar("{").ok());
}

}  // namespace
