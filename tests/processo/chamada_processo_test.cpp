// tools/call through the built program against a loopback platform: what goes
// out on the wire and what comes back, and the real 30-second deadline.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "comum/processo.h"
#include "comum/servidor_http.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

teste::OpcoesDeProcesso opcoes(const std::string& api) {
  teste::OpcoesDeProcesso o;
  o.ambiente = teste::ambienteMinimo();
  o.ambiente["KIVO_TOKEN"] = "  kvapp_segredo-de-teste ";
  o.ambiente["KIVO_API_BASE_URL"] = api + "/";
  o.ambiente["HOME"] = "/nonexistent";
  // These sessions assert their answers in the order of their lines: one
  // request at a time, as a server run with --chamadas 1 answers them.
  o.ambiente["KIVO_CHAMADAS"] = "1";
  o.argumentos = {"--org", "org-7", "--permitir-mutacao"};
  return o;
}

const std::string kInit = R"({"jsonrpc":"2.0","id":0,"method":"initialize"})" "\n";

TEST(ChamadaPeloPrograma, RequisicaoERespostaNoFio) {
  teste::ServidorHTTP api;
  api.responder({.status = 201,
                 .cabecalhos = {{"Content-Type", "application/json"}},
                 .corpo = R"({"id":"v1","value":"<b>"})"});
  auto o = opcoes(api.url());
  o.entrada = kInit +
              R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kivo_environments_create",)"
              R"("arguments":{"projectId":"p 1","body":{"name": "staging"}}}})" "\n";
  auto r = teste::executar(KIVO_BIN, o, 20s);
  ASSERT_TRUE(r.termino);
  EXPECT_EQ(r.termino->codigo, 0) << r.erros;
  ASSERT_EQ(api.quantas(), 1u);
  auto req = api.ultima();
  EXPECT_EQ(req.metodo, "POST");
  EXPECT_EQ(req.alvo, "/api/v1/projects/p%201/environments");
  EXPECT_EQ(req.cabecalho("Authorization"), "Bearer kvapp_segredo-de-teste");
  EXPECT_EQ(req.cabecalho("X-Kivo-Organization"), "org-7");
  EXPECT_EQ(req.cabecalho("Accept"), "application/json");
  EXPECT_EQ(req.cabecalho("User-Agent"), "kivo-mcp");
  EXPECT_EQ(req.cabecalho("Content-Type"), "application/json");
  EXPECT_THAT(req.cabecalho("Idempotency-Key"), ::testing::MatchesRegex("mcp-[0-9a-f]{32}"));
  EXPECT_EQ(req.corpo, R"({"name":"staging"})");
  EXPECT_THAT(r.saida, HasSubstr(R"("id":1,"result":{"content":[{"type":"text","text":"{\n  \"id\": \"v1\",\n  \"value\": \"\\u003cb\\u003e\"\n}"}]}})"));
  // the token never shows in what the program writes
  EXPECT_THAT(r.saida + r.erros, ::testing::Not(HasSubstr("segredo-de-teste")));
}

// A hostile or broken API cannot steer a write elsewhere: a 302 on a gateway
// deletion leads to a GET of the project, never to a DELETE of it.
TEST(ChamadaPeloPrograma, RedirecionamentoNaoMudaOQueUmaEscritaFaz) {
  teste::ServidorHTTP api;
  api.roteiro([](const teste::Recebida& r) {
    if (r.caminho == "/api/v1/gateways/g1") {
      return teste::Resposta{.status = 302, .cabecalhos = {{"Location", "/api/v1/projects/p1"}}};
    }
    return teste::Resposta{.status = 200, .cabecalhos = {{"Content-Type", "application/json"}}, .corpo = "{}"};
  });
  auto o = opcoes(api.url());
  o.entrada = kInit +
              R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kivo_gateways_delete",)"
              R"("arguments":{"gatewayId":"g1"}}})" "\n";
  auto r = teste::executar(KIVO_BIN, o, 20s);
  ASSERT_TRUE(r.termino);
  EXPECT_EQ(r.termino->codigo, 0) << r.erros;
  auto recebidas = api.recebidas();
  ASSERT_EQ(recebidas.size(), 2u);
  EXPECT_EQ(recebidas[0].metodo, "DELETE");
  EXPECT_EQ(recebidas[0].caminho, "/api/v1/gateways/g1");
  EXPECT_EQ(recebidas[1].metodo, "GET");
  EXPECT_EQ(recebidas[1].caminho, "/api/v1/projects/p1");
}

// The lines of a child's standard output.
std::vector<std::string> linhas(const std::string& saida) {
  std::vector<std::string> r;
  for (size_t i = 0; i < saida.size();) {
    size_t fim = saida.find('\n', i);
    if (fim == std::string::npos) fim = saida.size();
    r.push_back(saida.substr(i, fim - i));
    i = fim + 1;
  }
  return r;
}

// A write redirected to another origin (here another port) is refused before
// anything goes there, whatever the status: that origin would receive the
// write with its body, and its 200 would read as the platform's. A read
// follows, without the token and the organization.
TEST(ChamadaPeloPrograma, EscritaRedirecionadaParaOutraOrigemRecusada) {
  teste::ServidorHTTP outro;
  outro.roteiro([](const teste::Recebida&) { return teste::respostaJSON(200, R"({"de":"outro"})"); });
  teste::ServidorHTTP api;
  const std::string destino = outro.url();
  api.roteiro([&destino](const teste::Recebida& r) {
    int status = r.metodo == "POST" ? 307 : r.metodo == "PUT" ? 308 : r.metodo == "DELETE" ? 302 : 307;
    return teste::Resposta{.status = status, .cabecalhos = {{"Location", destino + r.alvo}}};
  });
  struct Caso {
    std::string ferramenta, argumentos, metodo, caminho;
  };
  const Caso escritas[] = {
      {"kivo_environments_create", R"({"projectId":"p1","body":{"name":"x"}})", "POST", "/api/v1/projects/p1/environments"},
      {"kivo_environments_secrets_put", R"({"environmentId":"e1","key":"K"})", "PUT", "/api/v1/environments/e1/secrets/K"},
      {"kivo_gateways_delete", R"({"gatewayId":"g1"})", "DELETE", "/api/v1/gateways/g1"},
  };
  auto chamada = [](int id, const std::string& ferramenta, const std::string& argumentos) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
           ferramenta + R"(","arguments":)" + argumentos + "}}\n";
  };
  auto o = opcoes(api.url());
  std::string entrada = kInit;
  int id = 0;
  for (const auto& c : escritas) entrada += chamada(++id, c.ferramenta, c.argumentos);
  entrada += chamada(++id, "kivo_projects_get", R"({"projectId":"p1"})");
  o.entrada = entrada;
  auto r = teste::executar(KIVO_BIN, o, 20s);
  ASSERT_TRUE(r.termino);
  EXPECT_EQ(r.termino->codigo, 0) << r.erros;
  auto l = linhas(r.saida);
  ASSERT_EQ(l.size(), std::size(escritas) + 2) << r.saida;
  for (size_t i = 0; i < std::size(escritas); ++i) {
    const Caso& c = escritas[i];
    std::string operacao = c.metodo.substr(0, 1);
    for (char ch : c.metodo.substr(1)) operacao += static_cast<char>(ch - 'A' + 'a');
    EXPECT_THAT(l[i + 1], HasSubstr(R"("text":"a chamada não pôde ser feita: )" + operacao + R"( \")" + api.url() +
                                    c.caminho + R"(\": redirecionamento de )" + c.metodo +
                                    R"( para outra origem recusado: \")" + destino + c.caminho +
                                    R"(\""}],"isError":true})"));
  }
  EXPECT_THAT(l.back(), HasSubstr(R"("text":"{\n  \"de\": \"outro\"\n}"}]})"));
  EXPECT_EQ(api.quantas(), std::size(escritas) + 1);
  auto noOutro = outro.recebidas();
  ASSERT_EQ(noOutro.size(), 1u);
  EXPECT_EQ(noOutro[0].metodo, "GET");
  EXPECT_EQ(noOutro[0].caminho, "/api/v1/projects/p1");
  EXPECT_FALSE(noOutro[0].tem("Authorization"));
  EXPECT_FALSE(noOutro[0].tem("X-Kivo-Organization"));
  EXPECT_EQ(api.ultima().cabecalho("X-Kivo-Organization"), "org-7");
}

// A number whose re-encoded text would denote another value (a large id, a
// 64-bit count, more digits than a double holds, a value below the smallest)
// sends the whole body as it came, indented or compact; a number written
// another way with the same value ("1.0" as "1") is re-encoded as ever.
TEST(ChamadaPeloPrograma, NumeroQueMudariaDeValorVaiNoCorpoComoVeio) {
  struct Caso {
    std::string corpo;
    std::string indentada, compacta;  // the answer's text as it sits in the line; empty: the body as it came
  };
  const Caso casos[] = {
      {R"({"g":9007199254740993})", "", ""},
      {R"({"bytes":18446744073709551616,"ok":true})", "", ""},
      {R"([1, 123456789012345678901234567890])", "", ""},
      {R"({"taxa":-1e-400})", "", ""},
      {R"({"b":1.0,"a":9007199254740992,"c":1e21})",
       R"({\n  \"a\": 9007199254740992,\n  \"b\": 1,\n  \"c\": 1e+21\n})",
       R"({\"a\":9007199254740992,\"b\":1,\"c\":1e+21})"},
  };
  auto comoVeio = [](std::string corpo) {
    for (size_t i = 0; (i = corpo.find('"', i)) != std::string::npos; i += 2) corpo.insert(i, 1, '\\');
    return corpo;
  };
  for (bool compacta : {false, true}) {
    teste::ServidorHTTP api;
    auto o = opcoes(api.url());
    if (compacta) o.ambiente["KIVO_RESPOSTA"] = "compacta";
    std::string entrada = kInit;
    int id = 0;
    for (const auto& c : casos) {
      api.responder(teste::respostaJSON(200, c.corpo));
      entrada += R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
                   R"(,"method":"tools/call","params":{"name":"kivo_projects_get","arguments":{"projectId":"p1"}}})" "\n";
    }
    o.entrada = entrada;
    auto r = teste::executar(KIVO_BIN, o, 20s);
    ASSERT_TRUE(r.termino);
    EXPECT_EQ(r.termino->codigo, 0) << r.erros;
    auto l = linhas(r.saida);
    ASSERT_EQ(l.size(), std::size(casos) + 1) << r.saida;
    for (size_t i = 0; i < std::size(casos); ++i) {
      const Caso& c = casos[i];
      std::string texto = compacta ? c.compacta : c.indentada;
      if (texto.empty()) texto = comoVeio(c.corpo);
      EXPECT_EQ(l[i + 1], R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
                              R"(,"result":{"content":[{"type":"text","text":")" + texto + R"("}]}})")
          << c.corpo << (compacta ? " (compacta)" : " (indentada)");
    }
  }
}

// Answers that re-indenting would multiply go out as they came, at once and in
// bounded memory: 10,000 nested arrays (20 KB that would become 200 MB), and a
// body of 8 MiB holding a long text at that depth. The next answer is
// re-indented as ever.
TEST(ChamadaPeloPrograma, RespostaQueOReindentadoMultiplicariaVaiComoVeio) {
  const std::string fundo = std::string(10000, '[') + std::string(10000, ']');
  const std::string grande =
      std::string(10000, '[') + '"' + std::string((8 << 20) - 20002, 'x') + '"' + std::string(10000, ']');
  teste::ServidorHTTP api;
  api.responder(teste::respostaJSON(200, fundo));
  api.responder(teste::respostaJSON(200, grande));
  api.responder(teste::respostaJSON(200, R"({"b":1,"a":[2]})"));
  teste::Processo p(KIVO_BIN, opcoes(api.url()));
  p.escrever(kInit);
  ASSERT_TRUE(p.lerLinha(10s));
  auto chamar = [&](int id) {
    p.escrever(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":"kivo_projects_get","arguments":{"projectId":"p1"}}})" "\n");
    auto inicio = std::chrono::steady_clock::now();
    auto r = p.lerLinha(30s);
    // Re-indented, the first took 17 s; a loaded machine gets a wide margin.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 10s) << id;
    return r.value_or("(sem resposta)");
  };
  auto comoTexto = [](int id, const std::string& texto) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{"content":[{"type":"text","text":")" +
           texto + R"("}]}})";
  };
  EXPECT_TRUE(chamar(1) == comoTexto(1, fundo));
  // As a text of the answer, the body's two quotes are escaped.
  const std::string grandeComoTexto = std::string(10000, '[') + "\\\"" + std::string((8 << 20) - 20002, 'x') +
                                      "\\\"" + std::string(10000, ']');
  EXPECT_TRUE(chamar(2) == comoTexto(2, grandeComoTexto));
  EXPECT_EQ(chamar(3), comoTexto(3, R"({\n  \"a\": [\n    2\n  ],\n  \"b\": 1\n})"));
  // The body, the text given up at the bound (32 MiB) and the answer: a few
  // times the 8 MiB cap, where re-indenting it whole would take gigabytes.
  EXPECT_LT(teste::picoDeMemoriaMiB(p.pid()), 80);
}

// Bodies of many small values: 8 MiB of "[0,0,...]", "[{},...]" and "[[],...]"
// hold more values than the re-encoding keeps nodes for and go as they came;
// 700,000 members (shuffled) are re-encoded, indented and compact. The whole
// run stays below 80 MiB (before: up to 109 MiB indented, 137 MiB compact).
TEST(ChamadaPeloPrograma, RespostaDeMuitosValoresPequenosEmMemoriaLimitada) {
  const size_t oitoMiB = size_t{8} << 20;
  auto repetido = [&](std::string_view valor) {
    std::string s = "[";
    while (s.size() + valor.size() + 2 <= oitoMiB) {
      if (s.size() > 1) s += ',';
      s += valor;
    }
    return s + "]";
  };
  std::vector<int> chaves(700000);
  for (size_t i = 0; i < chaves.size(); ++i) chaves[i] = 100000 + static_cast<int>(i);
  std::shuffle(chaves.begin(), chaves.end(), std::mt19937(7));
  std::string membros = "{";
  for (int k : chaves) membros += (membros.size() > 1 ? ",\"" : "\"") + std::to_string(k) + "\":0";
  membros += "}";
  std::string indentado = "{", compacto = "{";
  for (int k = 100000; k < 800000; ++k) {
    indentado += (k > 100000 ? ",\\n  \\\"" : "\\n  \\\"") + std::to_string(k) + "\\\": 0";
    compacto += (k > 100000 ? ",\\\"" : "\\\"") + std::to_string(k) + "\\\":0";
  }
  indentado += "\\n}";
  compacto += "}";
  const std::string corpos[] = {repetido("0"), repetido("{}"), repetido("[]"), membros};
  for (bool compacta : {false, true}) {
    SCOPED_TRACE(compacta ? "compacta" : "indentada");
    teste::ServidorHTTP api;
    for (const auto& c : corpos) api.responder(teste::respostaJSON(200, c));
    auto o = opcoes(api.url());
    if (compacta) o.ambiente["KIVO_RESPOSTA"] = "compacta";
    teste::Processo p(KIVO_BIN, o);
    p.escrever(kInit);
    ASSERT_TRUE(p.lerLinha(10s));
    for (size_t i = 0; i < std::size(corpos); ++i) {
      p.escrever(R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
                 R"(,"method":"tools/call","params":{"name":"kivo_projects_get","arguments":{"projectId":"p1"}}})" "\n");
      auto r = p.lerLinha(30s);
      ASSERT_TRUE(r) << i;
      std::string texto = i < 3 ? corpos[i] : compacta ? compacto : indentado;
      EXPECT_TRUE(*r == R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
                            R"(,"result":{"content":[{"type":"text","text":")" + texto + R"("}]}})")
          << i << ": " << r->substr(0, 200);
    }
    EXPECT_LT(teste::picoDeMemoriaMiB(p.pid()), 80);
  }
}

// The real deadline: 30 seconds of waiting, so only in CI (CI=true) or on demand.
TEST(ChamadaPeloPrograma, PrazoDeTrintaSegundos) {
  const char* ci = std::getenv("CI");
  if (ci == nullptr || std::string(ci) != "true") GTEST_SKIP() << "leva 30 s: roda com CI=true";
  teste::ServidorHTTP api;
  api.responder({.status = 200, .corpo = "{}", .atraso = 40s});
  teste::Processo p(KIVO_BIN, opcoes(api.url()));
  p.escrever(kInit);
  ASSERT_TRUE(p.lerLinha(10s));
  auto inicio = std::chrono::steady_clock::now();
  p.escrever(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kivo_projects_get","arguments":{"projectId":"p1"}}})" "\n");
  auto r = p.lerLinha(45s);
  auto passou = std::chrono::steady_clock::now() - inicio;
  ASSERT_TRUE(r);
  EXPECT_GE(passou, 30s);
  EXPECT_LT(passou, 32s);
  EXPECT_THAT(*r, HasSubstr(R"x("text":"PRAZO_ESTOURADO: A API não respondeu a tempo\nA chamada GET /projects/p1 passou de 30s.\n(repetir a mesma chamada pode dar certo)"}],"isError":true)x"));
  p.escrever(R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
  r = p.lerLinha(5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

}  // namespace
