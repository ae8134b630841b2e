// The mirrored request headers of Streamable HTTP against the body, and the
// member names a gateway could read otherwise than this server.
#include "transporte/cabecalhos_mcp.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "transporte/ambiguidade.h"

namespace {

TEST(CabecalhosMCP, ValorEmBase64) {
  EXPECT_EQ(transporte::valorDoCabecalho("kivo_projects_list"), "kivo_projects_list");
  EXPECT_EQ(transporte::valorDoCabecalho("=?base64?SGVsbG8sIOS4lueVjA==?="), "Hello, 世界");
  EXPECT_EQ(transporte::valorDoCabecalho("=?base64?PT9iYXNlNjQ/bGl0ZXJhbD89?="), "=?base64?literal?=");
  EXPECT_EQ(transporte::valorDoCabecalho("=?base64?não é base64?="), std::nullopt);
  // The markers are case-sensitive: another spelling is a plain value.
  EXPECT_EQ(transporte::valorDoCabecalho("=?BASE64?YQ==?="), "=?BASE64?YQ==?=");
}

// Names repeated, or equal after the folding record decoding applies
// (ASCII letters, and the four characters outside ASCII that fold onto one).
TEST(CabecalhosMCP, NomesQueDoisLeitoresLeriamDiferente) {
  struct Caso {
    const char* corpo;
    bool ambiguo;
  };
  const Caso casos[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", false},
      {R"({"method":"ping","METHOD":"tools/call"})", true},
      {R"({"id":1,"id":1})", true},
      {R"({"params":{"name":"a","nAme":"b"}})", true},
      {R"({"params":{"arguments":{"kind":"a","\u212aind":"b"}}})", true},  // Kelvin sign
      {R"({"params":{"arguments":{"status":"a","\u017ftatus":"b"}}})", true},  // long s
      {R"({"params":{"_meta":{"x":1,"x":2}}})", true},
      {R"({"params":{"arguments":{"env":{"PATH":"a","path":"b"}}}})", false},  // below the arguments: the API's
      {R"({"params":{"arguments":{"a":1,"b":2,"á":3,"Á":4}}})", false},  // folding outside ASCII is not record decoding's
      {R"({"Params":{"name":"a","name":"b"}})", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo);
    auto doc = json::analisar(c.corpo);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(transporte::ambiguidade(doc->raiz()).has_value(), c.ambiguo);
  }
}

}  // namespace
