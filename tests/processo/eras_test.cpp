// The built program speaking both eras: a stateless session written by hand,
// line by line as a 2026-07-28 client writes it, then a handshake session on
// the same process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "comum/processo.h"
#include "comum/servidor_http.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

const std::string kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientInfo":{"name":"a-mao","version":"1"},"io.modelcontextprotocol/clientCapabilities":{}})";

std::vector<std::string> linhasDe(const std::string& s) {
  std::vector<std::string> v;
  size_t ini = 0;
  for (size_t nl; (nl = s.find('\n', ini)) != std::string::npos; ini = nl + 1) v.push_back(s.substr(ini, nl - ini));
  return v;
}

TEST(Eras, SessaoModernaELegadaNoMesmoProcesso) {
  teste::ServidorHTTP api;
  api.responder({.status = 200,
                 .cabecalhos = {{"Content-Type", "application/json"}},
                 .corpo = R"({"items":[{"id":"prj-1"}]})"});
  const std::string entrada =
      // discover, the list and a call, with no initialize before them
      R"({"jsonrpc":"2.0","id":"d","method":"server/discover","params":{)" + kMeta + "}}\n" +
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{)" + kMeta + "}}\n" +
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{)" + kMeta +
      R"(,"name":"kivo_projects_list","arguments":{}}})" "\n"
      // a version this server does not speak, and an envelope without the
      // client capabilities
      R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})" "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})" "\n"
      // the handshake era on the same process: still gated, then served
      R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})" "\n"
      R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"t","version":"0"}}})" "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
      R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})" "\n";

  teste::OpcoesDeProcesso o;
  o.ambiente = teste::ambienteMinimo();
  o.ambiente["KIVO_TOKEN"] = "token-de-teste";
  o.ambiente["KIVO_ORGANIZATION"] = "org-1";
  o.ambiente["KIVO_API_BASE_URL"] = api.url();
  o.ambiente["HOME"] = "/nonexistent";
  // This session asserts its answers in the order of its lines: one request
  // at a time, as a server run with --chamadas 1 answers them.
  o.ambiente["KIVO_CHAMADAS"] = "1";
  o.entrada = entrada;
  auto r = teste::executar(KIVO_BIN, o);
  ASSERT_TRUE(r.termino);
  EXPECT_EQ(r.termino->codigo, 0) << r.erros;
  auto l = linhasDe(r.saida);
  ASSERT_EQ(l.size(), 8u) << r.saida;

  const std::string identidade = R"({"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"kivo-mcp","version":")";
  EXPECT_THAT(l[0], StartsWith(R"({"jsonrpc":"2.0","id":"d","result":)" + identidade));
  EXPECT_THAT(l[0], HasSubstr(R"("cacheScope":"public","capabilities":{"tools":{}},"instructions":"Ferramentas da plataforma Kivo)"));
  EXPECT_THAT(l[0], HasSubstr("(67 disponíveis, modo: somente leitura)"));
  EXPECT_THAT(l[0], EndsWith(R"(","resultType":"complete","supportedVersions":["2026-07-28"],"ttlMs":3600000}})"));

  EXPECT_THAT(l[1], StartsWith(R"({"jsonrpc":"2.0","id":1,"result":)" + identidade));
  EXPECT_THAT(l[1], HasSubstr(R"(}},"cacheScope":"public","resultType":"complete","tools":[{"name":"kivo_)"));
  EXPECT_THAT(l[1], EndsWith(R"(}],"ttlMs":3600000}})"));

  EXPECT_THAT(l[2], StartsWith(R"({"jsonrpc":"2.0","id":2,"result":)" + identidade));
  EXPECT_THAT(l[2], HasSubstr(R"(}},"content":[{"type":"text","text":"{\n  \"items\": [\n    {\n      \"id\": \"prj-1\")"));
  EXPECT_THAT(l[2], EndsWith(R"("}],"resultType":"complete"}})"));
  ASSERT_EQ(api.quantas(), 1u);
  EXPECT_EQ(api.ultima().caminho, "/api/v1/projects");

  EXPECT_EQ(l[3],
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32022,"message":"versão do protocolo não suportada: \"2099-01-01\"","data":{"requested":"2099-01-01","supported":["2026-07-28"]}}})");
  EXPECT_EQ(l[4],
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"falta _meta[\"io.modelcontextprotocol/clientCapabilities\"]"}})");

  EXPECT_EQ(l[5], R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"chame `initialize` primeiro"}})");
  EXPECT_THAT(l[6], StartsWith(R"({"jsonrpc":"2.0","id":6,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"kivo-mcp",)"));
  EXPECT_THAT(l[7], StartsWith(R"({"jsonrpc":"2.0","id":7,"result":{"tools":[{"name":"kivo_)"));
  EXPECT_THAT(l[7], Not(HasSubstr("resultType")));
  // The same list in both eras.
  auto tools = [](const std::string& s) {
    size_t ini = s.find(R"("tools":[)");
    size_t fim = s.rfind(']');
    return ini == std::string::npos || fim == std::string::npos ? std::string() : s.substr(ini, fim + 1 - ini);
  };
  EXPECT_FALSE(tools(l[7]).empty());
  EXPECT_EQ(tools(l[1]), tools(l[7]));
}

// A version the server does not speak is said back at most 256 bytes long, in
// the message and in data.requested, cut before a character it would split
// and marked with "…"; escaped as ever. One of 256 bytes goes back whole. A
// version of 7 MiB once made a 14.7 MB answer line and a 55 MiB peak.
TEST(Eras, VersaoNaoSuportadaEcoadaAte256Bytes) {
  // 252 bytes with a quote to escape, then a "€" whose second byte is where a
  // 253-byte cut (256 minus the mark) would land.
  const std::string inicio = "2099\"" + std::string(247, 'x');
  const std::string longa = inicio + "\xe2\x82\xac" + std::string((7 << 20) - 255, 'y');
  const std::string exata = std::string(256, 'v');
  auto escapado = [](const std::string& s) {  // quotes and backslashes, as a JSON text holds them
    std::string r;
    for (char c : s) {
      if (c == '"' || c == '\\') r += '\\';
      r += c;
    }
    return r;
  };
  auto pedido = [&](int id, const std::string& versao) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":")" + escapado(versao) +
           R"(","io.modelcontextprotocol/clientCapabilities":{}}}})" "\n";
  };
  teste::OpcoesDeProcesso o;
  o.ambiente = teste::ambienteMinimo();
  o.ambiente["KIVO_TOKEN"] = "token-de-teste";
  o.ambiente["KIVO_ORGANIZATION"] = "org-1";
  o.ambiente["KIVO_API_BASE_URL"] = "http://127.0.0.1:9";
  o.ambiente["HOME"] = "/nonexistent";
  teste::Processo p(KIVO_BIN, o);
  ASSERT_TRUE(p.iniciado()) << p.falha();

  p.escrever(pedido(1, longa));
  auto l1 = p.lerLinha(10s);
  ASSERT_TRUE(l1);
  const std::string ecoada = inicio + "\u2026";  // 255 bytes
  EXPECT_EQ(*l1, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32022,"message":"versão do protocolo não suportada: \")" +
                     escapado(R"(2099\")") + std::string(247, 'x') + "\u2026" + R"(\"","data":{"requested":")" +
                     escapado(ecoada) + R"(","supported":["2026-07-28"]}}})");
  EXPECT_LT(l1->size(), 1000u);

  p.escrever(pedido(2, exata));
  auto l2 = p.lerLinha(10s);
  ASSERT_TRUE(l2);
  EXPECT_EQ(*l2, R"({"jsonrpc":"2.0","id":2,"error":{"code":-32022,"message":"versão do protocolo não suportada: \")" +
                     exata + R"(\"","data":{"requested":")" + exata + R"(","supported":["2026-07-28"]}}})");

  // What is left is the 7 MiB line itself: read into the 8 MiB buffer, kept
  // with its request and parsed (measured: 27–33 MiB; before, 55 MiB).
  EXPECT_LT(teste::picoDeMemoriaMiB(p.pid()), 40);
  p.fecharEntrada();
  auto t = p.esperar(10s);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->codigo, 0) << p.erros();
}

}  // namespace
