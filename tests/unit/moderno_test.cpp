// The stateless revision beside the handshake, in process: request lines go to
// a server that has not seen initialize, and the exact answers are compared.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/json.h"
#include "kivo/cliente.h"
#include "mcp/moderno.h"
#include "comum/nucleo.h"
#include "mcp/servidor.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kVersao = "2026-12-17+abcdef0";
const std::string kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientInfo":{"name":"t","version":"1"},"io.modelcontextprotocol/clientCapabilities":{}})";
const std::string kIdentidade =
    R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"kivo-mcp","version":")" + kVersao + R"("}})";

teste::Nucleo servidor() { return teste::nucleo(mcp::Config{nullptr, "org", false, false, kVersao}); }

std::string linha(const teste::Nucleo& s, const std::string& entrada) {
  auto r = s.linha(entrada);
  return r ? r->texto : "";
}

std::string requisicao(const std::string& metodo, const std::string& meta, const std::string& resto = "") {
  return R"({"jsonrpc":"2.0","id":1,"method":")" + metodo + R"(","params":{)" + meta + resto + "}}";
}

std::string recusa(int codigo, const std::string& mensagem, const std::string& data = "") {
  return R"({"jsonrpc":"2.0","id":1,"error":{"code":)" + std::to_string(codigo) + R"(,"message":")" + mensagem +
         "\"" + (data.empty() ? "" : ",\"data\":" + data) + "}}";
}

// The envelope's faults, each answered with the code the revision gives and
// a message naming the field; the version is judged before the capabilities.
TEST(Moderno, EnvelopeRecusado) {
  const std::string versao = R"("io.modelcontextprotocol/protocolVersion")";
  const std::string caps = R"("io.modelcontextprotocol/clientCapabilities")";
  const std::string faltaCaps = R"(falta _meta[\"io.modelcontextprotocol/clientCapabilities\"])";
  const std::string capsObjeto = R"(_meta[\"io.modelcontextprotocol/clientCapabilities\"] precisa ser um objeto)";
  const std::string versaoTexto = R"(_meta[\"io.modelcontextprotocol/protocolVersion\"] precisa ser texto)";
  const std::string faltaVersao = R"(falta _meta[\"io.modelcontextprotocol/protocolVersion\"])";
  struct Caso {
    std::string entrada, saida;
  } casos[] = {
      {requisicao("tools/list", R"("_meta":{)" + versao + R"(:"2026-07-28"})"), recusa(-32602, faltaCaps)},
      {requisicao("tools/call", R"("_meta":{)" + versao + R"(:"2026-07-28",)" + caps + ":null}"),
       recusa(-32602, capsObjeto)},
      {requisicao("server/discover", R"("_meta":{)" + versao + R"(:"2026-07-28",)" + caps + ":[]}"),
       recusa(-32602, capsObjeto)},
      {requisicao("tools/list", R"("_meta":{)" + versao + ":5," + caps + ":{}}"), recusa(-32602, versaoTexto)},
      {requisicao("ping", R"("_meta":{)" + versao + ":null}"), recusa(-32602, versaoTexto)},
      {requisicao("tools/list", R"("_meta":{)" + versao + R"(:"2025-06-18",)" + caps + ":{}}"),
       recusa(-32022, R"(versão do protocolo não suportada: \"2025-06-18\")",
              R"({"requested":"2025-06-18","supported":["2026-07-28"]})")},
      {requisicao("server/discover", R"("_meta":{)" + versao + R"(:"1900-01-01"})"),
       recusa(-32022, R"(versão do protocolo não suportada: \"1900-01-01\")",
              R"({"requested":"1900-01-01","supported":["2026-07-28"]})")},
      // The last of two version members is the one read.
      {requisicao("tools/list", R"("_meta":{)" + versao + R"(:"2026-07-28",)" + versao + R"(:"x",)" + caps + ":{}}"),
       recusa(-32022, R"(versão do protocolo não suportada: \"x\")", R"({"requested":"x","supported":["2026-07-28"]})")},
      // Member names written with escapes are the same names.
      {requisicao("tools/list", R"("\u005fmeta":{"io.modelcontextprotocol\/protocolVersion":"1.0",)" + caps + ":{}}"),
       recusa(-32022, R"(versão do protocolo não suportada: \"1.0\")", R"({"requested":"1.0","supported":["2026-07-28"]})")},
      // server/discover without a modern envelope, in any shape.
      {R"({"jsonrpc":"2.0","id":1,"method":"server/discover"})", recusa(-32602, faltaVersao)},
      {R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":null})", recusa(-32602, faltaVersao)},
      {requisicao("server/discover", R"("_meta":[])"), recusa(-32602, faltaVersao)},
      {requisicao("server/discover", R"("_META":{)" + versao + R"(:"2026-07-28",)" + caps + ":{}}"),
       recusa(-32602, faltaVersao)},
      // Without the version member a request stays legacy: the gate holds.
      {requisicao("tools/list", R"("_meta":{)" + caps + ":{}}"),
       recusa(-32600, "chame `initialize` primeiro")},
      {requisicao("tools/list", R"("_meta":{"IO.modelcontextprotocol/protocolVersion":"2026-07-28",)" + caps + ":{}}"),
       recusa(-32600, "chame `initialize` primeiro")},
      // Methods outside the revision's tool surface answer as in the handshake era.
      {requisicao("ping", kMeta), R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {requisicao("resources/list", kMeta), recusa(-32601, R"(método desconhecido: \"resources/list\")")},
      {R"({"jsonrpc":"2.0","method":"tools/list","params":{)" + kMeta + "}}", ""},
  };
  for (const auto& c : casos) {
    auto s = servidor();
    ASSERT_TRUE(s);
    EXPECT_EQ(linha(s, c.entrada), c.saida) << c.entrada;
  }
}

// discover, list and call without initialize; the results carry resultType,
// the server's identity and, for discover and the list, the caching hints,
// every member in ascending key order.
TEST(Moderno, SemHandshake) {
  auto s = servidor();
  ASSERT_TRUE(s);
  auto legado = servidor();
  ASSERT_TRUE(legado);
  // The instructions are the handshake's, byte for byte.
  std::string inicio = linha(legado, R"({"jsonrpc":"2.0","id":0,"method":"initialize"})");
  auto doc = json::analisar(inicio);
  ASSERT_TRUE(doc.ok());
  auto resultado = json::Objeto::de(*json::Objeto::de(doc->raiz())->membro("result"));
  std::string instrucoes = std::string(resultado->membro("instructions")->bruto());

  EXPECT_EQ(linha(s, requisicao("server/discover", kMeta)),
            R"({"jsonrpc":"2.0","id":1,"result":{)" + kIdentidade +
                R"(,"cacheScope":"public","capabilities":{"tools":{}},"instructions":)" + instrucoes +
                R"(,"resultType":"complete","supportedVersions":["2026-07-28"],"ttlMs":3600000}})");

  std::string lista = linha(s, requisicao("tools/list", kMeta));
  std::string listaLegada = linha(legado, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  const std::string cabeca = R"({"jsonrpc":"2.0","id":1,"result":{)";
  ASSERT_THAT(listaLegada, StartsWith(cabeca + R"("tools":[)"));
  std::string tools = listaLegada.substr(cabeca.size(), listaLegada.size() - cabeca.size() - 2);
  EXPECT_EQ(lista, cabeca + kIdentidade + R"(,"cacheScope":"public","resultType":"complete",)" + tools +
                       R"(,"ttlMs":3600000}})");

  // A call whose API is unreachable: the same failure text as the handshake
  // era, between the identity and resultType.
  std::string chamada = R"("name":"kivo_projects_list","arguments":{})";
  std::string moderna = linha(s, requisicao("tools/call", kMeta + ",", chamada));
  std::string antiga = linha(legado, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{)" + chamada + "}}");
  ASSERT_THAT(antiga, StartsWith(cabeca + R"("content":[)"));
  ASSERT_THAT(antiga, EndsWith(R"("isError":true}})"));
  EXPECT_EQ(teste::semMilissegundos(moderna),
            teste::semMilissegundos(cabeca + kIdentidade + "," +
                                    antiga.substr(cabeca.size(), antiga.size() - cabeca.size() - 2) +
                                    R"(,"resultType":"complete"}})"));

  // An unknown tool is -32602 as in the handshake era, data and all.
  std::string desconhecida = R"("name":"kivo_nao_existe","arguments":{})";
  EXPECT_EQ(linha(s, requisicao("tools/call", kMeta + ",", desconhecida)),
            linha(legado, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{)" + desconhecida + "}}"));
  EXPECT_FALSE(s.conexao->inicializado) << "a modern request opens no gate";
}

// The two eras on one server: modern requests leave the handshake's gate as it
// was, and an initialize carrying a modern envelope is still the handshake.
TEST(Moderno, DuasErasNoMesmoServidor) {
  auto s = servidor();
  ASSERT_TRUE(s);
  EXPECT_THAT(linha(s, requisicao("tools/list", kMeta)), HasSubstr(R"("resultType":"complete")"));
  EXPECT_EQ(linha(s, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
            recusa(-32600, "chame `initialize` primeiro"));
  EXPECT_THAT(linha(s, requisicao("initialize", kMeta, R"(,"protocolVersion":"2026-07-28")")),
              StartsWith(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities")"));
  std::string legada = linha(s, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_THAT(legada, StartsWith(R"({"jsonrpc":"2.0","id":1,"result":{"tools":[)"));
  EXPECT_THAT(legada, Not(HasSubstr("resultType")));
  // And modern requests are still served after it.
  EXPECT_THAT(linha(s, requisicao("server/discover", kMeta)), HasSubstr(R"("supportedVersions":["2026-07-28"])"));
}

}  // namespace
