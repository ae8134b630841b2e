// The re-encoded text written as the escaped body of a JSON string in one
// pass, against the wire's escaping of the text written plainly.
#include <gtest/gtest.h>

#include <string>

#include "base/erro.h"
#include "json/json.h"

namespace {

// reindentarComoTexto on `corpo`, after what the destination held, against the
// wire's escaping of the re-indented text (compacted when `compacto`): both
// fail on the same bodies, and a failure leaves the destination as it was.
void igualAoTextoEscapado(const std::string& corpo, bool compacto) {
  auto r = json::reindentar(corpo);
  std::string destino = "{\"x\":";
  base::Erro e = json::reindentarComoTexto(corpo, destino, compacto);
  ASSERT_EQ(r.ok(), !e) << corpo;
  std::string esperado = "{\"x\":";
  if (r.ok() && compacto) {
    auto compactado = json::compactar(*r);
    ASSERT_TRUE(compactado.ok()) << corpo;
    json::escreverTexto(esperado, *compactado);
  } else if (r.ok()) {
    json::escreverTexto(esperado, *r);
  }
  EXPECT_EQ(destino, esperado) << corpo;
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
  for (const auto& c : casos) ASSERT_NO_FATAL_FAILURE(igualAoTextoEscapado(c, true));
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
  for (const auto& c : casos) ASSERT_NO_FATAL_FAILURE(igualAoTextoEscapado(c, false));
}

}  // namespace
