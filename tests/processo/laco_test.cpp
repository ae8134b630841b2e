// The built program on a pipe: request lines in, response bytes out.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "comum/casos_do_laco.h"
#include "comum/processo.h"

namespace {

teste::OpcoesDeProcesso opcoes(std::string entrada) {
  teste::OpcoesDeProcesso o;
  o.ambiente = teste::ambienteMinimo();
  o.ambiente["KIVO_TOKEN"] = "token-de-teste";
  o.ambiente["KIVO_ORGANIZATION"] = "org-1";
  o.ambiente["KIVO_API_BASE_URL"] = "http://127.0.0.1:9";
  o.ambiente["HOME"] = "/nonexistent";
  // These sessions assert their answers in the order of its lines: one request
  // at a time, as a server run with --chamadas 1 answers them.
  o.ambiente["KIVO_CHAMADAS"] = "1";
  o.entrada = std::move(entrada);
  return o;
}

size_t linhas(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(Programa, CasosDeUmaLinhaNumaSoSessao) {
  std::string entrada, esperada;
  for (const auto& c : teste::kCasosDeUmaLinha) {
    entrada += c.entrada + "\n";
    if (!c.saida.empty()) esperada += c.saida + "\n";
  }
  auto r = teste::executar(KIVO_BIN, opcoes(entrada));
  ASSERT_TRUE(r.termino);
  EXPECT_EQ(r.termino->codigo, 0) << r.erros;
  EXPECT_EQ(r.saida, esperada);
  EXPECT_EQ(linhas(r.erros), 3u) << r.erros;  // the banner, nothing else
}

TEST(Programa, HandshakeCRLFEUltimaLinhaSemQuebra) {
  auto r = teste::executar(
      KIVO_BIN, opcoes("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\r\n"
                       "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}"));
  ASSERT_TRUE(r.termino);
  EXPECT_EQ(r.termino->codigo, 0);
  auto quebra = r.saida.find('\n');
  ASSERT_NE(quebra, std::string::npos);
  EXPECT_EQ(r.saida.rfind(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18",)", 0), 0u);
  EXPECT_NE(r.saida.find("(67 disponíveis, modo: somente leitura)"), std::string::npos);
  EXPECT_EQ(r.saida.substr(quebra + 1), "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
}

TEST(Programa, LinhasNoLimiteDeOitoMiB) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string cabeca = R"({"jsonrpc":"2.0","id":2,"method":"ping","x":")";
  // just under: with its line feed the line fills the 8 MiB buffer exactly
  std::string cabe = cabeca + std::string((8u << 20) - 1 - cabeca.size() - 2, 'a') + "\"}";
  auto r = teste::executar(KIVO_BIN, opcoes(ping + "\n" + cabe + "\n"), std::chrono::milliseconds(30000));
  ASSERT_TRUE(r.termino);
  EXPECT_EQ(r.termino->codigo, 0) << r.erros;
  EXPECT_EQ(r.saida, R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n"
                    R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n");

  // a line of 8 MiB, or of more, ends the process with status 1 and one
  // message; nothing is answered for it or after it
  for (size_t tamanho : {size_t{8u << 20}, size_t{(8u << 20) + 1}, size_t{12u << 20}}) {
    SCOPED_TRACE(tamanho);
    std::string grande = cabeca + std::string(tamanho - cabeca.size() - 2, 'a') + "\"}";
    ASSERT_EQ(grande.size(), tamanho);
    r = teste::executar(KIVO_BIN, opcoes(ping + "\n" + grande + "\n" + ping + "\n"), std::chrono::milliseconds(30000));
    ASSERT_TRUE(r.termino);
    EXPECT_EQ(r.termino->codigo, 1);
    EXPECT_EQ(r.saida, R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n");
    EXPECT_EQ(linhas(r.erros), 4u) << r.erros;
    EXPECT_NE(r.erros.find("\nkivo-mcp: "), std::string::npos) << r.erros;
  }
}

}  // namespace
