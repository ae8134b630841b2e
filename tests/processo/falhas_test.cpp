// The built kivo-mcp under faults of the platform, of its host and of its
// input: each test ends with the server still serving (or exiting with the
// status it owes), and nothing it wrote holds the credential.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comum/arquivos.h"
#include "comum/processo.h"
#include "comum/segredos.h"
#include "comum/servidor_cru.h"
#include "comum/servidor_http.h"
#include "json/json.h"

namespace {

using namespace std::chrono_literals;
using teste::OpcoesDeProcesso;
using teste::Processo;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kToken = "kvapp_falhas-segredo-7f3a";
const std::string kOrg = "org-7";

bool emCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::string ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }
std::string respostaDoPing(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})"; }

std::string chamada(int id, const std::string& tool, const std::string& argumentos = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + argumentos + "}}";
}

// What a tools/call line came back with: a tool result (its text and error
// flag) or a protocol error (its code).
struct Retorno {
  bool lido = false;
  bool isError = false;
  std::string texto;
  int64_t codigo = 0;  // the JSON-RPC error code; 0 for a tool result
};

Retorno ler(const std::string& linha) {
  Retorno r;
  auto doc = json::analisar(linha);
  if (!doc.ok()) return r;
  auto raiz = json::Objeto::de(doc->raiz());
  if (!raiz.ok()) return r;
  if (const json::Valor* erro = raiz->membro("error")) {
    auto e = json::Objeto::de(*erro);
    if (e.ok() && !e->inteiro("code", r.codigo)) r.lido = true;
    return r;
  }
  const json::Valor* resultado = raiz->membro("result");
  if (resultado == nullptr) return r;
  auto res = json::Objeto::de(*resultado);
  if (!res.ok() || res->booleano("isError", r.isError)) return r;
  const json::Valor* conteudo = res->membro("content");
  if (conteudo == nullptr || conteudo->tipo() != json::Tipo::Vetor || conteudo->tamanho() != 1) return r;
  auto item = json::Objeto::de(conteudo->elemento(0));
  if (!item.ok() || item->texto("text", r.texto)) return r;
  r.lido = true;
  return r;
}

// Each test runs kivo-mcp against its own platform stand-in, reads its answers
// line by line, and at the end checks that the token shows nowhere the
// program wrote: standard output, standard error, files in its home.
class Falhas : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& p : processos_) {
      visto_ += p->saida();
      visto_ += p->erros();
    }
    teste::semSegredos("o que kivo-mcp escreveu", visto_, segredos_);
    teste::pastaSemSegredos(casa_.caminho(), segredos_);
  }

  OpcoesDeProcesso opcoes(const std::string& api, std::vector<std::string> flags = {}) {
    OpcoesDeProcesso o;
    o.ambiente = teste::ambienteMinimo();
    o.ambiente["HOME"] = casa_.caminho();
    o.ambiente["KIVO_TOKEN"] = kToken;
    o.ambiente["KIVO_API_BASE_URL"] = api;
    // These sessions assert their answers in the order of their lines, and
    // what a signal leaves unread: one request at a time, as a server run
    // with --chamadas 1 answers them.
    o.ambiente["KIVO_CHAMADAS"] = "1";
    o.argumentos = {"--org", kOrg};
    for (auto& f : flags) o.argumentos.push_back(std::move(f));
    return o;
  }

  // Starts the server and completes the handshake.
  Processo& iniciar(OpcoesDeProcesso o) {
    processos_.push_back(std::make_unique<Processo>(KIVO_BIN, std::move(o)));
    Processo& p = *processos_.back();
    EXPECT_TRUE(p.iniciado()) << p.falha();
    p.escrever(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})" "\n");
    auto linha = p.lerLinha(10s);
    EXPECT_TRUE(linha) << p.erros();
    if (linha) visto_ += *linha;
    return p;
  }
  Processo& iniciar(const std::string& api, std::vector<std::string> flags = {}) {
    return iniciar(opcoes(api, std::move(flags)));
  }

  std::string linha(Processo& p, std::chrono::milliseconds prazo = 20s) {
    auto l = p.lerLinha(prazo);
    EXPECT_TRUE(l) << "sem resposta; stderr: " << p.erros();
    if (!l) return "";
    visto_ += *l;
    return *l;
  }

  Retorno chamar(Processo& p, int id, const std::string& tool, const std::string& argumentos = "{}",
                 std::chrono::milliseconds prazo = 20s) {
    p.escrever(chamada(id, tool, argumentos) + "\n");
    std::string l = linha(p, prazo);
    EXPECT_THAT(l, StartsWith(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ","));
    Retorno r = ler(l);
    EXPECT_TRUE(r.lido) << l.substr(0, 400);
    return r;
  }

  // The server still answers, and ends with status 0 when its input closes.
  void aindaServeETerminaBem(Processo& p) {
    p.escrever(ping(900) + "\n");
    EXPECT_EQ(linha(p, 10s), respostaDoPing(900));
    p.fecharEntrada();
    auto fim = p.esperar(10s);
    ASSERT_TRUE(fim);
    EXPECT_TRUE(fim->saiu()) << "morto pelo sinal " << fim->sinal;
    EXPECT_EQ(fim->codigo, 0) << p.erros();
    // Standard error holds the banner and nothing else: no trace of the
    // exchanges (libcurl's verbose output is never on).
    EXPECT_EQ(std::count(p.erros().begin(), p.erros().end(), '\n'), 3) << p.erros();
  }

  teste::PastaTemporaria casa_{"kivo-falhas"};
  std::vector<std::string> segredos_{kToken};
  std::vector<std::unique_ptr<Processo>> processos_;
  std::string visto_;
};

const char* kFalhaDaChamada = "a chamada não pôde ser feita: ";

// --- the platform -------------------------------------------------------------

TEST_F(Falhas, PlataformaRecusaConexoes) {
  const std::string api = "http://127.0.0.1:" + std::to_string(teste::portaFechada());
  Processo& p = iniciar(api);
  for (int id : {1, 2}) {
    Retorno r = chamar(p, id, "kivo_projects_list");
    EXPECT_TRUE(r.isError);
    EXPECT_THAT(r.texto, StartsWith(kFalhaDaChamada));
    EXPECT_THAT(r.texto, HasSubstr(api + "/api/v1/projects"));
  }
  aindaServeETerminaBem(p);
}

// A proxy (HTTPS_PROXY) that refuses the tunnel to an https platform: the
// agent reads a failure of the call that names the proxy, its password
// masked, and the status it answered CONNECT with; never an answer of the API
// (before, "HTTP_407: A API respondeu 407"). Asking again may help only when
// the proxy could not reach the platform (502, 503, 504), not when it wants
// other credentials.
TEST_F(Falhas, ProxyQueRecusaOTunel) {
  const std::string senha = "senha-do-proxy-91c2";
  segredos_.push_back(senha);
  struct Caso {
    int status;
    const char* razao;
    bool repetir;
  } casos[] = {
      {401, "Unauthorized", false},
      {407, "Proxy Authentication Required", false},
      {502, "Bad Gateway", true},
      {503, "Service Unavailable", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.status);
    teste::ServidorCru proxy({"HTTP/1.1 " + std::to_string(c.status) + " " + c.razao +
                              "\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 5\r\n\r\nnope!"});
    const std::string endereco = "127.0.0.1:" + std::to_string(proxy.porta());
    OpcoesDeProcesso o = opcoes("https://api.kivo.invalid");
    o.ambiente["HTTPS_PROXY"] = "http://ana:" + senha + "@" + endereco;
    Processo& p = iniciar(std::move(o));
    Retorno r = chamar(p, 1, "kivo_projects_list");
    EXPECT_TRUE(r.isError);
    std::string esperado = std::string(kFalhaDaChamada) +
                           "Get \"https://api.kivo.invalid/api/v1/projects\": o proxy \"http://ana:xxxxx@" + endereco +
                           "\" recusou o túnel: CONNECT respondeu " + std::to_string(c.status);
    if (c.repetir) esperado += "\n(repetir a mesma chamada pode dar certo)";
    EXPECT_EQ(r.texto, esperado);
    ASSERT_EQ(proxy.pedidos().size(), 1u);
    EXPECT_THAT(proxy.pedidos()[0], StartsWith("CONNECT api.kivo.invalid:443 HTTP/1.1\r\n"));
    EXPECT_THAT(proxy.pedidos()[0], Not(HasSubstr(kToken))) << "the credential goes only inside the tunnel";
    aindaServeETerminaBem(p);
  }
}

// Failures of one answer: the call fails with its own text, and the next
// call to the same platform goes through.
TEST_F(Falhas, RespostaRuimFalhaSoAquelaChamada) {
  const std::string grande(2u << 20, 'x');
  struct Caso {
    const char* nome;
    teste::Resposta resposta;
    std::string texto;          // the exact text, when known
    std::string comeco;         // otherwise its beginning
  } casos[] = {
      {"conexão cortada no meio do corpo",
       {.status = 200,
        .cabecalhos = {{"Content-Type", "application/json"}},
        .corpo = R"({"items":[")" + std::string(20000, 'a') + R"("]})",
        .cortarApos = 3000},
       "",
       std::string(kFalhaDaChamada) + "kivo: resposta interrompida: "},
      // A problem document of 2 MiB is read up to 1 MiB, no longer decodes, and
      // becomes the generic error with its first 500 bytes as the detail.
      {"documento de problema de 2 MiB",
       {.status = 422,
        .cabecalhos = {{"Content-Type", "application/json"}, {"X-Request-Id", "req-2mib"}},
        .corpo = R"({"code":"VALIDACAO","title":"Inválido","detail":")" + grande + "\"}"},
       "HTTP_422: A API respondeu 422\n" +
           (R"({"code":"VALIDACAO","title":"Inválido","detail":")" + grande).substr(0, 500) +
           "\n\nrequisição: req-2mib",
       ""},
      {"corpo que não é JSON num 502",
       {.status = 502, .cabecalhos = {{"Content-Type", "text/html"}}, .corpo = "<html>bad gateway</html>"},
       "HTTP_502: A API respondeu 502\n<html>bad gateway</html>\n(repetir a mesma chamada pode dar certo)",
       ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ServidorHTTP api;
    api.responder(c.resposta);
    api.responder(teste::respostaJSON(200, R"({"items":[]})"));
    Processo& p = iniciar(api.url());
    Retorno r = chamar(p, 1, "kivo_projects_list");
    EXPECT_TRUE(r.isError);
    if (!c.texto.empty()) {
      EXPECT_EQ(r.texto, c.texto);
    }
    if (!c.comeco.empty()) {
      EXPECT_THAT(r.texto, StartsWith(c.comeco));
    }
    r = chamar(p, 2, "kivo_projects_list");
    EXPECT_FALSE(r.isError) << r.texto;
    EXPECT_EQ(r.texto, "{\n  \"items\": []\n}");
    EXPECT_EQ(api.quantas(), 2u);
    aindaServeETerminaBem(p);
  }
}

// A body whose length the API misstated is an interrupted answer, never the
// call's result: a length past 64 bits (libcurl then reads to the connection's
// end), a list, or more than arrived. The next call passes.
TEST_F(Falhas, TamanhoDoCorpoMalAnunciado) {
  const std::string corpo = R"({"a":1})";
  struct Caso {
    std::string contentLength, motivo;
  } casos[] = {
      {"99999999999999999999", "Content-Length inválido: \"99999999999999999999\""},
      {"7, 7", "Content-Length inválido: \"7, 7\""},
      {"1000", "transfer closed with 993 bytes remaining to read"},
  };
  const std::string bom = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n{\"items\":[]}";
  for (const auto& c : casos) {
    SCOPED_TRACE(c.contentLength);
    teste::ServidorCru api({"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + c.contentLength +
                                "\r\n\r\n" + corpo,
                            bom});
    Processo& p = iniciar(api.url());
    Retorno r = chamar(p, 1, "kivo_projects_list");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.texto, std::string(kFalhaDaChamada) + "kivo: resposta interrompida: Get \"" + api.url() +
                           "/api/v1/projects\": " + c.motivo);
    r = chamar(p, 2, "kivo_projects_list");
    EXPECT_FALSE(r.isError) << r.texto;
    EXPECT_EQ(r.texto, "{\n  \"items\": []\n}");
    EXPECT_EQ(api.pedidos().size(), 2u);
    aindaServeETerminaBem(p);
  }
}

// A 9 MiB answer is cut at 8 MiB without error; the cut text is no longer
// JSON, so it goes back as it came.
TEST_F(Falhas, RespostaDeNoveMiBCortadaEmOito) {
  std::string corpo = R"({"items":")" + std::string((9u << 20) - 13, 'b') + "\"}";
  teste::ServidorHTTP api;
  api.responder(teste::respostaJSON(200, corpo));
  Processo& p = iniciar(api.url());
  Retorno r = chamar(p, 1, "kivo_projects_list", "{}", 60s);
  EXPECT_FALSE(r.isError);
  ASSERT_EQ(r.texto.size(), 8u << 20);
  EXPECT_EQ(r.texto, corpo.substr(0, 8u << 20));
  aindaServeETerminaBem(p);
}

// A body that trickles in slower than the 30-second deadline: the read fails
// when the deadline passes. Takes 30 s, so it runs in CI only.
TEST_F(Falhas, CorpoGotejadoAlemDoPrazo) {
  if (!emCI()) GTEST_SKIP() << "leva 30 s: roda com CI=true";
  teste::ServidorHTTP api;
  api.responder({.status = 200,
                 .cabecalhos = {{"Content-Type", "application/json"}},
                 .corpo = R"({"items":")" + std::string(200, 'c') + "\"}",
                 .gotejar = 1s,
                 .pedaco = 4});
  api.responder(teste::respostaJSON(200, "[]"));
  Processo& p = iniciar(api.url());
  auto inicio = std::chrono::steady_clock::now();
  Retorno r = chamar(p, 1, "kivo_projects_list", "{}", 60s);
  auto levou = std::chrono::steady_clock::now() - inicio;
  EXPECT_TRUE(r.isError);
  EXPECT_THAT(r.texto, StartsWith(std::string(kFalhaDaChamada) + "kivo: resposta interrompida: "));
  EXPECT_GE(levou, 29s);
  EXPECT_LT(levou, 35s);
  r = chamar(p, 2, "kivo_projects_list");
  EXPECT_FALSE(r.isError) << r.texto;
  aindaServeETerminaBem(p);
}

// --- signals and the host's streams -------------------------------------------

// An interrupt or a termination while a call waits on the platform: that call
// fails at once (a cancellation, not the deadline) and its answer is written,
// then the process ends with 0 without reading on: a request already waiting
// in its input is neither answered nor sent.
TEST_F(Falhas, SinalDuranteUmaChamada) {
  for (int sinal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sinal));
    teste::ServidorHTTP api;
    api.responder({.status = 200, .cabecalhos = {{"Content-Type", "application/json"}}, .corpo = "{}", .atraso = 10s});
    Processo& p = iniciar(api.url());
    p.escrever(chamada(1, "kivo_projects_list") + "\n");
    for (int i = 0; i < 200 && api.quantas() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(api.quantas(), 1u);
    p.escrever(chamada(2, "kivo_projects_list") + "\n" + ping(3) + "\n");
    auto inicio = std::chrono::steady_clock::now();
    p.sinalizar(sinal);
    Retorno r = ler(linha(p, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 2s);
    EXPECT_TRUE(r.isError);
    EXPECT_THAT(r.texto, StartsWith(kFalhaDaChamada));
    EXPECT_THAT(r.texto, Not(HasSubstr("PRAZO_ESTOURADO")));

    auto fim = p.esperar(5s);
    ASSERT_TRUE(fim);
    EXPECT_TRUE(fim->saiu()) << "morto pelo sinal " << fim->sinal;
    EXPECT_EQ(fim->codigo, 0) << p.erros();
    EXPECT_EQ(p.saida(), "") << "nada depois da resposta da chamada em curso";
    EXPECT_EQ(api.quantas(), 1u) << "a chamada seguinte não deveria sair";
    EXPECT_EQ(std::count(p.erros().begin(), p.erros().end(), '\n'), 3) << p.erros();  // the banner only
  }
}

// The host closes its end of standard output while a call is in flight: the
// answer cannot be written, and the process says so and exits with 1 instead
// of dying of SIGPIPE.
TEST_F(Falhas, SaidaFechadaDuranteUmaChamada) {
  teste::ServidorHTTP api;
  api.responder({.status = 200, .cabecalhos = {{"Content-Type", "application/json"}}, .corpo = "{}", .atraso = 500ms});
  Processo& p = iniciar(api.url());
  p.escrever(chamada(1, "kivo_projects_list") + "\n");
  for (int i = 0; i < 200 && api.quantas() == 0; ++i) std::this_thread::sleep_for(10ms);
  p.fecharSaida();
  auto fim = p.esperar(10s);
  ASSERT_TRUE(fim);
  EXPECT_TRUE(fim->saiu()) << "morto pelo sinal " << fim->sinal;
  EXPECT_EQ(fim->codigo, 1);
  EXPECT_THAT(p.erros(), HasSubstr("\nkivo-mcp: mcp: resposta não pôde ser escrita: "));
}

// The host sends SIGTERM with an answer of 8 MiB blocked in the pipe it no
// longer reads: the write gets two seconds, then fails, and the process exits
// with 1 saying so (before, it stayed blocked until the host read or killed
// it). A host that reads within the two seconds gets the whole answer, and 0.
TEST_F(Falhas, HostQueParouDeLerNaoSeguraOProcesso) {
  const std::string corpo = R"({"items":")" + std::string((8u << 20) - 13, 'b') + "\"}";
  struct Caso {
    const char* chamadas;
    bool lerDepois;  // the host reads again half a second after the signal
  } casos[] = {{"1", false}, {"16", false}, {"1", true}, {"16", true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string("--chamadas ") + c.chamadas + (c.lerDepois ? ", lendo depois" : ""));
    teste::ServidorHTTP api;
    api.responder(teste::respostaJSON(200, corpo));
    OpcoesDeProcesso o = opcoes(api.url());
    o.ambiente["KIVO_CHAMADAS"] = c.chamadas;
    Processo& p = iniciar(std::move(o));
    p.lerSaida(false);
    p.escrever(chamada(1, "kivo_projects_list") + "\n");
    // A full pipe: the answer is being written, and blocked.
    for (int i = 0; i < 1000 && p.naSaida() < 65536; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(p.naSaida(), 65536u);
    auto inicio = std::chrono::steady_clock::now();
    p.sinalizar(SIGTERM);
    if (c.lerDepois) {
      std::this_thread::sleep_for(500ms);
      p.lerSaida(true);
      Retorno r = ler(linha(p, 5s));
      EXPECT_TRUE(r.lido);
      EXPECT_FALSE(r.isError);
      EXPECT_TRUE(r.texto == "{\n  \"items\": \"" + std::string((8u << 20) - 13, 'b') + "\"\n}") << "the whole answer";
    }
    auto fim = p.esperar(10s);
    auto passou = std::chrono::steady_clock::now() - inicio;
    ASSERT_TRUE(fim);
    EXPECT_TRUE(fim->saiu()) << "morto pelo sinal " << fim->sinal;
    if (c.lerDepois) {
      EXPECT_EQ(fim->codigo, 0) << p.erros();
      EXPECT_EQ(std::count(p.erros().begin(), p.erros().end(), '\n'), 3) << p.erros();  // the banner only
    } else {
      // (Reading and checking 8 MiB takes this test itself a while: the time
      // is judged only when nothing is read.)
      EXPECT_LT(passou, 3s);
      EXPECT_GE(passou, 1900ms) << "the answer gets its two seconds";
      EXPECT_EQ(fim->codigo, 1);
      EXPECT_THAT(p.erros(), HasSubstr("\nkivo-mcp: mcp: resposta não pôde ser escrita: write: a saída não foi "
                                       "lida em 2s depois do sinal de término\n"));
    }
  }
}

// The host closes standard input right after a call: the call still
// completes and its answer is written before the process ends with 0.
TEST_F(Falhas, EntradaFechadaDuranteUmaChamada) {
  teste::ServidorHTTP api;
  api.responder({.status = 200,
                 .cabecalhos = {{"Content-Type", "application/json"}},
                 .corpo = R"({"items":[]})",
                 .atraso = 300ms});
  Processo& p = iniciar(api.url());
  p.escrever(chamada(1, "kivo_projects_list") + "\n");
  p.fecharEntrada();
  auto fim = p.esperar(10s);
  ASSERT_TRUE(fim);
  EXPECT_EQ(fim->codigo, 0);
  Retorno r = ler(linha(p, 1s));
  EXPECT_FALSE(r.isError);
  EXPECT_EQ(r.texto, "{\n  \"items\": []\n}");
}

// --- the input ---------------------------------------------------------------

// Ten thousand lines written at once: pings, notifications, malformed lines and
// tool calls, each with an id answered exactly once and in order.
TEST_F(Falhas, DezMilLinhasDeUmaVez) {
  teste::ServidorHTTP api;
  api.roteiro([](const teste::Recebida&) { return teste::respostaJSON(200, R"({"items":[]})"); });
  std::string entrada = R"({"jsonrpc":"2.0","id":0,"method":"initialize"})" "\n";
  std::string esperada;
  int chamadas = 0;
  for (int i = 1; i <= 10000; ++i) {
    switch (i % 10) {
      case 3:
        entrada += R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
        break;
      case 5:
        entrada += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"method\"\n";
        esperada += R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"mensagem ilegível"}})" "\n";
        break;
      case 7:
        if (i % 100 == 7) {
          entrada += chamada(i, "kivo_projects_list") + "\n";
          esperada += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                      R"(,"result":{"content":[{"type":"text","text":"{\n  \"items\": []\n}"}]}})" "\n";
          ++chamadas;
          break;
        }
        [[fallthrough]];
      default:
        entrada += ping(i) + "\n";
        esperada += respostaDoPing(i) + "\n";
    }
  }
  OpcoesDeProcesso o = opcoes(api.url());
  o.entrada = entrada;
  auto r = teste::executar(KIVO_BIN, o, 60s);
  visto_ += r.saida + r.erros;
  ASSERT_TRUE(r.termino);
  EXPECT_EQ(r.termino->codigo, 0) << r.erros;
  auto primeira = r.saida.find('\n');
  ASSERT_NE(primeira, std::string::npos);
  EXPECT_TRUE(r.saida.substr(primeira + 1) == esperada) << "as respostas não batem com as 10.000 linhas";
  EXPECT_EQ(api.quantas(), static_cast<size_t>(chamadas));
}

// Ids of 1 MiB come back as the same JSON value, escaped as on the wire.
TEST_F(Falhas, IdDeUmMiB) {
  teste::ServidorHTTP api;
  api.roteiro([](const teste::Recebida&) { return teste::respostaJSON(200, "{}"); });
  const std::string menor(1u << 20, '<');
  std::string escapado;
  for (size_t i = 0; i < menor.size(); ++i) escapado += "\\u003c";
  const std::string numero = "1" + std::string((1u << 20) - 1, '0');
  std::string vetor = "[";
  for (size_t i = 0; vetor.size() < (1u << 20); ++i) vetor += (i ? ", " : "") + std::to_string(i);
  vetor += "]";
  std::string vetorCompacto = vetor;
  std::erase(vetorCompacto, ' ');
  struct Caso {
    const char* nome;
    std::string id, eco;
  } casos[] = {
      {"texto", "\"" + menor + "\"", "\"" + escapado + "\""},
      {"número", numero, numero},
      {"vetor", vetor, vetorCompacto},
  };
  Processo& p = iniciar(api.url());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    p.escrever(R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"ping"})" "\n");
    EXPECT_TRUE(linha(p) == R"({"jsonrpc":"2.0","id":)" + c.eco + R"(,"result":{}})");
    p.escrever(R"({"jsonrpc":"2.0","id":)" + c.id +
               R"(,"method":"tools/call","params":{"name":"kivo_projects_list"}})" "\n");
    std::string l = linha(p);
    EXPECT_TRUE(l.rfind(R"({"jsonrpc":"2.0","id":)" + c.eco + R"(,"result":{"content":)", 0) == 0)
        << l.substr(0, 100);
  }
  aindaServeETerminaBem(p);
}

// --- the permission gate -------------------------------------------------------

// No argument reaches a method, a path or a header that the tool's row does
// not name: path values are one escaped segment, line breaks in values never
// become headers, and the organization stays the one the server was started
// with.
TEST_F(Falhas, ArgumentosNaoSaemDaLinhaDoCatalogo) {
  struct Caso {
    const char* tool;
    std::string argumentos;
    std::string alvo;  // the request target expected; "" when nothing may be sent
    std::string texto;  // with alvo "": the start of the refusal's text
  } casos[] = {
      {"kivo_projects_get", R"({"projectId":"a/b"})", "/api/v1/projects/a%2Fb", ""},
      {"kivo_projects_get", R"({"projectId":"50%"})", "/api/v1/projects/50%25", ""},
      {"kivo_projects_get", R"({"projectId":"..%2F..%2Fadmin"})", "/api/v1/projects/..%252F..%252Fadmin", ""},
      {"kivo_projects_get", R"({"projectId":"../admin"})", "/api/v1/projects/..%2Fadmin", ""},
      {"kivo_projects_get", R"({"projectId":"x?y#z"})", "/api/v1/projects/x%3Fy%23z", ""},
      {"kivo_projects_get", R"({"projectId":"p\r\nX-Injetado: 1"})", "/api/v1/projects/p%0D%0AX-Injetado:%201", ""},
      {"kivo_projects_runtimeLogs", R"({"projectId":"p1","q":"a\r\nX-Injetado: 1&level=debug"})",
       "/api/v1/projects/p1/runtime-logs?q=a%0D%0AX-Injetado%3A+1%26level%3Ddebug", ""},
      // A path that names another organization is still sent under ours.
      {"kivo_organizations_overview", R"({"organizationId":"org-outra"})", "/api/v1/organizations/org-outra/overview",
       ""},
      {"kivo_projects_get", R"({"projectId":"."})", "", R"(a chamada não pôde ser feita: o argumento "projectId")"},
      {"kivo_projects_get", R"({"projectId":".."})", "", R"(a chamada não pôde ser feita: o argumento "projectId")"},
      {"kivo_projects_list", R"({"organization":"org-outra"})", "", kFalhaDaChamada},
      {"kivo_projects_list", R"({"X-Kivo-Organization":"org-outra"})", "", kFalhaDaChamada},
      {"kivo_projects_get", R"({"projectId":"p1","organizationId":"org-outra"})", "", kFalhaDaChamada},
  };
  teste::ServidorHTTP api;
  api.roteiro([](const teste::Recebida&) { return teste::respostaJSON(200, "{}"); });
  Processo& p = iniciar(api.url());
  int id = 1;
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.argumentos);
    size_t antes = api.quantas();
    Retorno r = chamar(p, id++, c.tool, c.argumentos);
    if (c.alvo.empty()) {
      EXPECT_TRUE(r.isError);
      EXPECT_THAT(r.texto, StartsWith(c.texto));
      EXPECT_EQ(api.quantas(), antes) << "nada deveria ter saído";
      continue;
    }
    EXPECT_FALSE(r.isError) << r.texto;
    ASSERT_EQ(api.quantas(), antes + 1);
    auto req = api.ultima();
    EXPECT_EQ(req.metodo, "GET");
    EXPECT_EQ(req.alvo, c.alvo);
    EXPECT_EQ(req.valores("X-Kivo-Organization"), std::vector<std::string>{kOrg});
    EXPECT_FALSE(req.tem("X-Injetado"));
    EXPECT_FALSE(req.tem("Idempotency-Key"));
    for (const auto& [nome, valor] : req.cabecalhos) {
      EXPECT_EQ(valor.find_first_of("\r\n"), std::string::npos) << nome;
    }
  }
  aindaServeETerminaBem(p);
}

// A value from the environment with a line break in it never becomes a
// header either: the HTTP layer refuses the request, and its error names
// neither the value nor the token.
TEST_F(Falhas, QuebraDeLinhaNoAmbienteNaoViraCabecalho) {
  teste::ServidorHTTP api;
  api.roteiro([](const teste::Recebida&) { return teste::respostaJSON(200, "{}"); });
  OpcoesDeProcesso o = opcoes(api.url());
  o.argumentos.clear();
  o.ambiente["KIVO_ORGANIZATION"] = kOrg;
  o.ambiente["KIVO_TOKEN"] = kToken + "\r\nX-Injetado: 1";
  Processo& p = iniciar(o);
  Retorno r = chamar(p, 1, "kivo_projects_list");
  EXPECT_TRUE(r.isError);
  EXPECT_THAT(r.texto, StartsWith(kFalhaDaChamada));
  EXPECT_THAT(r.texto, Not(HasSubstr("X-Injetado")));
  EXPECT_EQ(api.quantas(), 0u);
  aindaServeETerminaBem(p);

  // An organization with a line break never reaches a header: start-up
  // refuses it, without echoing it.
  o.ambiente["KIVO_TOKEN"] = kToken;
  o.ambiente["KIVO_ORGANIZATION"] = "org-7\r\nX-Injetado: 1";
  o.entrada = "";
  teste::Execucao e = teste::executar(KIVO_BIN, o);
  ASSERT_TRUE(e.termino);
  EXPECT_EQ(e.termino->codigo, 1);
  EXPECT_EQ(e.erros, "kivo-mcp: a organização em escopo (variável KIVO_ORGANIZATION) contém um caractere de controle\n");
  EXPECT_EQ(api.quantas(), 0u);
}

// Writes exist only with --permitir-mutacao, destructive rows only with
// --permitir-destrutiva as well; a tool outside the mode is unknown, and
// nothing is sent for it.
TEST_F(Falhas, ModoDecideOQueSai) {
  struct Caso {
    std::vector<std::string> flags;
    const char* tool;
    std::string argumentos;
    std::string metodo;  // "" when the tool is unknown in that mode
  } casos[] = {
      {{}, "kivo_environments_create", R"({"projectId":"p1","body":{"name":"e"}})", ""},
      {{}, "kivo_projects_delete", R"({"projectId":"p1"})", ""},
      {{"--permitir-mutacao"}, "kivo_projects_delete", R"({"projectId":"p1"})", ""},
      {{"--permitir-mutacao"}, "kivo_operations_cancel", R"({"operationId":"op1"})", ""},
      {{"--permitir-mutacao"}, "kivo_environments_create", R"({"projectId":"p1","body":{"name":"e"}})", "POST"},
      {{"--permitir-mutacao", "--permitir-destrutiva"}, "kivo_projects_delete", R"({"projectId":"p1"})", "DELETE"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.tool) + " com " + std::to_string(c.flags.size()) + " flag(s)");
    teste::ServidorHTTP api;
    api.roteiro([](const teste::Recebida&) { return teste::respostaJSON(200, "{}"); });
    Processo& p = iniciar(api.url(), c.flags);
    Retorno r = chamar(p, 1, c.tool, c.argumentos);
    if (c.metodo.empty()) {
      EXPECT_EQ(r.codigo, -32602);
      EXPECT_EQ(api.quantas(), 0u);
    } else {
      EXPECT_FALSE(r.isError) << r.texto;
      ASSERT_EQ(api.quantas(), 1u);
      EXPECT_EQ(api.ultima().metodo, c.metodo);
      EXPECT_EQ(api.ultima().cabecalho("X-Kivo-Organization"), kOrg);
    }
    aindaServeETerminaBem(p);
  }
}

}  // namespace
