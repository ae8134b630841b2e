// The built program asking the person before a destructive call, over stdio,
// as a 2026-07-28 client meets it: the first call answers input_required with
// the form and a state; only the retry that echoes that state with the right
// text reaches the API. A changed or foreign state is refused, and a client
// that cannot show a form is either let through as before or, when asking is
// mandatory, told the capability is missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "comum/processo.h"
#include "comum/servidor_http.h"
#include "json/json.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

std::string meta(bool elicitacao) {
  return std::string(R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)") +
         R"("io.modelcontextprotocol/clientInfo":{"name":"a-mao","version":"1"},)" +
         R"("io.modelcontextprotocol/clientCapabilities":)" + (elicitacao ? R"({"elicitation":{}})" : "{}") + "}";
}

std::string apagar(int id, bool elicitacao, const std::string& extra = "") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{)" +
         meta(elicitacao) + R"(,"name":"kivo_projects_delete","arguments":{"projectId":"prj-loja"})" + extra +
         "}}\n";
}

// The retry's members: the state echoed and the person's answer.
std::string retorno(const std::string& estado, const std::string& resposta) {
  return R"(,"requestState":")" + estado + R"(","inputResponses":{"kivo_confirmacao":)" + resposta + "}";
}

// requestState of an input_required answer line; empty when there is none.
std::string estadoDe(const std::string& linha) {
  auto d = json::analisar(linha);
  if (!d) return {};
  auto r = json::ultimoExato(d->raiz(), "result");
  if (!r) return {};
  auto e = json::ultimoExato(*r, "requestState");
  return e && e->tipo() == json::Tipo::Texto ? std::string(e->texto()) : std::string();
}

teste::OpcoesDeProcesso opcoes(const teste::ServidorHTTP& api, std::vector<std::string> args) {
  teste::OpcoesDeProcesso o;
  o.ambiente = teste::ambienteMinimo();
  o.ambiente["KIVO_TOKEN"] = "token-de-teste";
  o.ambiente["KIVO_ORGANIZATION"] = "org-demo";
  o.ambiente["KIVO_API_BASE_URL"] = api.url();
  o.ambiente["HOME"] = "/nonexistent";
  o.argumentos = {"--permitir-mutacao", "--permitir-destrutiva"};
  for (auto& a : args) o.argumentos.push_back(std::move(a));
  return o;
}

TEST(ConfirmacaoModerna, SoARespostaCertaChegaAAPI) {
  teste::ServidorHTTP api;
  api.responder({.status = 204});
  teste::Processo p(KIVO_BIN, opcoes(api, {}));
  ASSERT_TRUE(p.iniciado()) << p.falha();

  p.escrever(apagar(1, true));
  auto l = p.lerLinha(5s);
  ASSERT_TRUE(l);
  EXPECT_THAT(*l, StartsWith(R"({"jsonrpc":"2.0","id":1,"result":{"_meta":{"io.modelcontextprotocol/serverInfo":)"));
  EXPECT_THAT(*l, HasSubstr(R"("inputRequests":{"kivo_confirmacao":{"method":"elicitation/create","params":{"message":"Apagar o projeto prj-loja da organização org-demo? Não tem volta.","mode":"form","requestedSchema":{"type":"object")"));
  EXPECT_THAT(*l, HasSubstr(R"("resultType":"input_required")"));
  const std::string estado = estadoDe(*l);
  ASSERT_FALSE(estado.empty()) << *l;

  struct Caso {
    std::string extra;
    std::string espera;  // a piece of the answer line
  } casos[] = {
      // Not confirmed: the call ends as a tool error, nothing sent.
      {retorno(estado, R"({"action":"accept","content":{"confirmacao":"prj-outro"}})"), R"("isError":true)"},
      {retorno(estado, R"({"action":"decline"})"), "não confirmou"},
      {retorno(estado, R"({"action":"cancel"})"), "não confirmou"},
      {retorno(estado, R"("accept")"), "não confirmou"},
      // A changed state, and a state with no answer beside it (asked again).
      {retorno(estado + "x", R"({"action":"accept","content":{"confirmacao":"prj-loja"}})"),
       R"("error":{"code":-32602)"},
      {R"(,"requestState":")" + estado + "\"", R"("resultType":"input_required")"},
  };
  int id = 2;
  for (const auto& c : casos) {
    p.escrever(apagar(id++, true, c.extra));
    auto r = p.lerLinha(5s);
    ASSERT_TRUE(r) << c.extra;
    EXPECT_THAT(*r, HasSubstr(c.espera)) << c.extra;
    EXPECT_EQ(api.quantas(), 0u) << c.extra;
  }
  // The state of this call does not serve another target.
  p.escrever(R"({"jsonrpc":"2.0","id":50,"method":"tools/call","params":{)" + meta(true) +
             R"(,"name":"kivo_projects_delete","arguments":{"projectId":"prj-outro"})" +
             retorno(estado, R"({"action":"accept","content":{"confirmacao":"prj-outro"}})") + "}}\n");
  auto outro = p.lerLinha(5s);
  ASSERT_TRUE(outro);
  EXPECT_THAT(*outro, HasSubstr(R"("error":{"code":-32602)"));
  EXPECT_EQ(api.quantas(), 0u);

  // The right answer: one DELETE.
  p.escrever(apagar(60, true, retorno(estado, R"({"action":"accept","content":{"confirmacao":"prj-loja"}})")));
  auto ok = p.lerLinha(5s);
  ASSERT_TRUE(ok);
  EXPECT_THAT(*ok, HasSubstr(R"("resultType":"complete")"));
  EXPECT_THAT(*ok, Not(HasSubstr(R"("isError":true)")));
  ASSERT_EQ(api.quantas(), 1u);
  EXPECT_EQ(api.ultima().metodo, "DELETE");
  EXPECT_EQ(api.ultima().caminho, "/api/v1/projects/prj-loja");
  p.fecharEntrada();
  auto t = p.esperar(10s);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->codigo, 0) << p.erros();
}

// On the compact surface, kivo_executar of a destructive operation asks
// exactly as the tool itself; the question binds the meta-tool's call.
TEST(ConfirmacaoModerna, ExecutarNaSuperficieCompacta) {
  teste::ServidorHTTP api;
  api.responder({.status = 204});
  teste::Processo p(KIVO_BIN, opcoes(api, {"--superficie", "compacta"}));
  ASSERT_TRUE(p.iniciado()) << p.falha();
  auto executar = [&](int id, const std::string& extra) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{)" + meta(true) +
           R"(,"name":"kivo_executar","arguments":{"nome":"kivo_projects_delete","argumentos":{"projectId":"prj-loja"}})" +
           extra + "}}\n";
  };
  p.escrever(executar(1, ""));
  auto l = p.lerLinha(5s);
  ASSERT_TRUE(l);
  EXPECT_THAT(*l, HasSubstr(R"("message":"Apagar o projeto prj-loja da organização org-demo? Não tem volta.")"));
  const std::string estado = estadoDe(*l);
  ASSERT_FALSE(estado.empty()) << *l;
  EXPECT_EQ(api.quantas(), 0u);
  p.escrever(executar(2, retorno(estado, R"({"action":"accept","content":{"confirmacao":"prj-loja"}})")));
  auto ok = p.lerLinha(5s);
  ASSERT_TRUE(ok);
  EXPECT_THAT(*ok, Not(HasSubstr("isError")));
  ASSERT_EQ(api.quantas(), 1u);
  EXPECT_EQ(api.ultima().metodo, "DELETE");
  p.fecharEntrada();
  ASSERT_TRUE(p.esperar(10s));
}

// A client without elicitation: the call goes as before, unless asking is
// mandatory; then the published missing-capability error. "nunca" never asks.
TEST(ConfirmacaoModerna, ClienteQueNaoSabePerguntar) {
  struct Caso {
    std::vector<std::string> args;
    bool elicitacao;
    std::string espera;
    size_t pedidos;
  } casos[] = {
      {{}, false, R"("resultType":"complete")", 1},
      {{"--confirmacao-obrigatoria"}, false,
       R"("error":{"code":-32021,"message":"esta chamada pede a confirmação da pessoa, e o cliente não declarou a capacidade elicitation","data":{"requiredCapabilities":{"elicitation":{}}}})",
       0},
      {{"--confirmacao", "nunca", "--confirmacao-obrigatoria"}, true, R"("resultType":"complete")", 1},
      {{"--confirmacao", "escritas"}, true, R"("resultType":"input_required")", 0},
  };
  for (const auto& c : casos) {
    teste::ServidorHTTP api;
    api.responder({.status = 204});
    auto o = opcoes(api, c.args);
    o.entrada = apagar(1, c.elicitacao);
    auto r = teste::executar(KIVO_BIN, o);
    ASSERT_TRUE(r.termino);
    EXPECT_EQ(r.termino->codigo, 0) << r.erros;
    EXPECT_THAT(r.saida, HasSubstr(c.espera)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(api.quantas(), c.pedidos) << ::testing::PrintToString(c.args);
  }
}

}  // namespace

namespace {

const std::string kInicio =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{"elicitation":{}},"clientInfo":{"name":"t","version":"0"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

std::string apagarLegado(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"kivo_projects_delete","arguments":{"projectId":"prj-loja"}}})"
         "\n";
}

// The id of the server's own request on `linha` (raw JSON), empty when none.
std::string idDaPergunta(const std::string& linha) {
  auto d = json::analisar(linha);
  if (!d) return {};
  auto m = json::ultimoExato(d->raiz(), "method");
  auto id = json::ultimoExato(d->raiz(), "id");
  if (!m || m->texto() != "elicitation/create" || !id) return {};
  std::string s;
  json::escreverCompacto(s, *id);
  return s;
}

// Handshake era over stdio: the server asks with elicitation/create while
// the call waits, and goes on serving other lines meanwhile.
TEST(ConfirmacaoLegada, PerguntaEnquantoAChamadaEspera) {
  struct Caso {
    std::string resposta;  // the client's whole answer line after the id; empty: cancel the call
    bool apaga;
  } casos[] = {
      {R"(,"result":{"action":"accept","content":{"confirmacao":"prj-loja"}}})", true},
      {R"(,"result":{"action":"accept","content":{"confirmacao":"prj-lojas"}}})", false},
      {R"(,"result":{"action":"decline"}})", false},
      {R"(,"result":{"action":"cancel"}})", false},
      {R"(,"error":{"code":-32603,"message":"x"}})", false},
      {"", false},
  };
  for (const auto& c : casos) {
    teste::ServidorHTTP api;
    api.responder({.status = 204});
    teste::Processo p(KIVO_BIN, opcoes(api, {}));
    ASSERT_TRUE(p.iniciado()) << p.falha();
    p.escrever(kInicio + apagarLegado(1));
    auto init = p.lerLinha(5s);
    ASSERT_TRUE(init);
    auto pergunta = p.lerLinha(5s);
    ASSERT_TRUE(pergunta);
    EXPECT_THAT(*pergunta, HasSubstr(R"("method":"elicitation/create","params":{"message":"Apagar o projeto prj-loja da organização org-demo? Não tem volta.","requestedSchema":{)"));
    const std::string id = idDaPergunta(*pergunta);
    ASSERT_FALSE(id.empty()) << *pergunta;
    // Other lines are served while the question waits; an answer to an id
    // nobody asked is ignored.
    p.escrever(R"({"jsonrpc":"2.0","id":"kivo-mcp/pergunta/999","result":{"action":"accept"}})" "\n"
               R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
    auto ping = p.lerLinha(5s);
    ASSERT_TRUE(ping);
    EXPECT_EQ(*ping, R"({"jsonrpc":"2.0","id":2,"result":{}})");
    EXPECT_EQ(api.quantas(), 0u);
    if (c.resposta.empty()) {
      p.escrever(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})" "\n"
                 R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n");
      auto r = p.lerLinha(5s);
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, R"({"jsonrpc":"2.0","id":3,"result":{}})");
    } else {
      p.escrever(R"({"jsonrpc":"2.0","id":)" + id + c.resposta + "\n");
      auto r = p.lerLinha(5s);
      ASSERT_TRUE(r);
      EXPECT_THAT(*r, StartsWith(R"({"jsonrpc":"2.0","id":1,"result":)"));
      if (c.apaga) {
        EXPECT_THAT(*r, Not(HasSubstr("isError")));
      } else {
        EXPECT_THAT(*r, HasSubstr("não confirmou"));
        EXPECT_THAT(*r, HasSubstr(R"("isError":true)"));
      }
    }
    p.fecharEntrada();
    auto t = p.esperar(10s);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->codigo, 0) << p.erros();
    EXPECT_THAT(p.saida(), Not(HasSubstr(R"("id":1,)"))) << "nothing more about the call";
    ASSERT_EQ(api.quantas(), c.apaga ? 1u : 0u) << c.resposta;
    if (c.apaga) {
      EXPECT_EQ(api.ultima().metodo, "DELETE");
    }
  }
}

// The host closes its end while the question waits: nobody can answer any
// more, so the call ends unconfirmed at once and the process exits.
TEST(ConfirmacaoLegada, FimDaEntradaEncerraAPergunta) {
  teste::ServidorHTTP api;
  api.responder({.status = 204});
  teste::Processo p(KIVO_BIN, opcoes(api, {}));
  ASSERT_TRUE(p.iniciado()) << p.falha();
  p.escrever(kInicio + apagarLegado(1));
  ASSERT_TRUE(p.lerLinha(5s));
  auto pergunta = p.lerLinha(5s);
  ASSERT_TRUE(pergunta);
  ASSERT_FALSE(idDaPergunta(*pergunta).empty()) << *pergunta;
  const auto antes = std::chrono::steady_clock::now();
  p.fecharEntrada();
  auto r = p.lerLinha(5s);
  ASSERT_TRUE(r);
  EXPECT_THAT(*r, HasSubstr("não confirmou"));
  auto t = p.esperar(5s);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->codigo, 0) << p.erros();
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 2s);
  EXPECT_EQ(api.quantas(), 0u);
}

// A handshake client that did not declare elicitation: the call goes on as
// before; with asking mandatory it is refused with a text that says why.
TEST(ConfirmacaoLegada, ClienteSemElicitacao) {
  const std::string inicio =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"0"}}})"
      "\n";
  for (bool obrigatoria : {false, true}) {
    teste::ServidorHTTP api;
    api.responder({.status = 204});
    auto o = opcoes(api, obrigatoria ? std::vector<std::string>{"--confirmacao-obrigatoria"} : std::vector<std::string>{});
    o.entrada = inicio + apagarLegado(1);
    auto r = teste::executar(KIVO_BIN, o);
    ASSERT_TRUE(r.termino);
    EXPECT_EQ(r.termino->codigo, 0) << r.erros;
    if (obrigatoria) {
      EXPECT_THAT(r.saida, HasSubstr("este host não consegue perguntar"));
      EXPECT_THAT(r.saida, HasSubstr(R"("isError":true)"));
      EXPECT_EQ(api.quantas(), 0u);
    } else {
      EXPECT_EQ(api.quantas(), 1u);
    }
  }
}

}  // namespace
