// The parser: the JSON test suite, raw spans, decoded texts, errors, depth.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "json/json.h"

namespace {

namespace fs = std::filesystem;

// Binary mode hands the parser every byte of the file unchanged, including carriage returns and
// invalid UTF-8.
std::string lerArquivo(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Files are judged by name prefix: y_ must be accepted and n_ refused. Any other prefix is only
// run through the parser and both writers, plus the round-trip check when accepted.
TEST(Analisar, SuiteDeTestesJSON) {
  fs::path pasta = fs::path(KIVO_COMPARTILHADO) / "testdata/jsontestsuite/test_parsing";
  // Without the suite folder the test is skipped, not failed.
  if (!fs::is_directory(pasta)) GTEST_SKIP() << "pasta da suíte de testes JSON ausente: " << pasta;
  int vistos = 0;
  for (const auto& entrada : fs::directory_iterator(pasta)) {
    std::string nome = entrada.path().filename().string();
    std::string texto = lerArquivo(entrada.path());
    auto doc = json::analisar(texto);
    // Whatever the verdict, the writers must not misbehave on the input.
    auto re = json::reindentar(texto);
    auto co = json::compactar(texto);
    if (nome.starts_with("y_")) {
      EXPECT_TRUE(doc.ok()) << nome << ": " << doc.erro().mensagem();
      // For y_ files compactar must succeed, but reindentar is not required to. It may still
      // refuse accepted input for its size, depth or value-count bounds.
      EXPECT_TRUE(co.ok()) << nome;
      ++vistos;
    } else if (nome.starts_with("n_")) {
      EXPECT_FALSE(doc.ok()) << nome << " foi aceito";
      EXPECT_FALSE(re.ok()) << nome;
      EXPECT_FALSE(co.ok()) << nome;
      ++vistos;
    }
    if (doc.ok()) {
      // Accepted input re-encodes to accepted input.
      if (co.ok()) {
        EXPECT_TRUE(json::analisar(*co).ok()) << nome;
      }
      if (re.ok()) {
        EXPECT_TRUE(json::analisar(*re).ok()) << nome;
      }
    }
  }
  // vistos keeps an empty or wrongly named folder from passing silently.
  EXPECT_GT(vistos, 0) << "nenhum arquivo y_ ou n_ em " << pasta;
}

// The root's bruto is the value's own span. Whitespace around it is cut, while a number's written
// form (1.50, 1E+2) and whitespace inside a container stay as written.
TEST(Analisar, ValoresDeTopoEEspacos) {
  struct Caso {
    const char* entrada;
    json::Tipo tipo;
    const char* bruto;
  };
  const Caso casos[] = {
      {" \t\r\n1.50 \n", json::Tipo::Numero, "1.50"},
      {"-0", json::Tipo::Numero, "-0"},
      {"1E+2", json::Tipo::Numero, "1E+2"},
      {"true", json::Tipo::Booleano, "true"},
      {" null", json::Tipo::Nulo, "null"},
      {"\"a\\\"b\"", json::Tipo::Texto, "\"a\\\"b\""},
      {"{ \"k\" : [1, 2] }", json::Tipo::Objeto, "{ \"k\" : [1, 2] }"},
      {"[ ]", json::Tipo::Vetor, "[ ]"},
  };
  for (const auto& c : casos) {
    auto doc = json::analisar(c.entrada);
    ASSERT_TRUE(doc.ok()) << c.entrada << ": " << doc.erro().mensagem();
    EXPECT_EQ(doc->raiz().tipo(), c.tipo) << c.entrada;
    EXPECT_EQ(doc->raiz().bruto(), c.bruto) << c.entrada;
  }
}

// The object repeats "a", and the Valor view keeps both occurrences in order: tamanho is 3 and
// chave(2) is "a" again. This differs from Objeto lookups and reindentar, which keep only the
// last.
TEST(Analisar, TrechosBrutosDosFilhos) {
  std::string texto = R"({"a" : 1.0e3 , "b":[ true,"x\u0041" , {"c":null} ],"a":-0})";
  auto doc = json::analisar(texto);
  ASSERT_TRUE(doc.ok()) << doc.erro().mensagem();
  json::Valor r = doc->raiz();
  ASSERT_EQ(r.tamanho(), 3u);
  EXPECT_EQ(r.chave(0), "a");
  EXPECT_EQ(r.valor(0).bruto(), "1.0e3");
  EXPECT_EQ(r.chave(2), "a");
  EXPECT_EQ(r.valor(2).bruto(), "-0");
  json::Valor b = r.valor(1);
  ASSERT_EQ(b.tipo(), json::Tipo::Vetor);
  ASSERT_EQ(b.tamanho(), 3u);
  EXPECT_TRUE(b.elemento(0).booleano());
  // bruto keeps the escape as written, while texto decodes it.
  EXPECT_EQ(b.elemento(1).bruto(), "\"x\\u0041\"");
  EXPECT_EQ(b.elemento(1).texto(), "xA");
  EXPECT_EQ(b.elemento(2).bruto(), "{\"c\":null}");
  EXPECT_TRUE(b.elemento(2).valor(0).nulo());
  EXPECT_EQ(b.bruto(), "[ true,\"x\\u0041\" , {\"c\":null} ]");
  // Asked for what a value does not hold, the views answer empty.
  EXPECT_EQ(b.elemento(3).tipo(), json::Tipo::Nulo);
  EXPECT_EQ(r.valor(0).tamanho(), 0u);
  EXPECT_EQ(r.valor(0).texto(), "");
  EXPECT_EQ(b.chave(0), "");
}

// Each case also checks that the root's bruto is the whole input string.
TEST(Analisar, TextosDecodificados) {
  struct Caso {
    std::string entrada;  // a JSON string
    std::string texto;
  };
  const Caso casos[] = {
      {R"("simples")", "simples"},
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e7\u00E3o")", "ção"},
      {"\"ação\"", "ação"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      // A lone surrogate half reads as U+FFFD, and what follows on its own.
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\ud800x")", "\xEF\xBF\xBDx"},
      {R"("\udc00\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      // Invalid UTF-8: each byte that starts no valid sequence is one U+FFFD.
      {"\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"x\xF4\x90\x80\x80\"", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"longo o bastante para a leitura em blocos: \\u003c\"",
       "longo o bastante para a leitura em blocos: <"},
  };
  for (const auto& c : casos) {
    auto doc = json::analisar(c.entrada);
    ASSERT_TRUE(doc.ok()) << c.entrada << ": " << doc.erro().mensagem();
    EXPECT_EQ(doc->raiz().texto(), c.texto) << c.entrada;
    EXPECT_EQ(doc->raiz().bruto(), c.entrada);
  }
}

// The message gives the zero-based offset of the byte where parsing stopped. For "[1,]" that is
// the ] at byte 3. For empty or all-space input it is the end of the text. A leading UTF-8 byte
// order mark fails at byte 0.
TEST(Analisar, RecusasNomeiamOByte) {
  struct Caso {
    std::string entrada;
    std::string trecho;  // part of the message
  };
  const Caso casos[] = {
      {"", "byte 0"},
      {"   ", "byte 3"},
      {"[1,]", "byte 3"},
      {"{\"a\":1,}", "byte 7"},
      {"{\"a\" 1}", "byte 5"},
      {"[1] x", "byte 4"},
      {"01", "byte 1"},
      {"1.", "byte 2"},
      {"-", "byte 1"},
      {"1e", "byte 2"},
      {"tru", "byte 3"},
      {"nul!", "byte 3"},
      {"\"abc", "byte 4"},
      {"\"a\tb\"", "byte 2"},
      {"\"\\x\"", "byte 1"},
      {"\"\\u12g4\"", "byte 1"},
      {"{'a':1}", "byte 1"},
      {"\xEF\xBB\xBF{}", "byte 0"},
      {std::string("[1]\0", 4), "byte 3"},
  };
  for (const auto& c : casos) {
    auto doc = json::analisar(c.entrada);
    ASSERT_FALSE(doc.ok()) << c.entrada;
    EXPECT_NE(doc.erro().mensagem().find(c.trecho), std::string::npos)
        << c.entrada << " → " << doc.erro().mensagem();
    EXPECT_TRUE(doc.erro().mensagem().starts_with("json: ")) << doc.erro().mensagem();
  }
}

// Arrays nested 10000 deep are accepted and 10001 refused, with a message naming the limit. A
// chain of 10001 objects is refused too, so objects count toward the same depth.
TEST(Analisar, ProfundidadeLimitadaA10000) {
  auto aninhado = [](size_t n, char abre, char fecha) {
    return std::string(n, abre) + std::string(n, fecha);
  };
  EXPECT_TRUE(json::analisar(aninhado(10000, '[', ']')).ok());
  auto fundo = json::analisar(aninhado(10001, '[', ']'));
  ASSERT_FALSE(fundo.ok());
  EXPECT_NE(fundo.erro().mensagem().find("10000"), std::string::npos) << fundo.erro().mensagem();

  std::string objetos;
  for (int i = 0; i < 10001; ++i) objetos += "{\"a\":";
  objetos += "1" + std::string(10001, '}');
  EXPECT_FALSE(json::analisar(objetos).ok());
  // Unclosed deep nesting is refused without trouble, as is the writers' input.
  EXPECT_FALSE(json::analisar(std::string(100000, '[')).ok());
  // Accepted at the cap, but re-indenting it would multiply the text by the
  // depth: the re-encoding refuses it, and past the cap there is nothing to re-indent.
  EXPECT_FALSE(json::reindentar(aninhado(10000, '[', ']')).ok());
  EXPECT_FALSE(json::reindentar(aninhado(10001, '[', ']')).ok());
  // A shallow nest re-indents, and re-indenting that output again yields the same text.
  auto re = json::reindentar(aninhado(300, '[', ']'));
  ASSERT_TRUE(re.ok());
  EXPECT_EQ(json::reindentar(*re).valor(), *re);
}

// After move construction and then move assignment, the decoded text with its escaped newline is
// still reached through the new owner. A default-constructed Documento has a Nulo root.
TEST(Documento, MoverMantemOsValores) {
  std::string texto = R"({"nome":"a\nb"})";
  auto doc = json::analisar(texto);
  ASSERT_TRUE(doc.ok());
  json::Documento d = std::move(doc.valor());
  json::Documento e;
  e = std::move(d);
  EXPECT_EQ(e.raiz().valor(0).texto(), "a\nb");
  EXPECT_EQ(json::Documento().raiz().tipo(), json::Tipo::Nulo);
}

}  // namespace
