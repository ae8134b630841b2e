// The built kivo-mcp serving MCP over HTTP (--http) against a scripted API on
// loopback: whose credential each call carries, both eras statelessly, the
// mirrored headers and bodies a gateway could read otherwise, Origin and
// Host, the bounds on a request, requests in flight, a closed connection as
// cancellation, health, readiness, metrics, the access log and the drain on
// SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "comum/arquivos.h"
#include "comum/assinador_jwt.h"
#include "comum/emissor_falso.h"
#include "comum/processo.h"
#include "comum/servidor_http.h"

namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;
using teste::Processo;
using ::testing::HasSubstr;
using ::testing::Not;

// The two caller credentials and the process's own token are distinct strings, so a substring
// check on a forwarded header or on the log shows which one got through. iniciar puts kDoProcesso
// in KIVO_TOKEN, and it must never reach the API.
constexpr char kCredencialA[] = "kvapp_chamador_a";
constexpr char kCredencialB[] = "kvapp_chamador_b";
constexpr char kDoProcesso[] = "kvapp_do_processo";
// The same text goes into the MCP-Protocol-Version header and into params._meta of stateless
// requests. The cases that expect a mismatch are built against it.
constexpr char kModerna[] = "2026-07-28";

// Returns the bare "_meta" member, with no enclosing braces, naming kModerna and empty client
// capabilities. Callers splice it into params, so a comma or "{" must come before it.
std::string meta() {
  return std::string(R"("_meta":{"io.modelcontextprotocol/protocolVersion":")") + kModerna +
         R"(","io.modelcontextprotocol/clientCapabilities":{}})";
}
// Builds a tools/call body by concatenation. args is inserted as is and must be JSON object text;
// id goes in unquoted. For example, chamada("x") gives
// {"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":{}}}.
std::string chamada(const std::string& tool, const std::string& args = "{}", const std::string& id = "1") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + args + "}}";
}

// One raw connection to the server, for what an HTTP library would not send.
class Soquete {
 public:
  // Connects a blocking IPv4 socket to loopback. A failure in socket or connect is not thrown; it
  // is only recorded in conectado_, which tests assert before sending.
  explicit Soquete(int porta) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    conectado_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // The destructor closes only a non-negative descriptor, so it does nothing after fechar has set
  // fd_ to -1.
  ~Soquete() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool conectado() const { return conectado_; }
  // Sends in a single call with MSG_NOSIGNAL, so writing to a connection the server already
  // dropped returns an error instead of raising SIGPIPE in the test process. A short write also
  // counts as failure.
  bool enviar(std::string_view s) { return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
  // Whether the server closed the connection within `prazo` (reading and
  // dropping whatever it sent first).
  bool fechadoEm(std::chrono::milliseconds prazo) {
    // The deadline is fixed once and each poll waits only for what remains, so the whole wait
    // never exceeds prazo. recv returning 0 (orderly close) or a negative value (reset) both count
    // as closed; any data received is discarded.
    auto fim = Relogio::now() + prazo;
    for (;;) {
      auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now());
      if (resta.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // A poll timeout or interruption loops back, and the remaining-time check then ends the loop
      // once the deadline has passed.
      if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) continue;
      char b[4096];
      ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return true;
    }
  }
  // Closing here is what the server sees as the client going away mid-request. fd_ is cleared so
  // the destructor cannot close a descriptor number that has since been reused.
  void fechar() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool conectado_ = false;
};

// Before calling iniciar, each test sets the scripted API, any extra environment in ambiente_ and
// any delay in atraso_. iniciar starts the binary on an ephemeral port and learns that port from
// its stderr. TearDown then requires a clean SIGTERM exit.
class TransporteHTTP : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script reads atraso_ when each request arrives. With a delay set, every request gets an
    // empty list after that delay, which holds calls in flight. Otherwise DELETE gets 204 and
    // anything else a list holding prj-1.
    api_.roteiro([this](const teste::Recebida& r) {
      if (atraso_.count() > 0) return teste::Resposta{.status = 200, .cabecalhos = {{"Content-Type", "application/json"}},
                                                      .corpo = R"({"items":[]})", .atraso = atraso_};
      if (r.metodo == "DELETE") return teste::Resposta{.status = 204};
      return teste::respostaJSON(200, R"({"items":[{"id":"prj-1"}]})");
    });
  }

  void iniciar(std::vector<std::string> flags = {}) {
    teste::OpcoesDeProcesso o;
    o.ambiente = teste::ambienteMinimo();
    // The process token is set on purpose, so that tests can prove HTTP mode ignores it.
    o.ambiente["KIVO_TOKEN"] = kDoProcesso;
    o.ambiente["KIVO_ORGANIZATION"] = "org-1";
    o.ambiente["KIVO_API_BASE_URL"] = api_.url();
    // HOME points at a path that does not exist, keeping stored state of the machine running the
    // tests out of the run.
    o.ambiente["HOME"] = "/nonexistent";
    // Entries from ambiente_ are applied after the defaults, so a test can override any of them.
    for (const auto& [k, v] : ambiente_) o.ambiente[k] = v;
    // Port 0 lets the system pick a free port; the real one is known only from the server's log.
    o.argumentos = {"--http", "127.0.0.1:0"};
    o.argumentos.insert(o.argumentos.end(), flags.begin(), flags.end());
    proc_ = std::make_unique<Processo>(KIVO_BIN, o);
    ASSERT_TRUE(proc_->iniciado()) << proc_->falha();
    // First waits for "/mcp (" on stderr. The regex then needs "HTTP:", spaces and the loopback
    // URL ending in /mcp, and captures the port as its only group.
    ASSERT_TRUE(proc_->esperarErro("/mcp (", 10s)) << proc_->erros();
    std::smatch m;
    std::string erros = proc_->erros();
    ASSERT_TRUE(std::regex_search(erros, m, std::regex(R"(HTTP: +http://127\.0\.0\.1:([0-9]+)/mcp)"))) << erros;
    porta_ = std::stoi(m[1]);
  }

  // Only a live process is signalled, so a test that already ended it sends nothing here. An exit
  // taking over 10s, or with a non-zero code, fails the test.
  void TearDown() override {
    if (proc_ && proc_->vivo()) {
      proc_->sinalizar(SIGTERM);
      auto fim = proc_->esperar(10s);
      EXPECT_TRUE(fim && fim->saiu() && fim->codigo == 0) << proc_->erros();
    }
  }

  // Each call gets a new client and connection, unless a test keeps one client. The 20s read
  // timeout is longer than the longest API delay used here (8s).
  std::unique_ptr<httplib::Client> cliente() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", porta_);
    c->set_read_timeout(20, 0);
    return c;
  }

  // credencial defaults to caller A. nullptr adds no Authorization, leaving the caller's own
  // headers as the only ones sent.
  httplib::Result postar(const std::string& corpo, httplib::Headers h = {}, const char* credencial = kCredencialA) {
    if (credencial != nullptr) h.emplace("Authorization", std::string("Bearer ") + credencial);
    return cliente()->Post("/mcp", h, corpo, "application/json");
  }

  teste::ServidorHTTP api_;
  std::map<std::string, std::string> ambiente_;
  // Zero means no delay; any positive value makes the API script hold every answer that long.
  std::chrono::milliseconds atraso_{0};
  std::unique_ptr<Processo> proc_;
  int porta_ = 0;
};

// Each request's own credential goes to the API, never the process's; a
// request without one, or with something else, is refused with 401 and its
// challenge; neither token reaches the log.
TEST_F(TransporteHTTP, CadaChamadaLevaACredencialDoChamador) {
  iniciar();
  // In HTTP mode the start-up log must say that the process token and the stored session are
  // ignored.
  EXPECT_THAT(proc_->erros(), HasSubstr("KIVO_TOKEN e a sessão guardada são ignorados"));

  // Both callers go through the same process in turn. Each forwarded Authorization must match the
  // caller of that call, and no Mcp-Session-Id is issued.
  for (const char* quem : {kCredencialA, kCredencialB}) {
    auto r = postar(chamada("kivo_projects_list"), {}, quem);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_THAT(r->body, HasSubstr("prj-1"));
    EXPECT_FALSE(r->has_header("Mcp-Session-Id"));
    EXPECT_EQ(api_.ultima().cabecalho("Authorization"), std::string("Bearer ") + quem);
    // The organisation comes from KIVO_ORGANIZATION, not from anything in the request.
    EXPECT_EQ(api_.ultima().cabecalho("X-Kivo-Organization"), "org-1");
  }

  struct Caso {
    const char* nome;
    std::optional<std::string> autorizacao;
    const char* desafio;
  };
  // A missing header and a non-Bearer scheme both get the bare challenge. A Bearer value that is
  // not an application credential also gets error="invalid_token".
  const Caso casos[] = {
      {"sem Authorization", std::nullopt, "Bearer realm=\"kivo-mcp\""},
      {"outro esquema", "Basic dXNlcjpwYXNz", "Bearer realm=\"kivo-mcp\""},
      {"token que não é credencial de aplicação", "Bearer eyJhbGciOi.x.y",
       "Bearer realm=\"kivo-mcp\", error=\"invalid_token\""},
  };
  // Counted before the refusals, so that none of the 401 cases may add a request at the API.
  const size_t antes = api_.quantas();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    httplib::Headers h;
    if (c.autorizacao) h.emplace("Authorization", *c.autorizacao);
    // nullptr leaves the case's own Authorization, or none at all, as the only one sent.
    auto r = postar(chamada("kivo_projects_list"), h, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->get_header_value("WWW-Authenticate"), c.desafio);
  }
  EXPECT_EQ(api_.quantas(), antes);
  for (const auto& r : api_.recebidas()) EXPECT_THAT(r.cabecalho("Authorization"), Not(HasSubstr(kDoProcesso)));
  // The access log must name the served tool and the 401 status. Both caller credentials share the
  // prefix "kvapp_chamador", so one substring check shows that neither was logged.
  EXPECT_TRUE(proc_->esperarErro("mcp=tools/call ferramenta=kivo_projects_list", 5s)) << proc_->erros();
  EXPECT_TRUE(proc_->esperarErro("status=401", 5s)) << proc_->erros();
  EXPECT_THAT(proc_->erros(), Not(HasSubstr("kvapp_chamador")));
}

// Both eras, no session: a handshake client's initialize is answered and its
// next POST served without one; a 2026-07-28 request stands on its own.
TEST_F(TransporteHTTP, AmbasAsErasSemSessao) {
  iniciar();
  // Handshake era: an initialize asking for an older version is answered with that same version
  // and no session header.
  auto init = postar(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                     R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  ASSERT_TRUE(init);
  EXPECT_EQ(init->status, 200);
  EXPECT_THAT(init->body, HasSubstr(R"("protocolVersion":"2025-06-18")"));
  EXPECT_FALSE(init->has_header("Mcp-Session-Id"));

  // The follow-up carries only the version header and no session id, and must still be served.
  auto lista = postar(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", {{"MCP-Protocol-Version", "2025-06-18"}});
  ASSERT_TRUE(lista);
  EXPECT_EQ(lista->status, 200);
  EXPECT_THAT(lista->body, HasSubstr("kivo_projects_list"));

  // Stateless era: the version travels both in the header and in params._meta, and Mcp-Method
  // mirrors the body's method. The answer is plain JSON, not an event stream.
  auto moderna = postar(R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{)" + meta() + "}}",
                        {{"MCP-Protocol-Version", kModerna}, {"Mcp-Method", "tools/list"}});
  ASSERT_TRUE(moderna);
  EXPECT_EQ(moderna->status, 200) << moderna->body;
  EXPECT_THAT(moderna->body, HasSubstr("kivo_projects_list"));
  EXPECT_EQ(moderna->get_header_value("Content-Type"), "application/json");

  // A notification carries no id, so there is nothing to answer: 202 with an empty body.
  auto notificacao = postar(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_TRUE(notificacao);
  EXPECT_EQ(notificacao->status, 202);
  EXPECT_TRUE(notificacao->body.empty());

  // GET on /mcp is refused with 405, and Allow names POST as the only method.
  auto get = cliente()->Get("/mcp", {{"Authorization", std::string("Bearer ") + kCredencialA}});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->get_header_value("Allow"), "POST");
}

// What a balancer or gateway routes on must be what runs: mirrored headers
// that are missing or say something else, bodies with member names that two
// readers would take differently, and tool calls no one could be told the
// outcome of are refused before anything reaches the API.
TEST_F(TransporteHTTP, PedidosQueUmIntermediarioLeriaDeOutroModoSaoRecusados) {
  // Mutation and destructive calls are enabled, so a delete that slipped through would really
  // reach the API. The zero count after the loop then shows that each refusal came first.
  iniciar({"--permitir-mutacao", "--permitir-destrutiva"});
  // certos is the header set that matches the body apagar exactly.
  const httplib::Headers certos = {
      {"MCP-Protocol-Version", kModerna}, {"Mcp-Method", "tools/call"}, {"Mcp-Name", "kivo_projects_delete"}};
  // sem drops one header from certos, and com swaps one header for another value. For example,
  // com("Mcp-Method", "tools/list") keeps the version and Mcp-Name, but claims tools/list while
  // the body says tools/call.
  auto sem = [&](const std::string& nome) {
    httplib::Headers h;
    for (const auto& [k, v] : certos) {
      if (k != nome) h.emplace(k, v);
    }
    return h;
  };
  auto com = [&](const std::string& nome, const std::string& valor) {
    httplib::Headers h = sem(nome);
    h.emplace(nome, valor);
    return h;
  };
  const std::string apagar = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{)"
                             R"("name":"kivo_projects_delete","arguments":{"projectId":"prj-1"},)" +
                             meta() + "}}";
  struct Caso {
    const char* nome;
    std::string corpo;
    httplib::Headers cabecalhos;
    int status;
    std::string trecho;
  };
  // Missing or mismatched mirrored headers share one error code. An unsupported stateless version
  // has its own code, and an unknown handshake version its own message. Unserved methods get 404
  // with JSON-RPC "method not found", yet their Mcp-Name is still compared. Duplicate members,
  // including ones that differ only in case, are refused: in the first such case "method" says
  // ping while "METHOD" says tools/call. A tools/call with a null or absent id is refused, and "{"
  // is a JSON-RPC parse error.
  const Caso casos[] = {
      {"sem MCP-Protocol-Version", apagar, sem("MCP-Protocol-Version"), 400, R"("code":-32020)"},
      {"sem Mcp-Method", apagar, sem("Mcp-Method"), 400, R"("code":-32020)"},
      {"sem Mcp-Name", apagar, sem("Mcp-Name"), 400, R"("code":-32020)"},
      {"Mcp-Method diferente", apagar, com("Mcp-Method", "tools/list"), 400, R"("code":-32020)"},
      {"Mcp-Name diferente", apagar, com("Mcp-Name", "kivo_projects_list"), 400, R"("code":-32020)"},
      {"Mcp-Name em Base64 diferente", apagar, com("Mcp-Name", "=?base64?a2l2b19wcm9qZWN0c19saXN0?="), 400,
       R"("code":-32020)"},
      {"versão do cabeçalho diferente", apagar, com("MCP-Protocol-Version", "2025-06-18"), 400, R"("code":-32020)"},
      {"versão que o servidor não fala",
       R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})",
       {{"MCP-Protocol-Version", "2099-01-01"}, {"Mcp-Method", "tools/list"}}, 400, R"("code":-32022)"},
      {"versão do aperto de mão desconhecida", R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})",
       {{"MCP-Protocol-Version", "1999-01-01"}}, 400, "versão do protocolo não suportada"},
      {"método desconhecido",
       R"({"jsonrpc":"2.0","id":7,"method":"resources/list","params":{)" + meta() + "}}",
       {{"MCP-Protocol-Version", kModerna}, {"Mcp-Method", "resources/list"}}, 404, R"("code":-32601)"},
      // Methods not served here whose Mcp-Name is still checked against the body.
      {"prompts/get com Mcp-Name certo",
       R"({"jsonrpc":"2.0","id":7,"method":"prompts/get","params":{"name":"resumo",)" + meta() + "}}",
       {{"MCP-Protocol-Version", kModerna}, {"Mcp-Method", "prompts/get"}, {"Mcp-Name", "resumo"}}, 404,
       R"("code":-32601)"},
      {"resources/read com Mcp-Name certo",
       R"({"jsonrpc":"2.0","id":7,"method":"resources/read","params":{"uri":"kivo://x",)" + meta() + "}}",
       {{"MCP-Protocol-Version", kModerna}, {"Mcp-Method", "resources/read"}, {"Mcp-Name", "kivo://x"}}, 404,
       R"("code":-32601)"},
      {"resources/read com Mcp-Name diferente",
       R"({"jsonrpc":"2.0","id":7,"method":"resources/read","params":{"uri":"kivo://x",)" + meta() + "}}",
       {{"MCP-Protocol-Version", kModerna}, {"Mcp-Method", "resources/read"}, {"Mcp-Name", "kivo://y"}}, 400,
       R"("code":-32020)"},
      {"prompts/get sem Mcp-Name",
       R"({"jsonrpc":"2.0","id":7,"method":"prompts/get","params":{"name":"resumo",)" + meta() + "}}",
       {{"MCP-Protocol-Version", kModerna}, {"Mcp-Method", "prompts/get"}}, 400, R"("code":-32020)"},
      {"method repetido com outra caixa",
       R"({"jsonrpc":"2.0","id":7,"method":"ping","METHOD":"tools/call","params":{"name":"kivo_projects_delete","arguments":{"projectId":"prj-1"}}})",
       {}, 400, "corpo ambíguo"},
      {"id repetido", R"({"jsonrpc":"2.0","id":7,"id":8,"method":"ping"})", {}, 400, "corpo ambíguo"},
      {"name repetido em params",
       R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"kivo_projects_list","name":"kivo_projects_delete","arguments":{"projectId":"prj-1"}}})",
       {}, 400, "corpo ambíguo"},
      {"argumento com outra caixa",
       R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"kivo_projects_delete","arguments":{"projectId":"prj-1","ProjectID":"prj-2"}}})",
       {}, 400, "params.arguments"},
      {"_meta repetido",
       R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"_meta":{"a":1,"a":2}}})", {}, 400,
       "params._meta"},
      {"tools/call com id null",
       R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"kivo_projects_delete","arguments":{"projectId":"prj-1"}}})",
       {}, 400, "nunca null"},
      {"tools/call sem id",
       R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"kivo_projects_delete","arguments":{"projectId":"prj-1"}}})",
       {}, 400, "tools/call precisa de id"},
      {"corpo que não é JSON", "{", {}, 400, R"("code":-32700)"},
  };
  // Every case posts with caller A's credential. Only the status and a body fragment are checked,
  // and the API must see nothing across all of them.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = postar(c.corpo, c.cabecalhos);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_THAT(r->body, HasSubstr(c.trecho));
  }
  // On failure, the message prints the last request the API saw, to show which case leaked.
  EXPECT_EQ(api_.quantas(), 0u) << api_.ultima().metodo << " " << api_.ultima().caminho;

  // The same call with its headers right, one in the Base64 sentinel form, is carried out.
  auto r = postar(apagar, com("Mcp-Name", "=?base64?a2l2b19wcm9qZWN0c19kZWxldGU=?="));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  // Exactly one request reaches the API, and it is the DELETE, which the default script answers
  // with 204.
  EXPECT_EQ(api_.quantas(), 1u);
  EXPECT_EQ(api_.ultima().metodo, "DELETE");
}

// Only the origins named, and only this server's own names as Host: a page
// elsewhere, or a name rebound to this address, gets 403.
TEST_F(TransporteHTTP, OrigemEHostConferidos) {
  // Only one extra origin is allowed. porta_ is read after iniciar, so the Host cases below carry
  // the real port.
  iniciar({"--origens", "https://painel.exemplo"});
  struct Caso {
    const char* nome;
    httplib::Headers cabecalhos;
    int status;
  };
  const Caso casos[] = {
      {"sem Origin", {}, 200},
      {"Origin permitida", {{"Origin", "https://painel.exemplo"}}, 200},
      {"outra Origin", {{"Origin", "https://malicioso.exemplo"}}, 403},
      {"Origin null", {{"Origin", "null"}}, 403},
      {"Host localhost", {{"Host", "localhost:" + std::to_string(porta_)}}, 200},
      {"Host religado", {{"Host", "malicioso.exemplo:" + std::to_string(porta_)}}, 403},
      {"Host sem a porta", {{"Host", "127.0.0.1"}}, 403},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // ping is answered without any API call, so the status reflects only the Origin and Host
    // checks.
    auto r = postar(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", c.cabecalhos);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
  }
}

// A body beyond 8 MiB, headers beyond 16 KiB, and a client that sends one
// byte a second are dropped, each within its bound.
TEST_F(TransporteHTTP, PedidosForaDosLimites) {
  iniciar();
  // 9 << 20 is 9 MiB of padding, over the 8 MiB bound. The server may drop the connection
  // mid-upload, so the status is checked only when a response came back.
  auto grande = postar(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":")" + std::string(9 << 20, 'a') +
                       R"("}})");
  if (grande) {
    EXPECT_EQ(grande->status, 413);  // the server may close before reading it all
  }

  // 20 << 10 puts 20 KiB in one header, over the 16 KiB bound; 431 is the status for headers that
  // are too large.
  auto cabecalhos = postar(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {{"X-Grande", std::string(20 << 10, 'b')}});
  if (cabecalhos) {
    EXPECT_EQ(cabecalhos->status, 431);
  }

  Soquete lento(porta_);
  ASSERT_TRUE(lento.conectado());
  // The head is 59 bytes and declares a 40-byte body that is never sent. At one byte per second it
  // would take about 59s, so the close 9 to 12s in comes from a bound on the whole request. Gaps
  // of about one second could not trip a per-read idle limit longer than that.
  const std::string pedido = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n";
  auto inicio = Relogio::now();
  bool fechado = false;
  for (char c : pedido) {
    // A failed send counts as a close too, because the server may reset the connection before recv
    // sees it.
    if (!lento.enviar(std::string_view(&c, 1)) || lento.fechadoEm(1s)) {
      fechado = true;
    }
    if (fechado) break;
  }
  // If every byte went through, the test waits up to 5s more for the server to drop the
  // connection.
  if (!fechado) fechado = lento.fechadoEm(5s);
  auto duracao = Relogio::now() - inicio;
  EXPECT_TRUE(fechado);
  EXPECT_GE(duracao, 9s);
  EXPECT_LE(duracao, 12s);

  // The server goes on serving.
  auto ping = postar(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  // The dropped slow connection must not have stopped the server from serving others.
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
}

// At most --chamadas requests in flight: the next is told to come back (503
// with Retry-After) at once, while the others finish.
TEST_F(TransporteHTTP, PedidosDemaisEmAndamentoRecebem503) {
  // The 1.5s delay keeps both calls waiting at the API while the third arrives.
  atraso_ = 1500ms;
  // --chamadas 2 caps the requests in flight at two.
  iniciar({"--chamadas", "2"});
  std::vector<std::future<int>> lentas;
  for (int i = 0; i < 2; ++i) {
    // Each task posts on its own client and connection, and reports -1 when no response came back.
    lentas.push_back(std::async(std::launch::async, [this] {
      auto r = postar(chamada("kivo_projects_list"));
      return r ? r->status : -1;
    }));
  }
  // Both are in flight once the API has them.
  auto limite = Relogio::now() + 5s;
  while (api_.quantas() < 2 && Relogio::now() < limite) std::this_thread::sleep_for(10ms);
  // Counting at the API, polled every 10ms for up to 5s, proves both calls are inside the server,
  // not merely sent.
  ASSERT_EQ(api_.quantas(), 2u);
  auto inicio = Relogio::now();
  auto terceira = postar(chamada("kivo_projects_list"));
  ASSERT_TRUE(terceira);
  EXPECT_EQ(terceira->status, 503);
  EXPECT_EQ(terceira->get_header_value("Retry-After"), "1");
  // An answer under 500ms, while the held calls take 1.5s, shows the third was refused at once
  // rather than queued.
  EXPECT_LT(Relogio::now() - inicio, 500ms);
  // The two held calls still finish with 200 once the API answers.
  for (auto& f : lentas) EXPECT_EQ(f.get(), 200);
}

// A client that closes its connection while its call waits on the API has
// cancelled it: the call ends at once, not when the API answers.
TEST_F(TransporteHTTP, ConexaoFechadaCancelaAChamada) {
  // An 8s API delay is far beyond the 1s bound checked below, so an early finish can only come
  // from cancellation.
  atraso_ = 8s;
  iniciar();
  Soquete s(porta_);
  ASSERT_TRUE(s.conectado());
  std::string corpo = chamada("kivo_projects_list");
  // A raw socket lets the test close the connection itself mid-call. The Host includes the port,
  // as the Host check requires, and Content-Length is the exact body size.
  std::string pedido = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta_) +
                       "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + kCredencialA +
                       "\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
  ASSERT_TRUE(s.enviar(pedido));
  auto limite = Relogio::now() + 5s;
  while (api_.quantas() < 1 && Relogio::now() < limite) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(api_.quantas(), 1u);
  // The connection is closed while the API is still holding its answer.
  s.fechar();
  auto inicio = Relogio::now();
  std::string metricas;
  // Polls /metrics every 20ms for up to 3s, until the in-flight gauge reads 0.
  while (Relogio::now() - inicio < 3s) {
    auto m = cliente()->Get("/metrics");
    ASSERT_TRUE(m);
    metricas = m->body;
    if (metricas.find("kivo_mcp_em_andamento 0") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_THAT(metricas, HasSubstr("kivo_mcp_em_andamento 0"));
  // The gauge must drop within 1s of the close, long before the API's 8s answer.
  EXPECT_LT(Relogio::now() - inicio, 1s);
}

// Health, readiness and metrics for an operator; the metrics carry no
// token, argument or organisation.
TEST_F(TransporteHTTP, SaudeProntidaoEMetricas) {
  iniciar();
  // With the default script, both health and readiness answer 200.
  auto saude = cliente()->Get("/healthz");
  ASSERT_TRUE(saude);
  EXPECT_EQ(saude->status, 200);
  auto pronto = cliente()->Get("/readyz");
  ASSERT_TRUE(pronto);
  EXPECT_EQ(pronto->status, 200);

  // From here on the script answers every API request with 404.
  api_.roteiro([](const teste::Recebida&) { return teste::respostaJSON(404, R"({"title":"não há"})"); });
  // A failure at the API is still HTTP 200, with the error reported inside the tool result as
  // isError.
  auto r = postar(chamada("kivo_projects_get", R"({"projectId":"prj-segredo"})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr(R"("isError":true)"));
  // An unknown method. Its response is not checked; only its count in the metrics matters.
  postar(R"({"jsonrpc":"2.0","id":1,"method":"metodo/inventado"})");

  auto m = cliente()->Get("/metrics");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, 200);
  EXPECT_THAT(m->get_header_value("Content-Type"), HasSubstr("text/plain; version=0.0.4"));
  // The tool call counts as ok at the RPC level despite the API's 404, which is counted separately
  // by status. The unknown method is grouped under "outro", so its name never becomes a label.
  EXPECT_THAT(m->body, HasSubstr(R"(kivo_mcp_pedidos_total{metodo="tools/call",desfecho="ok"} 1)"));
  EXPECT_THAT(m->body, HasSubstr(R"(kivo_mcp_pedidos_total{metodo="outro",desfecho="erro_rpc"} 1)"));
  EXPECT_THAT(m->body, HasSubstr(R"(kivo_mcp_erros_da_api_total{status="404"} 1)"));
  EXPECT_THAT(m->body, HasSubstr("kivo_mcp_chamada_segundos_count 1"));
  // Each sensitive value must be absent from the metrics, and from the log as a "=value" field:
  // the credential, the call's argument, the organisation and part of the invented method name.
  for (const char* segredo : {kCredencialA, "prj-segredo", "org-1", "inventado"}) {
    EXPECT_THAT(m->body, Not(HasSubstr(segredo)));
    EXPECT_THAT(proc_->erros(), Not(HasSubstr(std::string("=") + segredo)));
  }
}

// SIGTERM: no new connection is taken, the call in flight is answered, and
// the process exits 0.
TEST_F(TransporteHTTP, SIGTERMTerminaOQueEstaEmAndamentoESai) {
  // The 1.5s delay keeps one call waiting at the API when the signal arrives.
  atraso_ = 1500ms;
  iniciar();
  auto emAndamento = std::async(std::launch::async, [this] {
    auto r = postar(chamada("kivo_projects_list"));
    return r ? r->status : -1;
  });
  auto limite = Relogio::now() + 5s;
  while (api_.quantas() < 1 && Relogio::now() < limite) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(api_.quantas(), 1u);
  proc_->sinalizar(SIGTERM);
  // The 200ms pause gives the server time to act on the signal before a new connection is tried.
  std::this_thread::sleep_for(200ms);
  // Getting no response is the expected outcome here: the listener no longer accepts.
  auto depois = cliente()->Get("/healthz");
  EXPECT_FALSE(depois) << "uma conexão nova foi aceita durante o encerramento";
  EXPECT_EQ(emAndamento.get(), 200);
  // After this exit, TearDown finds the process dead and sends nothing.
  auto fim = proc_->esperar(5s);
  ASSERT_TRUE(fim.has_value());
  EXPECT_TRUE(fim->saiu());
  EXPECT_EQ(fim->codigo, 0) << proc_->erros();
}

// With --emissor the server is an OAuth resource server: it publishes its
// metadata, answers a request without a valid access token with 401 and the
// challenge that points there, and calls the API with the platform token the
// exchange gives for the caller's token (once per token), never with the
// caller's own.
TEST_F(TransporteHTTP, OAuthVerificaETrocaOTokenDoChamador) {
  using teste::ChaveDeTeste;
  // The keys are built once, as statics. Only k1 is published in the issuer's key set, so a token
  // signed with k-fora cannot be verified.
  static const ChaveDeTeste chave = ChaveDeTeste::rsa("k1");
  static const ChaveDeTeste fora = ChaveDeTeste::rsa("k-fora");
  teste::EmissorFalso emissor;
  emissor.chaves(teste::conjuntoJWK({&chave}));
  std::atomic<int> trocas{0};
  // Any grant other than token exchange gets a 400. Each exchange returns a new token numbered
  // from trocas, so "plataforma-1" on both later calls shows the second reused the first exchange.
  emissor.token([&trocas](const teste::Recebida& r) {
    if (r.corpo.find("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Atoken-exchange") == std::string::npos) {
      return teste::respostaJSON(400, R"({"error":"unsupported_grant_type"})");
    }
    return teste::respostaJSON(200, R"({"access_token":"plataforma-)" + std::to_string(++trocas) +
                                        R"(","issued_token_type":"urn:ietf:params:oauth:token-type:access_token",)"
                                        R"("token_type":"Bearer","expires_in":3600})");
  });
  // The public URL is used as the resource identifier, the token audience and the base of the
  // metadata address in the challenge.
  const std::string publica = "http://127.0.0.1:9/mcp";
  // The client id and secret go to the exchange; the secret must never appear in the log.
  ambiente_["KIVO_CLIENTE_ID"] = "kivo-mcp";
  ambiente_["KIVO_CLIENTE_SEGREDO"] = "segredo-do-cliente";
  iniciar({"--emissor", emissor.url(), "--url-publica", publica});
  EXPECT_THAT(proc_->erros(), HasSubstr("o token de acesso de cada pedido (emissor " + emissor.url()));

  // The metadata path is the well-known prefix followed by the resource's own path, /mcp.
  auto meta = cliente()->Get("/.well-known/oauth-protected-resource/mcp");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->status, 200);
  EXPECT_THAT(meta->body, HasSubstr(R"("resource":"http://127.0.0.1:9/mcp")"));
  EXPECT_THAT(meta->body, HasSubstr(R"("authorization_servers":[")" + emissor.url() + R"("])"));

  // Unix seconds, used for iat and to place exp 600s ahead of or behind now.
  const auto agora = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Builds the token payload with iss, aud, exp, iat and the fixed subject "ana".
  auto carga = [&](const std::string& iss, const std::string& aud, int64_t exp) {
    return R"({"iss":")" + iss + R"(","aud":")" + aud + R"(","sub":"ana","exp":)" + std::to_string(exp) +
           R"(,"iat":)" + std::to_string(agora) + "}";
  };
  const std::string cab = R"({"alg":"RS256","typ":"JWT","kid":"k1"})";
  const std::string bom = teste::tokenAssinado(chave, "RS256", cab, carga(emissor.url(), publica, agora + 600));
  // The signed token with another subject in its payload, the signature kept.
  std::string outraCarga = carga(emissor.url(), publica, agora + 600);
  outraCarga.replace(outraCarga.find("ana"), 3, "eva");
  // The forged token keeps the original header segment and the ".signature" tail from the last
  // dot, but swaps in a re-encoded payload. The signature then no longer matches.
  const size_t ponto1 = bom.find('.'), ponto2 = bom.rfind('.');
  const std::string adulterado = bom.substr(0, ponto1 + 1) + teste::base64url(outraCarga) + bom.substr(ponto2);
  // The challenge points at the metadata under the public URL, not at the loopback port the server
  // listens on.
  const std::string desafio = R"(Bearer resource_metadata="http://127.0.0.1:9/.well-known/oauth-protected-resource/mcp")";
  struct Caso {
    const char* nome;
    std::string token;
  };
  // Each token must earn the challenge plus error="invalid_token". The "alg none" token ends in an
  // empty signature segment after its final dot.
  const Caso casos[] = {
      {"outra audiência", teste::tokenAssinado(chave, "RS256", cab, carga(emissor.url(), "http://outro/mcp", agora + 600))},
      {"outro emissor", teste::tokenAssinado(chave, "RS256", cab, carga("http://127.0.0.1:1", publica, agora + 600))},
      {"vencido", teste::tokenAssinado(chave, "RS256", cab, carga(emissor.url(), publica, agora - 600))},
      {"sem assinatura (alg none)",
       teste::base64url(R"({"alg":"none","typ":"JWT"})") + "." +
           teste::base64url(carga(emissor.url(), publica, agora + 600)) + "."},
      {"chave desconhecida", teste::tokenAssinado(fora, "RS256", R"({"alg":"RS256","typ":"JWT","kid":"k-fora"})",
                                                  carga(emissor.url(), publica, agora + 600))},
      {"carga adulterada", adulterado},
  };
  // A request with no token gets the challenge without any error parameter.
  auto sem = postar(chamada("kivo_projects_list"), {}, nullptr);
  ASSERT_TRUE(sem);
  EXPECT_EQ(sem->status, 401);
  EXPECT_EQ(sem->get_header_value("WWW-Authenticate"), desafio);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = postar(chamada("kivo_projects_list"), {}, c.token.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << r->body;
    EXPECT_EQ(r->get_header_value("WWW-Authenticate"), desafio + R"(, error="invalid_token")");
  }
  // No rejected token may reach the API or start an exchange.
  EXPECT_EQ(api_.quantas(), 0u);
  EXPECT_EQ(emissor.pedidosDeToken(), 0u);

  // The same valid token is sent twice; both calls must reach the API with the first exchanged
  // token.
  for (int i = 0; i < 2; ++i) {
    auto r = postar(chamada("kivo_projects_list"), {}, bom.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_THAT(r->body, HasSubstr("prj-1"));
    EXPECT_EQ(api_.ultima().cabecalho("Authorization"), "Bearer plataforma-1");
  }
  EXPECT_EQ(emissor.pedidosDeToken(), 1u) << "uma troca por token";
  // The caller's own token is never forwarded to the API.
  for (const auto& r : api_.recebidas()) EXPECT_THAT(r.cabecalho("Authorization"), Not(HasSubstr(bom)));
  EXPECT_TRUE(proc_->esperarErro("ferramenta=kivo_projects_list", 5s));
  // The signature segment is unique to this token, so its absence shows the token was not logged
  // with its signature.
  EXPECT_THAT(proc_->erros(), Not(HasSubstr(bom.substr(bom.rfind('.') + 1))));
  EXPECT_THAT(proc_->erros(), Not(HasSubstr("segredo-do-cliente")));
}

// Start-up refusals: an address that cannot be served, a non-loopback one
// not written out, OAuth without the canonical address.
TEST(TransporteHTTPArranque, EnderecosEOpcoesInvalidos) {
  struct Caso {
    const char* nome;
    std::vector<std::string> argumentos;
    std::map<std::string, std::string> ambiente;
    int status;
    std::string trecho;
  };
  // Malformed --http values exit with 2. A bad KIVO_HTTP value, an origin with a path and an
  // issuer without a public URL exit with 1. ":0" leaves out the host and is accepted as an
  // address in the later cases.
  const Caso casos[] = {
      {"sem porta", {"--http", "127.0.0.1"}, {}, 2, "falta a porta"},
      {"nome em vez de IP", {"--http", "exemplo.com:80"}, {}, 2, "nomes não são aceitos"},
      {"porta grande demais", {"--http", ":70000"}, {}, 2, "0 a 65535"},
      {"variável inválida", {}, {{"KIVO_HTTP", "abc"}}, 1, "KIVO_HTTP: endereço HTTP inválido"},
      {"origem com caminho", {"--http", ":0", "--origens", "https://a.exemplo/x"}, {}, 1, "não tem caminho"},
      {"emissor sem url pública", {"--http", ":0", "--emissor", "http://127.0.0.1:1"}, {}, 1, "exige --url-publica"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto ambiente = teste::ambienteMinimo();
    ambiente["KIVO_ORGANIZATION"] = "org-1";
    ambiente["HOME"] = "/nonexistent";
    for (const auto& [k, v] : c.ambiente) ambiente[k] = v;
    // A plain test with no fixture: each case runs the binary to completion with only its own
    // arguments and environment.
    auto r = teste::rodarAteOFim(KIVO_BIN, c.argumentos, ambiente);
    EXPECT_EQ(r.status(), c.status) << r.erros;
    EXPECT_THAT(r.erros, HasSubstr(c.trecho));
  }
}

}  // namespace

namespace {

// The requestState of a question asked over HTTP: only the caller who was
// asked can use it, and only its right answer sends the DELETE. The state's
// key is shared by replicas through KIVO_CHAVE_DE_ESTADO_ARQUIVO.
TEST_F(TransporteHTTP, ConfirmacaoPresaAoChamador) {
  teste::PastaTemporaria pasta("kivo-chave");
  // The state key is read from this file, so replicas given the same file can honour one another's
  // requestState.
  ambiente_["KIVO_CHAVE_DE_ESTADO_ARQUIVO"] = pasta.escrever("chave", std::string(48, 'c') + "\n");
  iniciar({"--permitir-mutacao", "--permitir-destrutiva"});
  const httplib::Headers h = {
      {"MCP-Protocol-Version", kModerna}, {"Mcp-Method", "tools/call"}, {"Mcp-Name", "kivo_projects_delete"}};
  // Declaring the elicitation capability lets the server ask for confirmation instead of acting on
  // the first call.
  const std::string metaComElicitacao = std::string(R"("_meta":{"io.modelcontextprotocol/protocolVersion":")") +
                                        kModerna + R"(","io.modelcontextprotocol/clientCapabilities":{"elicitation":{}}})";
  auto apagar = [&](const std::string& extra) {
    return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"kivo_projects_delete","arguments":{"projectId":"prj-1"},)" +
           metaComElicitacao + extra + "}}";
  };
  // The first call, with no state, must return input_required and a requestState; nothing reaches
  // the API yet.
  auto r = postar(apagar(""), h);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_THAT(r->body, HasSubstr(R"("resultType":"input_required")"));
  std::smatch m;
  // The capture stops at the first quote, so it takes the state value as the server wrote it.
  ASSERT_TRUE(std::regex_search(r->body, m, std::regex(R"re("requestState":"([^"]+)")re"))) << r->body;
  const std::string estado = m[1];
  // certa goes after _meta inside params: the state plus an accepting answer to kivo_confirmacao,
  // with the project id typed back.
  const std::string certa = R"(,"requestState":")" + estado +
                            R"(","inputResponses":{"kivo_confirmacao":{"action":"accept","content":{"confirmacao":"prj-1"}}})";
  // Another caller with the same state and answer.
  auto outro = postar(apagar(certa), h, kCredencialB);
  ASSERT_TRUE(outro);
  // Caller B, with caller A's state and the right answer, gets invalid params (-32602), and the
  // API stays untouched.
  EXPECT_THAT(outro->body, HasSubstr(R"("code":-32602)"));
  EXPECT_EQ(api_.quantas(), 0u);
  // The original caller, with the same state and answer, completes and sends exactly one DELETE.
  auto ok = postar(apagar(certa), h);
  ASSERT_TRUE(ok);
  EXPECT_THAT(ok->body, HasSubstr(R"("resultType":"complete")"));
  ASSERT_EQ(api_.quantas(), 1u);
  EXPECT_EQ(api_.ultima().metodo, "DELETE");
}

}  // namespace

// A watch call with a progressToken, from a client that takes an event
// stream, is answered as one: progress events first, the result last, the
// connection kept for the next request. Without a token, or from a client
// that takes only JSON, the answer is plain JSON.
TEST_F(TransporteHTTP, ProgressoDeUmAcompanhamentoVaiNoFluxoDaResposta) {
  std::string fluxo;
  // Each status becomes one "event: status" record with a JSON data line, ending in a blank line.
  for (const char* s : {"queued", "building", "deploying", "live"}) {
    fluxo += std::string("event: status\ndata: {\"status\":\"") + s + "\"}\n\n";
  }
  api_.roteiro([&](const teste::Recebida&) {
    return teste::Resposta{.status = 200, .cabecalhos = {{"Content-Type", "text/event-stream"}}, .corpo = fluxo,
                           .gotejar = 300ms, .pedaco = fluxo.size() / 4};
  });
  // The server is started with --acompanhar before the events tool is called.
  iniciar({"--acompanhar"});
  // Only comToken carries progressToken t1 in params._meta, and it asks for the same deployment as
  // semToken.
  const std::string comToken = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"kivo_deployments_events_stream","arguments":{"deploymentId":"dep-1"},"_meta":{"progressToken":"t1"}}})";
  const std::string semToken = chamada("kivo_deployments_events_stream", R"({"deploymentId":"dep-1"})");
  const httplib::Headers ambos{{"Accept", "application/json, text/event-stream"}};

  auto c = cliente();
  // Keep-alive on this one client sends the second request over the same connection, which shows
  // the streamed response was ended properly.
  c->set_keep_alive(true);
  auto r = c->Post("/mcp", {{"Accept", "application/json, text/event-stream"}, {"Authorization", std::string("Bearer ") + kCredencialA}},
                   comToken, "application/json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/event-stream");
  EXPECT_FALSE(r->get_header_value("X-Request-Id").empty());
  // Every event is one JSON-RPC message; progress comes before the result.
  std::vector<std::string> dados;
  // The server's events are all "event: message" records with a single data line. The API's
  // "event: status" records do not match, so only the server's events are counted.
  std::regex evento("event: message\ndata: ([^\n]*)\n\n");
  for (auto it = std::sregex_iterator(r->body.begin(), r->body.end(), evento); it != std::sregex_iterator(); ++it) {
    dados.push_back((*it)[1]);
  }
  ASSERT_GE(dados.size(), 2u) << r->body;
  // Every event but the last must be a progress notification for t1.
  for (size_t i = 0; i + 1 < dados.size(); ++i) {
    EXPECT_THAT(dados[i], HasSubstr(R"("method":"notifications/progress","params":{"progressToken":"t1")"));
  }
  // The last event is the result for id 9. The escaped quotes show that the final status and the
  // end marker sit inside a JSON string.
  EXPECT_THAT(dados.back(), HasSubstr(R"("id":9,"result")"));
  EXPECT_THAT(dados.back(), HasSubstr(R"(\"status\": \"live\")"));
  EXPECT_THAT(dados.back(), HasSubstr(R"(\"fim\": \"concluído\")"));
  // The same connection serves the next request.
  auto de_novo = c->Post("/mcp", {{"Authorization", std::string("Bearer ") + kCredencialA}}, chamada("kivo_projects_list"),
                         "application/json");
  ASSERT_TRUE(de_novo) << httplib::to_string(de_novo.error());
  EXPECT_EQ(de_novo->status, 200);

  struct Caso {
    const char* nome;
    // corpo is held by reference; both strings it points at outlive the array.
    const std::string& corpo;
    httplib::Headers cabecalhos;
  };
  const Caso casos[] = {
      {"sem token", semToken, ambos},
      {"cliente que só aceita JSON", comToken, {{"Accept", "application/json"}}},
  };
  // Without a token, or from a JSON-only client, the answer must be plain JSON with no progress,
  // yet still hold the final status.
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    auto s = postar(caso.corpo, caso.cabecalhos);
    ASSERT_TRUE(s) << httplib::to_string(s.error());
    EXPECT_EQ(s->status, 200);
    EXPECT_EQ(s->get_header_value("Content-Type"), "application/json");
    EXPECT_THAT(s->body, Not(HasSubstr("notifications/progress")));
    EXPECT_THAT(s->body, HasSubstr(R"(\"status\": \"live\")"));
  }
}
