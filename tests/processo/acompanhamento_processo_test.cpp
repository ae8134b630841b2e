// Watching a deploy through the built program: the two watch tools against
// fake APIs on loopback that stream, break the framing, send too much, stop
// sending, close early or refuse; what goes out on the wire, how each watch
// ends, its progress lines, its cancellation, and the time and memory it takes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "comum/processo.h"
#include "comum/servidor_cru.h"
#include "comum/servidor_de_eventos.h"
#include "comum/servidor_http.h"
#include "json/json.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Relogio = std::chrono::steady_clock;
using Ambiente = std::map<std::string, std::string>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kLogs = "kivo_deployments_buildLogs_stream";
constexpr const char* kEventos = "kivo_deployments_events_stream";
const std::string kCabecaDoFluxo =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

Ambiente ambiente(const std::string& api) {
  Ambiente a = teste::ambienteMinimo();
  a["KIVO_TOKEN"] = "kvapp_token-de-teste";
  a["KIVO_API_BASE_URL"] = api + "/";
  a["HOME"] = "/nonexistent";
  return a;
}

long long ms(Relogio::duration d) { return std::chrono::duration_cast<milliseconds>(d).count(); }

// Whether `t` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// past U+10FFFF).
bool utf8Valido(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > t.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(t[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr uint32_t kMenor[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMenor[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// A line of the program's output, read as JSON.
struct Mensagem {
  std::string linha;
  std::optional<json::Documento> doc;
  std::string id;      // the id's raw text; empty for a notification
  std::string metodo;  // a notification's method
};

Mensagem mensagem(std::string linha) {
  Mensagem m;
  m.linha = std::move(linha);
  auto doc = json::analisar(m.linha);
  if (!doc.ok()) return m;
  m.doc = std::move(*doc);
  if (auto id = json::ultimoExato(m.doc->raiz(), "id")) m.id = std::string(id->bruto());
  if (auto metodo = json::ultimoExato(m.doc->raiz(), "method"); metodo && metodo->tipo() == json::Tipo::Texto) {
    m.metodo = std::string(metodo->texto());
  }
  return m;
}

// What a watch call answered.
struct Acompanhado {
  std::string linha;  // the whole answer line
  bool protocolo = false;  // a JSON-RPC error, not a tool result
  bool isError = false;
  std::string texto;  // the tool's text
  // Read from the text of a result that is not an error:
  std::string deploymentId;
  std::optional<std::string> status;
  std::string fim;
  std::optional<std::string> erro;
  std::vector<std::string> linhas;
  int64_t anteriores = -1;
  std::optional<std::string> ultimo;
};

std::optional<std::string> textoOuNulo(const json::Valor& objeto, std::string_view nome) {
  auto v = json::ultimoExato(objeto, nome);
  if (!v || v->tipo() != json::Tipo::Texto) return std::nullopt;
  return std::string(v->texto());
}

Acompanhado acompanhado(const std::string& linha) {
  Acompanhado a;
  a.linha = linha;
  auto doc = json::analisar(linha);
  if (!doc.ok()) {
    ADD_FAILURE() << "resposta ilegível: " << linha.substr(0, 500);
    return a;
  }
  auto resultado = json::ultimoExato(doc->raiz(), "result");
  if (!resultado) {
    a.protocolo = true;
    return a;
  }
  if (auto e = json::ultimoExato(*resultado, "isError")) a.isError = e->booleano();
  auto conteudo = json::ultimoExato(*resultado, "content");
  if (!conteudo || conteudo->tamanho() == 0) {
    ADD_FAILURE() << "resultado sem conteúdo: " << linha.substr(0, 500);
    return a;
  }
  a.texto = textoOuNulo(conteudo->elemento(0), "text").value_or("");
  if (a.isError) return a;
  auto corpo = json::analisar(a.texto);
  if (!corpo.ok() || corpo->raiz().tipo() != json::Tipo::Objeto) {
    ADD_FAILURE() << "texto do resultado não é um objeto JSON: " << a.texto.substr(0, 500);
    return a;
  }
  json::Valor r = corpo->raiz();
  a.deploymentId = textoOuNulo(r, "deploymentId").value_or("");
  a.status = textoOuNulo(r, "status");
  a.fim = textoOuNulo(r, "fim").value_or("");
  a.erro = textoOuNulo(r, "erro");
  if (auto l = json::ultimoExato(r, "linhas")) {
    for (size_t i = 0; i < l->tamanho(); ++i) a.linhas.emplace_back(l->elemento(i).texto());
  }
  if (auto n = json::ultimoExato(r, "linhas_anteriores")) a.anteriores = std::stoll(std::string(n->bruto()));
  a.ultimo = textoOuNulo(r, "ultimo_evento");
  return a;
}

std::string chamada(int id, std::string_view ferramenta, std::string_view argumentos, std::string_view meta = "") {
  std::string l = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                  R"(,"method":"tools/call","params":{"name":")" + std::string(ferramenta) +
                  R"(","arguments":)" + std::string(argumentos);
  if (!meta.empty()) l += R"(,"_meta":)" + std::string(meta);
  return l + "}}\n";
}

// The built program with --acompanhar against `api`, past its handshake.
class Sessao {
 public:
  explicit Sessao(const std::string& api, std::vector<std::string> extra = {}, Ambiente mais = {}) {
    teste::OpcoesDeProcesso o;
    o.ambiente = ambiente(api);
    for (const auto& [k, v] : mais) o.ambiente[k] = v;
    o.argumentos = {"--org", "org-demo", "--acompanhar"};
    o.argumentos.insert(o.argumentos.end(), extra.begin(), extra.end());
    p_ = std::make_unique<teste::Processo>(KIVO_BIN, o);
    if (!p_->iniciado()) {
      ADD_FAILURE() << p_->falha();
      return;
    }
    p_->escrever(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n");
    auto l = p_->lerLinha(10s);
    EXPECT_TRUE(l.has_value()) << p_->erros();
    pronta_ = l.has_value();
  }
  ~Sessao() {
    if (!p_ || !p_->iniciado()) return;
    p_->fecharEntrada();
    if (!p_->esperar(10s)) ADD_FAILURE() << "o programa não terminou com a entrada fechada";
  }
  bool pronta() const { return pronta_; }
  teste::Processo& processo() { return *p_; }

  void enviar(std::string_view linha) { p_->escrever(linha); }
  void chamar(int id, std::string_view ferramenta, std::string_view argumentos, std::string_view meta = "") {
    p_->escrever(chamada(id, ferramenta, argumentos, meta));
  }
  std::optional<std::string> linha(milliseconds prazo) { return p_->lerLinha(prazo); }
  // The answer to `id`; the notifications before it go to `notificacoes`.
  std::optional<Acompanhado> resposta(int id, milliseconds prazo, std::vector<Mensagem>* notificacoes = nullptr) {
    const auto limite = Relogio::now() + prazo;
    while (Relogio::now() < limite) {
      auto l = p_->lerLinha(std::chrono::duration_cast<milliseconds>(limite - Relogio::now()));
      if (!l) break;
      Mensagem m = mensagem(*l);
      if (m.id == std::to_string(id)) return acompanhado(*l);
      if (notificacoes != nullptr) notificacoes->push_back(std::move(m));
    }
    ADD_FAILURE() << "sem resposta à chamada " << id << "; stderr: " << p_->erros();
    return std::nullopt;
  }

 private:
  std::unique_ptr<teste::Processo> p_;
  bool pronta_ = false;
};

// --- the tools and how they are turned on -----------------------------------------

// The names in a tools/list answer, with the annotations of the watch tools.
struct Listagem {
  std::vector<std::string> nomes;
  std::map<std::string, std::pair<bool, bool>> anotacoes;  // readOnlyHint, destructiveHint
};

Listagem listagem(const std::string& saida) {
  Listagem r;
  size_t ini = saida.find("\"id\":2,");
  if (ini == std::string::npos) return r;
  ini = saida.rfind('\n', ini);
  ini = ini == std::string::npos ? 0 : ini + 1;
  std::string linha = saida.substr(ini, saida.find('\n', ini) - ini);
  auto doc = json::analisar(linha);
  if (!doc.ok()) return r;
  auto tools = json::ultimoExato(*json::ultimoExato(doc->raiz(), "result"), "tools");
  for (size_t i = 0; tools && i < tools->tamanho(); ++i) {
    json::Valor t = tools->elemento(i);
    std::string nome(json::ultimoExato(t, "name")->texto());
    r.nomes.push_back(nome);
    if (nome != kLogs && nome != kEventos) continue;
    auto a = json::ultimoExato(t, "annotations");
    if (!a) continue;
    auto ler = [&](std::string_view n) {
      auto v = json::ultimoExato(*a, n);
      return v && v->tipo() == json::Tipo::Booleano && v->booleano();
    };
    r.anotacoes[nome] = {ler("readOnlyHint"), ler("destructiveHint")};
  }
  return r;
}

TEST(Acompanhamento, FerramentasEmCadaModo) {
  const std::string kLinha = "acompanhar:   " + std::string(kLogs) + ", " + kEventos + "\n";
  struct Caso {
    std::vector<std::string> args;
    Ambiente extra;
    size_t tools;
    bool acompanha;
  } casos[] = {
      {{}, {}, 67, false},
      {{"--acompanhar"}, {}, 69, true},
      {{"--permitir-mutacao", "--acompanhar"}, {}, 113, true},
      {{"--permitir-mutacao", "--permitir-destrutiva", "--acompanhar"}, {}, 120, true},
      {{}, {{"KIVO_ACOMPANHAR", "1"}}, 69, true},
      {{"--permitir-mutacao"}, {{"KIVO_ACOMPANHAR", "true"}}, 113, true},
      {{"--permitir-mutacao", "--permitir-destrutiva"}, {{"KIVO_ACOMPANHAR", " 1 "}}, 120, true},
      {{"--permitir-mutacao"}, {{"KIVO_ACOMPANHAR", "0"}}, 111, false},
      {{"--permitir-mutacao", "--permitir-destrutiva"}, {{"KIVO_ACOMPANHAR", ""}}, 118, false},
      // The flag wins over the variable.
      {{"--acompanhar"}, {{"KIVO_ACOMPANHAR", "false"}}, 69, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.extra));
    teste::OpcoesDeProcesso o;
    o.ambiente = ambiente("http://127.0.0.1:9");
    for (const auto& [k, v] : c.extra) o.ambiente[k] = v;
    o.argumentos = {"--org", "org-demo"};
    o.argumentos.insert(o.argumentos.end(), c.args.begin(), c.args.end());
    o.entrada = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n"
                R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n";
    auto r = teste::executar(KIVO_BIN, o, 20s);
    ASSERT_EQ(r.status(), 0) << r.erros;
    Listagem l = listagem(r.saida);
    EXPECT_EQ(l.nomes.size(), c.tools);
    for (const char* nome : {kLogs, kEventos}) {
      bool tem = std::find(l.nomes.begin(), l.nomes.end(), nome) != l.nomes.end();
      EXPECT_EQ(tem, c.acompanha) << nome;
      if (!c.acompanha) continue;
      // Read-only in every mode, never destructive.
      EXPECT_EQ(l.anotacoes[nome], std::make_pair(true, false)) << nome;
    }
    if (c.acompanha) {
      EXPECT_THAT(r.erros, HasSubstr(kLinha));
    } else {
      EXPECT_THAT(r.erros, ::testing::Not(HasSubstr("acompanhar")));
    }
  }
}

TEST(Acompanhamento, VariavelComValorRuimImpedeOArranque) {
  for (const char* valor : {"talvez", "sim", "2"}) {
    SCOPED_TRACE(valor);
    teste::OpcoesDeProcesso o;
    o.ambiente = ambiente("http://127.0.0.1:9");
    o.ambiente["KIVO_ACOMPANHAR"] = valor;
    o.argumentos = {"--org", "org-demo"};
    o.entrada = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})" "\n";
    auto r = teste::executar(KIVO_BIN, o, 20s);
    EXPECT_EQ(r.status(), 1);
    EXPECT_EQ(r.saida, "");
    EXPECT_THAT(r.erros, HasSubstr("KIVO_ACOMPANHAR"));
    EXPECT_THAT(r.erros, HasSubstr(std::string("\"") + valor + "\""));
  }
}

// On the compact surface the watch tools are reached through kivo_executar,
// progress included.
TEST(Acompanhamento, SuperficieCompactaExecutaOAcompanhamento) {
  teste::ServidorDeEventos api;
  Sessao s(api.url(), {"--superficie", "compacta"});
  ASSERT_TRUE(s.pronta());
  s.chamar(1, "kivo_executar",
           R"({"nome":")" + std::string(kEventos) + R"(","argumentos":{"deploymentId":"d1","segundos":10}})",
           R"({"progressToken":"p-1"})");
  auto c = api.aceitar(10s);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->alvo(), "/api/v1/deployments/d1/events/stream");
  ASSERT_TRUE(c->abrirFluxo());
  ASSERT_TRUE(c->escrever("data: {\"status\":\"building\"}\n\n"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(c->escrever("data: {\"status\":\"live\"}\n\n"));
  std::vector<Mensagem> antes;
  auto r = s.resposta(1, 10s, &antes);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->isError) << r->texto;
  EXPECT_EQ(r->fim, "concluído");
  EXPECT_EQ(r->status, "live");
  EXPECT_THAT(r->linhas, ElementsAre("status: building", "status: live"));
  ASSERT_FALSE(antes.empty());
  EXPECT_EQ(antes[0].metodo, "notifications/progress");
  EXPECT_THAT(antes[0].linha, HasSubstr(R"("progressToken":"p-1")"));
}

// --- how a stream is read ---------------------------------------------------------

// Streams that end by themselves (the server closes after its bytes), each
// read by one watch: line ends of every kind, fields that are not data,
// events without their blank line, and the end event of each stream.
TEST(Acompanhamento, EnquadramentoDoFluxo) {
  struct Caso {
    std::string nome;
    const char* ferramenta;
    std::string corpo;
    std::optional<std::string> status;
    std::string fim;
    std::vector<std::string> linhas;
    std::optional<std::string> ultimo = std::nullopt;
  };
  const std::string live = "data: {\"status\":\"live\"}";
  static constexpr char kComNUL[] = "id: 7\ndata: a\n\nid: 8\0x\ndata: b\n\n";
  const Caso casos[] = {
      {"LF; nada depois do status final é lido", kEventos,
       "data: {\"status\":\"queued\"}\n\ndata: {\"status\":\"building\"}\n\n" + live + "\n\n" +
           "data: {\"status\":\"depois\"}\n\n",
       "live", "concluído", {"status: queued", "status: building", "status: live"}},
      {"só CR", kEventos, "data: {\"status\":\"queued\"}\r\rdata: {\"status\":\"building\"}\r\r" + live + "\r\r",
       "live", "concluído", {"status: queued", "status: building", "status: live"}},
      {"BOM, CRLF e LF misturados, data sem espaço", kEventos,
       "\xEF\xBB\xBF" "data: {\"status\":\"building\"}\r\n\r\ndata:{\"status\":\"failed\"}\n\r\n", "failed",
       "concluído", {"status: building", "status: failed"}},
      {"comentários, retry, campos desconhecidos e eventos sem data", kEventos,
       ": ping\n\nretry: 10\n\nfoo: bar\n\nevent: x\n\n:\n", std::nullopt, "fluxo encerrado", {}},
      {"linhas de data juntadas; data sem valor; texto que não é JSON", kLogs,
       "data: primeira\ndata: segunda\n\ndata\n\ndata: [1,2]\n\n", std::nullopt, "fluxo encerrado",
       {"primeira\nsegunda", "", "[1,2]"}},
      {"id guardado entre eventos; id com NUL ignorado", kLogs, std::string(kComNUL, sizeof kComNUL - 1), std::nullopt,
       "fluxo encerrado", {"a", "b"}, "7"},
      {"evento sem a linha em branco no fim é descartado", kEventos,
       "data: {\"status\":\"building\"}\n\n" + live, "building", "fluxo encerrado", {"status: building"}},
      {"event: end não encerra o fluxo de eventos", kEventos, "event: end\ndata: {\"message\":\"acabou\"}\n\n",
       std::nullopt, "fluxo encerrado", {"acabou"}},
      {"event: end encerra o do build", kLogs,
       "data: {\"message\":\"npm ci\"}\n\nevent: end\ndata: {\"message\":\"acabou\"}\n\ndata: depois\n\n", std::nullopt,
       "concluído", {"npm ci", "acabou"}},
      {"fim do build com status", kLogs, "event: end\ndata: {\"status\":\"succeeded\"}\n\n", "succeeded", "concluído",
       {"fim: succeeded"}},
      {"stderr marcado; status que não é texto ignorado", kLogs,
       "data: {\"message\":\"aviso\",\"stream\":\"stderr\"}\n\ndata: {\"status\":3,\"message\":\"m\"}\n\n",
       std::nullopt, "fluxo encerrado", {"[stderr] aviso", "m"}},
      {"status final sem distinção de caixa", kEventos, "data: {\"status\":\"LIVE\"}\n\n", "LIVE", "concluído",
       {"status: LIVE"}},
  };
  std::vector<std::string> respostas;
  for (const auto& c : casos) respostas.push_back(kCabecaDoFluxo + c.corpo);
  teste::ServidorCru api(respostas);
  Sessao s(api.url(), {}, {{"KIVO_CHAMADAS", "1"}});
  ASSERT_TRUE(s.pronta());
  int id = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    s.chamar(++id, c.ferramenta, R"({"deploymentId":"d1","segundos":10})");
    auto r = s.resposta(id, 15s);
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->isError) << r->texto;
    EXPECT_EQ(r->deploymentId, "d1");
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->fim, c.fim);
    EXPECT_EQ(r->linhas, c.linhas);
    EXPECT_EQ(r->anteriores, 0);
    EXPECT_EQ(r->ultimo, c.ultimo);
    EXPECT_EQ(r->erro, std::nullopt);
  }
  EXPECT_EQ(api.pedidos().size(), std::size(casos));
}

// A line of several MiB (a data line, a JSON message, a comment) is read
// through and kept as its first bytes; the watch goes on to its end.
TEST(Acompanhamento, LinhaDeVariosMiB) {
  const size_t kMiB = 1 << 20;
  const std::string dados(6 * kMiB, 'x');
  const std::string mensagem(5 * kMiB, 'y');
  std::string corpo = kCabecaDoFluxo + ": " + std::string(4 * kMiB, 'c') + "\n" + "data: " + dados + "\n\n" +
                      "data: {\"message\":\"" + mensagem + "\"}\n\n" + "event: end\ndata: {\"status\":\"failed\"}\n\n";
  teste::ServidorCru api({corpo});
  Sessao s(api.url());
  ASSERT_TRUE(s.pronta());
  const auto t0 = Relogio::now();
  s.chamar(1, kLogs, R"({"deploymentId":"d1"})");
  auto r = s.resposta(1, 20s);
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->isError) << r->texto;
  EXPECT_EQ(r->fim, "concluído");
  EXPECT_EQ(r->status, "failed");
  ASSERT_EQ(r->linhas.size(), 3u);
  EXPECT_LE(r->linhas[0].size(), 2048u + 3);
  EXPECT_EQ(r->linhas[0], std::string(2048, 'x') + "…");
  // The message's data was cut before its JSON closed: it stays text, cut.
  EXPECT_THAT(r->linhas[1], StartsWith("{\"message\":\"yyyy"));
  EXPECT_LE(r->linhas[1].size(), 2048u + 3);
  EXPECT_EQ(r->linhas[2], "fim: failed");
  long pico = teste::picoDeMemoriaMiB(s.processo().pid());
  std::printf("[medida] linha de 6 MiB: resultado em %lld ms, pico de memória %ld MiB\n", ms(Relogio::now() - t0),
              pico);
  EXPECT_LT(pico, 64);
}

// Bytes that are not UTF-8, in data, message and status, and a line cut
// inside a character: every line the program writes, progress included, is
// UTF-8 and JSON.
TEST(Acompanhamento, UTF8InvalidoViraJSONValido) {
  const std::string longa = std::string(2047, 'a') + "\xC3\xA9" + "fim";  // é across the cut
  const std::string latin1 = "a\xE7\xE3o ";                              // "ação" in ISO-8859-1
  std::string corpo = kCabecaDoFluxo;
  corpo += "data: \xFF\xFE cru \xC3\n\n";
  corpo += "data: {\"message\":\"m\xC3\x28 \xED\xA0\x80 \xF0\x9F\x98\"}\n\n";
  corpo += "data: {\"status\":\"bu\xE2\x82ilding\"}\n\n";
  corpo += "data: " + longa + "\n\n";
  corpo += "data: ";
  for (int i = 0; i < 600; ++i) corpo += latin1;
  corpo += "\n\n";
  corpo += "id: ev\xFF\n";
  corpo += "data: {\"status\":\"live\"}\n\n";
  teste::ServidorCru api({corpo});
  Sessao s(api.url());
  ASSERT_TRUE(s.pronta());
  s.chamar(1, kEventos, R"({"deploymentId":"d1"})", R"({"progressToken":"u"})");
  std::vector<Mensagem> antes;
  auto r = s.resposta(1, 15s, &antes);
  ASSERT_TRUE(r);
  EXPECT_TRUE(utf8Valido(r->linha)) << r->linha;
  ASSERT_FALSE(r->isError) << r->texto;
  EXPECT_TRUE(utf8Valido(r->texto));
  EXPECT_EQ(r->fim, "concluído");
  EXPECT_EQ(r->status, "live");
  ASSERT_EQ(r->linhas.size(), 6u);
  for (const auto& l : r->linhas) EXPECT_TRUE(utf8Valido(l)) << l;
  EXPECT_THAT(r->linhas[0], HasSubstr(" cru "));
  EXPECT_THAT(r->linhas[0], HasSubstr("\xEF\xBF\xBD"));  // U+FFFD
  EXPECT_EQ(r->linhas[3], std::string(2047, 'a') + "…");
  EXPECT_THAT(r->linhas[4], StartsWith("a\xEF\xBF\xBD"));
  ASSERT_TRUE(r->ultimo);
  EXPECT_TRUE(utf8Valido(*r->ultimo));
  for (const auto& m : antes) {
    EXPECT_TRUE(m.doc.has_value()) << m.linha;
    EXPECT_TRUE(utf8Valido(m.linha)) << m.linha;
  }
}

// --- how a watch ends ---------------------------------------------------------------

// A server that sends its headers and then nothing ends the watch at its
// time as "tempo esgotado"; one that never answers is an error naming the
// seconds; either way the connection is let go.
TEST(Acompanhamento, ServidorQueParaDeFalar) {
  struct Caso {
    std::string nome;
    std::string escrito;  // what the server sends, then nothing
    bool isError;
    std::string texto;    // the error's text
    std::optional<std::string> status;
    std::vector<std::string> linhas;
  } casos[] = {
      {"cabeçalhos e nada", "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n", false, "", std::nullopt, {}},
      {"um evento e nada",
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\nid: 3\ndata: {\"status\":\"building\"}\n\n", false,
       "", "building", {"status: building"}},
      {"metade dos cabeçalhos", "HTTP/1.1 200 OK\r\nContent-Type: text/", true,
       "a chamada não pôde ser feita: a API não começou o fluxo em 1 s", std::nullopt, {}},
      {"nada", "", true, "a chamada não pôde ser feita: a API não começou o fluxo em 1 s", std::nullopt, {}},
  };
  teste::ServidorDeEventos api;
  Sessao s(api.url());
  ASSERT_TRUE(s.pronta());
  int id = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto t0 = Relogio::now();
    s.chamar(++id, kEventos, R"({"deploymentId":"d1","segundos":1})");
    auto conexao = api.aceitar(5s);
    ASSERT_TRUE(conexao);
    ASSERT_TRUE(conexao->escrever(c.escrito));
    auto r = s.resposta(id, 10s);
    const auto passou = Relogio::now() - t0;
    ASSERT_TRUE(r);
    EXPECT_GE(ms(passou), 950);
    EXPECT_LE(ms(passou), 1600);
    std::printf("[medida] %s, segundos 1: resposta em %lld ms\n", c.nome.c_str(), ms(passou));
    EXPECT_EQ(r->isError, c.isError) << r->texto;
    if (c.isError) {
      EXPECT_EQ(r->texto, c.texto);
    } else {
      EXPECT_EQ(r->fim, "tempo esgotado");
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->linhas, c.linhas);
      EXPECT_EQ(r->erro, std::nullopt);
    }
    EXPECT_TRUE(conexao->fechadaPeloCliente(1s)) << "a conexão ficou aberta depois da resposta";
  }
}

// A stream without end: the watch keeps its last `linhas`, counts the rest,
// ends at its time, and the program's memory stays bounded.
TEST(Acompanhamento, FluxoSemFimGuardaAsUltimasLinhas) {
  teste::ServidorDeEventos api;
  Sessao s(api.url());
  ASSERT_TRUE(s.pronta());
  s.chamar(1, kLogs, R"({"deploymentId":"d1","segundos":2,"linhas":5})");
  auto c = api.aceitar(5s);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->abrirFluxo());
  std::atomic<uint64_t> escritas{0};
  std::thread escritor([&] {
    // Bounded: at most this many events, stopped by the client's close.
    const std::string enchimento(200, '.');
    for (uint64_t n = 1; n <= 20'000'000; ++n) {
      std::string e = "id: " + std::to_string(n) + "\ndata: {\"message\":\"linha " + std::to_string(n) + " " +
                      enchimento + "\"}\n\n";
      if (!c->escrever(e)) break;
      escritas.store(n);
    }
  });
  auto r = s.resposta(1, 10s);
  escritor.join();
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->isError) << r->texto;
  EXPECT_EQ(r->fim, "tempo esgotado");
  ASSERT_EQ(r->linhas.size(), 5u);
  // The kept lines are the last five read, in order; the ones before are counted.
  auto numero = [](const std::string& l) { return std::stoll(l.substr(sizeof "linha " - 1)); };
  const int64_t primeira = numero(r->linhas[0]);
  for (int64_t i = 0; i < 5; ++i) {
    EXPECT_THAT(r->linhas[static_cast<size_t>(i)], StartsWith("linha " + std::to_string(primeira + i) + " "));
  }
  const int64_t ultimo = primeira + 4;
  EXPECT_EQ(r->anteriores, primeira - 1);
  EXPECT_GT(ultimo, 1000);
  EXPECT_LE(static_cast<uint64_t>(ultimo), escritas.load());
  long pico = teste::picoDeMemoriaMiB(s.processo().pid());
  std::printf("[medida] fluxo sem fim por 2 s: %lld eventos lidos, %llu escritos, pico de memória %ld MiB\n",
              static_cast<long long>(ultimo), static_cast<unsigned long long>(escritas.load()), pico);
  EXPECT_LT(pico, 64);
}

// The connection closed inside an event: a body that ends at the close is a
// stream's end (the unfinished event dropped); a body cut short of its
// chunk or its length is an interruption, said as such.
TEST(Acompanhamento, ConexaoFechadaNoMeioDeUmEvento) {
  const std::string comeco = "data: {\"status\":\"building\"}\n\ndata: {\"status\":\"li";
  char tamanho[16];
  std::snprintf(tamanho, sizeof tamanho, "%zx", comeco.size() + 20);
  struct Caso {
    std::string nome, resposta, fim;
    bool comErro;
  } casos[] = {
      {"até o fechamento", kCabecaDoFluxo + comeco, "fluxo encerrado", false},
      {"pedaço cortado",
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n" +
           std::string(tamanho) + "\r\n" + comeco,
       "interrompido", true},
      {"comprimento não atingido",
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 1000\r\n\r\n" + comeco, "interrompido",
       true},
  };
  std::vector<std::string> respostas;
  for (const auto& c : casos) respostas.push_back(c.resposta);
  teste::ServidorCru api(respostas);
  Sessao s(api.url(), {}, {{"KIVO_CHAMADAS", "1"}});
  ASSERT_TRUE(s.pronta());
  int id = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    s.chamar(++id, kEventos, R"({"deploymentId":"d1","segundos":10})");
    auto r = s.resposta(id, 15s);
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->isError) << r->texto;
    EXPECT_EQ(r->fim, c.fim);
    EXPECT_EQ(r->status, "building");
    EXPECT_THAT(r->linhas, ElementsAre("status: building"));
    EXPECT_EQ(r->erro.has_value(), c.comErro) << r->erro.value_or("");
    if (r->erro) {
      EXPECT_THAT(*r->erro, ::testing::Not(HasSubstr("kvapp_")));
    }
  }
}

// ultimo_evento is the id of the last event the watch read whole: passed back
// as `desde`, the server resends what came after it, the event cut short
// included (as a browser's EventSource commits an id only when its event is
// dispatched).
TEST(Acompanhamento, UltimoEventoEODoUltimoEventoInteiro) {
  const std::string inteiro = "id: 1\ndata: {\"status\":\"building\"}\n\n";
  struct Caso {
    std::string nome, resto;
    bool fechar;
    std::string fim;
  } casos[] = {
      {"fechada no meio do evento 2", "id: 2\ndata: {\"status\":\"li", true, "fluxo encerrado"},
      {"fechada depois do id do evento 2", "id: 2\n", true, "fluxo encerrado"},
      {"tempo esgotado no meio do evento 2", "id: 2\ndata: {\"status\":\"li", false, "tempo esgotado"},
  };
  teste::ServidorDeEventos api;
  Sessao s(api.url());
  ASSERT_TRUE(s.pronta());
  int id = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    s.chamar(++id, kEventos, R"({"deploymentId":"d1","segundos":1})");
    auto conexao = api.aceitar(5s);
    ASSERT_TRUE(conexao);
    ASSERT_TRUE(conexao->abrirFluxo());
    ASSERT_TRUE(conexao->escrever(inteiro + c.resto));
    if (c.fechar) conexao->fechar();
    auto r = s.resposta(id, 10s);
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->isError) << r->texto;
    EXPECT_EQ(r->fim, c.fim);
    EXPECT_THAT(r->linhas, ElementsAre("status: building"));
    EXPECT_EQ(r->ultimo, "1");
  }
}

// A refusal of the stream (4xx, 5xx with a problem body) reads as the same
// refusal of any other tool, word for word: a problem document the API
// declares (application/json) by its code, title and detail; one of another
// type (application/problem+json, which the API does not send) as the
// status with the body quoted.
TEST(Acompanhamento, RecusaDaAPIExplicadaComoQualquerOutra) {
  struct Caso {
    int status;
    std::string tipo, codigo, titulo;
    std::string comeco;  // how the text starts
  } casos[] = {
      {400, "application/problem+json", "VALIDATION_FAILED", "Pedido inválido",
       "HTTP_400: A API respondeu 400\n{\"title\":\"Pedido inválido\""},
      {401, "application/problem+json", "UNAUTHENTICATED", "Credencial inválida", "HTTP_401: A API respondeu 401\n"},
      {403, "application/problem+json", "FORBIDDEN", "Sem permissão", "HTTP_403: A API respondeu 403\n"},
      {404, "application/problem+json", "NOT_FOUND", "Deploy não encontrado", "HTTP_404: A API respondeu 404\n"},
      {429, "application/problem+json", "RATE_LIMITED", "Devagar", "HTTP_429: A API respondeu 429\n"},
      {500, "application/problem+json", "INTERNAL", "Erro interno", "HTTP_500: A API respondeu 500\n"},
      {503, "application/problem+json", "UNAVAILABLE", "Fora do ar", "HTTP_503: A API respondeu 503\n"},
      {404, "application/json", "NOT_FOUND", "Deploy não encontrado",
       "NOT_FOUND: Deploy não encontrado\nO deploy d1 não pôde ser lido.\n\nrequisição: req-404"},
      {403, "application/json; charset=utf-8", "FORBIDDEN", "Sem permissão",
       "FORBIDDEN: Sem permissão\nO deploy d1 não pôde ser lido.\n\nrequisição: req-403"},
      {503, "application/json", "UNAVAILABLE", "Fora do ar", "UNAVAILABLE: Fora do ar\nO deploy d1 não pôde ser lido."},
  };
  teste::ServidorHTTP api;
  std::atomic<size_t> i{0};
  std::vector<std::string> aceitos;  // written by the server's thread while the program waits for it
  api.roteiro([&](const teste::Recebida& r) {
    const Caso& c = casos[i.load()];
    aceitos.push_back(r.cabecalho("Accept"));
    if (r.caminho.find("/stream") == std::string::npos) i.fetch_add(1);
    return teste::Resposta{.status = c.status,
                           .cabecalhos = {{"Content-Type", c.tipo}},
                           .corpo = R"({"title":")" + c.titulo + R"(","code":")" + c.codigo +
                                    R"(","detail":"O deploy d1 não pôde ser lido.","request_id":"req-)" +
                                    std::to_string(c.status) + R"("})"};
  });
  Sessao s(api.url(), {}, {{"KIVO_CHAMADAS", "1"}});
  ASSERT_TRUE(s.pronta());
  int id = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.tipo);
    s.chamar(++id, kLogs, R"({"deploymentId":"d1"})");
    auto fluxo = s.resposta(id, 15s);
    s.chamar(++id, "kivo_deployments_get", R"({"deploymentId":"d1"})");
    auto comum = s.resposta(id, 15s);
    ASSERT_TRUE(fluxo && comum);
    EXPECT_TRUE(fluxo->isError);
    EXPECT_TRUE(comum->isError);
    EXPECT_THAT(fluxo->texto, StartsWith(c.comeco));
    EXPECT_EQ(fluxo->texto, comum->texto);
  }
  ASSERT_EQ(aceitos.size(), 2 * std::size(casos));
  EXPECT_EQ(aceitos[0], "text/event-stream");
  EXPECT_EQ(aceitos[1], "application/json");
}

// --- what goes out -------------------------------------------------------------------

TEST(Acompanhamento, RequisicaoNoFioEDesdeComoLastEventID) {
  struct Caso {
    std::string argumentos;
    std::string alvo;
    std::optional<std::string> lastEventID;
  } casos[] = {
      {R"({"deploymentId":"d1","desde":"ev-41"})", "/api/v1/deployments/d1/build-logs/stream", "ev-41"},
      {R"({"deploymentId":"d1","desde":42})", "/api/v1/deployments/d1/build-logs/stream", "42"},
      {R"({"deploymentId":"d 1/x?y","desde":null})", "/api/v1/deployments/d%201%2Fx%3Fy/build-logs/stream",
       std::nullopt},
      {R"({"deploymentId":"d1"})", "/api/v1/deployments/d1/build-logs/stream", std::nullopt},
  };
  teste::ServidorDeEventos api;
  Sessao s(api.url());
  ASSERT_TRUE(s.pronta());
  int id = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.argumentos);
    s.chamar(++id, kLogs, c.argumentos);
    auto conexao = api.aceitar(5s);
    ASSERT_TRUE(conexao);
    EXPECT_THAT(conexao->cabeca(), StartsWith("GET " + c.alvo + " HTTP/1.1\r\n"));
    EXPECT_EQ(conexao->cabecalho("Last-Event-ID"), c.lastEventID);
    EXPECT_EQ(conexao->cabecalho("Accept"), "text/event-stream");
    EXPECT_EQ(conexao->cabecalho("Authorization"), "Bearer kvapp_token-de-teste");
    EXPECT_EQ(conexao->cabecalho("X-Kivo-Organization"), "org-demo");
    ASSERT_TRUE(conexao->abrirFluxo());
    ASSERT_TRUE(conexao->escrever("id: ev-43\nevent: end\ndata: {\"status\":\"succeeded\"}\n\n"));
    auto r = s.resposta(id, 10s);
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->isError) << r->texto;
    EXPECT_EQ(r->ultimo, "ev-43");
    EXPECT_EQ(r->fim, "concluído");
  }
}

TEST(Acompanhamento, ArgumentosRuinsRecusadosSemSairNada) {
  const std::string kNao = "a chamada não pôde ser feita: ";
  struct Caso {
    std::string argumentos, texto;
  } casos[] = {
      {R"({"deploymentId":"d1","segundos":0})",
       kNao + "o argumento \"segundos\" precisa ser um número inteiro de 1 a 600, e veio 0"},
      {R"({"deploymentId":"d1","segundos":601})",
       kNao + "o argumento \"segundos\" precisa ser um número inteiro de 1 a 600, e veio 601"},
      {R"({"deploymentId":"d1","segundos":1.5})",
       kNao + "o argumento \"segundos\" precisa ser um número inteiro de 1 a 600, e veio 1.5"},
      {R"({"deploymentId":"d1","segundos":"dez"})",
       kNao + "o argumento \"segundos\" precisa ser um número inteiro de 1 a 600, e veio \"dez\""},
      {R"({"deploymentId":"d1","segundos":true})",
       kNao + "o argumento \"segundos\" precisa ser um número inteiro de 1 a 600, e veio um booleano"},
      {R"({"deploymentId":"d1","segundos":1e2})",
       kNao + "o argumento \"segundos\" precisa ser um número inteiro de 1 a 600, e veio 1e2"},
      {R"({"deploymentId":"d1","linhas":-1})",
       kNao + "o argumento \"linhas\" precisa ser um número inteiro de 0 a 500, e veio -1"},
      {R"({"deploymentId":"d1","linhas":501})",
       kNao + "o argumento \"linhas\" precisa ser um número inteiro de 0 a 500, e veio 501"},
      {R"({"deploymentId":"d1","linhas":[5]})",
       kNao + "o argumento \"linhas\" precisa ser um número inteiro de 0 a 500, e veio um vetor"},
      {R"({"deploymentId":"d1","segundos":5,"organization":"outra","x":1})",
       kNao + "argumentos que esta ferramenta não aceita: organization, x.\nAceitos: deploymentId, desde, linhas, "
              "segundos"},
      {R"({})", kNao + "falta o argumento obrigatório \"deploymentId\""},
      {R"({"deploymentId":null})", kNao + "falta o argumento obrigatório \"deploymentId\""},
      {R"({"deploymentId":""})", kNao + "o argumento \"deploymentId\" precisa ser o id de um deploy"},
      {R"({"deploymentId":".."})", kNao + "o argumento \"deploymentId\" precisa ser o id de um deploy"},
      {R"({"deploymentId":7})", kNao + "o argumento \"deploymentId\" precisa ser o id de um deploy"},
      {R"({"deploymentId":"d1","desde":{"id":1}})", kNao + "o argumento \"desde\" precisa ser o id de um evento"},
      {R"({"deploymentId":"d1","desde":"a\r\nX-Outro: 1"})",
       kNao + "o argumento \"desde\" precisa ser o id de um evento"},
      {R"({"deploymentId":"d1","desde":")" + std::string(257, 'e') + "\"}",
       kNao + "o argumento \"desde\" precisa ser o id de um evento"},
  };
  teste::ServidorDeEventos api;
  Sessao s(api.url(), {}, {{"KIVO_CHAMADAS", "1"}});
  ASSERT_TRUE(s.pronta());
  int id = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.argumentos);
    for (const char* ferramenta : {kLogs, kEventos}) {
      s.chamar(++id, ferramenta, c.argumentos);
      auto r = s.resposta(id, 10s);
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->isError);
      EXPECT_EQ(r->texto, c.texto);
    }
  }
  // Arguments that are not an object at all.
  s.chamar(++id, kLogs, "[1]");
  auto r = s.resposta(id, 10s);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->isError) << r->linha;
  EXPECT_FALSE(api.alguemEspera(200ms));
  EXPECT_EQ(api.aceitas(), 0u);
}

// --- cancellation and progress ---------------------------------------------------

// notifications/cancelled for a running watch closes its connection at once
// and leaves it unanswered; the program goes on serving.
TEST(Acompanhamento, CancelamentoFechaAConexaoSemResposta) {
  teste::ServidorDeEventos api;
  Sessao s(api.url());
  ASSERT_TRUE(s.pronta());
  std::vector<long long> medidas;
  for (int rodada = 0; rodada < 5; ++rodada) {
    SCOPED_TRACE(rodada);
    const int id = 10 + rodada;
    s.chamar(id, rodada % 2 == 0 ? kEventos : kLogs, R"({"deploymentId":"d1","segundos":30})",
             R"({"progressToken":"c"})");
    auto c = api.aceitar(5s);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->abrirFluxo());
    ASSERT_TRUE(c->escrever("data: {\"status\":\"building\"}\n\n"));
    // The progress of that first event shows the watch is reading.
    auto progresso = s.linha(5s);
    ASSERT_TRUE(progresso);
    EXPECT_THAT(*progresso, HasSubstr("notifications/progress"));
    const auto t0 = Relogio::now();
    s.enviar(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(id) +
             R"(,"reason":"o usuário desistiu"}})" "\n");
    auto fechada = c->fechadaPeloCliente(2s);
    ASSERT_TRUE(fechada) << "a conexão seguiu aberta depois do cancelamento";
    medidas.push_back(std::chrono::duration_cast<std::chrono::microseconds>(*fechada - t0).count());
    // Each within a bound a loaded machine keeps; the median is held to the
    // 50 ms the watch promises, below.
    EXPECT_LT(ms(*fechada - t0), 250);
    // Nothing more for that id: the next line is the ping's answer, and
    // nothing follows it.
    s.enviar(R"({"jsonrpc":"2.0","id":"ping","method":"ping"})" "\n");
    auto l = s.linha(5s);
    ASSERT_TRUE(l);
    EXPECT_EQ(*l, R"({"jsonrpc":"2.0","id":"ping","result":{}})");
    auto resto = s.linha(300ms);
    EXPECT_FALSE(resto) << *resto;
  }
  std::sort(medidas.begin(), medidas.end());
  std::printf("[medida] cancelamento até a API ver a conexão fechada: mediana %.1f ms (de %.1f a %.1f ms, %zu rodadas)\n",
              medidas[medidas.size() / 2] / 1000.0, medidas.front() / 1000.0, medidas.back() / 1000.0,
              medidas.size());
  EXPECT_LT(medidas[medidas.size() / 2], 50'000);
  // Still serving: a watch after the cancelled ones ends as usual.
  s.chamar(99, kEventos, R"({"deploymentId":"d1","segundos":5})");
  auto c = api.aceitar(5s);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->abrirFluxo());
  ASSERT_TRUE(c->escrever("data: {\"status\":\"live\"}\n\n"));
  auto r = s.resposta(99, 10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fim, "concluído");
}

// With a progressToken, the watch's lines arrive as notifications/progress
// before its result, at most one per 250 ms; without one, none.
TEST(Acompanhamento, ProgressoSoComToken) {
  struct Caso {
    std::string meta;
    std::string token;  // as it comes back; empty: no progress expected
  } casos[] = {
      {R"({"progressToken":"tok-1"})", R"("tok-1")"},
      {R"({"progressToken":7})", "7"},
      {"", ""},
      {R"({"outro":1})", ""},
  };
  teste::ServidorDeEventos api;
  Sessao s(api.url());
  ASSERT_TRUE(s.pronta());
  int id = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.meta);
    s.chamar(++id, kLogs, R"({"deploymentId":"d1","segundos":20})", c.meta);
    auto conexao = api.aceitar(5s);
    ASSERT_TRUE(conexao);
    ASSERT_TRUE(conexao->abrirFluxo());
    // Four lines 400 ms apart, then a burst of 50, then the end.
    std::vector<std::string> enviadas;
    for (int i = 1; i <= 4; ++i) {
      enviadas.push_back("passo " + std::to_string(i));
      ASSERT_TRUE(conexao->escrever("data: {\"message\":\"" + enviadas.back() + "\"}\n\n"));
      std::this_thread::sleep_for(400ms);
    }
    std::string rajada;
    for (int i = 1; i <= 50; ++i) rajada += "data: {\"message\":\"rajada " + std::to_string(i) + "\"}\n\n";
    ASSERT_TRUE(conexao->escrever(rajada));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(conexao->escrever("event: end\ndata: {\"status\":\"succeeded\"}\n\n"));

    std::vector<Mensagem> antes;
    std::vector<Relogio::time_point> quando;
    std::optional<Acompanhado> r;
    const auto limite = Relogio::now() + 10s;
    while (!r && Relogio::now() < limite) {
      auto l = s.linha(std::chrono::duration_cast<milliseconds>(limite - Relogio::now()));
      if (!l) break;
      Mensagem m = mensagem(*l);
      if (m.id == std::to_string(id)) {
        r = acompanhado(*l);
      } else {
        antes.push_back(std::move(m));
      }
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fim, "concluído");
    if (c.token.empty()) {
      EXPECT_TRUE(antes.empty()) << antes.front().linha;
      continue;
    }
    // Each step was its own notification, as it arrived.
    ASSERT_GE(antes.size(), 4u);
    int64_t anterior = 0;
    for (size_t i = 0; i < antes.size(); ++i) {
      const Mensagem& m = antes[i];
      EXPECT_EQ(m.metodo, "notifications/progress") << m.linha;
      ASSERT_TRUE(m.doc);
      auto params = json::ultimoExato(m.doc->raiz(), "params");
      ASSERT_TRUE(params);
      EXPECT_EQ(json::ultimoExato(*params, "progressToken")->bruto(), c.token);
      int64_t progresso = std::stoll(std::string(json::ultimoExato(*params, "progress")->bruto()));
      EXPECT_GT(progresso, anterior);
      anterior = progresso;
      if (i < 4) {
        EXPECT_EQ(json::ultimoExato(*params, "message")->texto(), enviadas[i]);
      }
    }
    // The burst gave at most one more (its first), the rest waited for a
    // turn that never came before the end.
    EXPECT_LE(antes.size(), 5u);
  }
}

// A status held back by the 250 ms spacing goes out when its turn comes,
// not only when a later event happens to arrive: a deploy that turns
// "building" right after "queued" and then builds quietly for minutes is
// seen building.
TEST(Acompanhamento, ProgressoRetidoSaiNaSuaVez) {
  teste::ServidorDeEventos api;
  Sessao s(api.url());
  ASSERT_TRUE(s.pronta());
  s.chamar(1, kEventos, R"({"deploymentId":"d1","segundos":20})", R"({"progressToken":"r"})");
  auto c = api.aceitar(5s);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->abrirFluxo());
  ASSERT_TRUE(c->escrever("data: {\"status\":\"queued\"}\n\n"));
  auto primeira = s.linha(5s);
  ASSERT_TRUE(primeira);
  EXPECT_THAT(*primeira, HasSubstr(R"("message":"status: queued")"));
  ASSERT_TRUE(c->escrever("data: {\"status\":\"building\"}\n\n"));
  const auto escrito = Relogio::now();
  // Its turn comes 250 ms after the first; a second of quiet follows.
  auto segunda = s.linha(1000ms);
  ASSERT_TRUE(c->escrever("data: {\"status\":\"live\"}\n\n"));
  EXPECT_TRUE(segunda) << "\"status: building\" não saiu durante 1 s de fluxo parado";
  if (segunda) {
    EXPECT_THAT(*segunda, HasSubstr(R"("message":"status: building")"));
    EXPECT_LT(ms(Relogio::now() - escrito), 600);
  }
  std::vector<Mensagem> antes;
  auto r = s.resposta(1, 10s, &antes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fim, "concluído");
}

// A termination signal during a watch ends it as cancelled: its answer goes
// out, the API's connection is let go, and the program exits with 0.
TEST(Acompanhamento, SinalDeTerminoDuranteOAcompanhamento) {
  for (int sinal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sinal);
    teste::ServidorDeEventos api;
    Sessao s(api.url());
    ASSERT_TRUE(s.pronta());
    s.chamar(1, kLogs, R"({"deploymentId":"d1","segundos":60})");
    auto c = api.aceitar(5s);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->abrirFluxo());
    ASSERT_TRUE(c->escrever("id: 5\ndata: {\"message\":\"compilando\"}\n\n"));
    std::this_thread::sleep_for(200ms);
    const auto t0 = Relogio::now();
    s.processo().sinalizar(sinal);
    auto r = s.resposta(1, 5s);
    ASSERT_TRUE(r);
    EXPECT_LT(ms(Relogio::now() - t0), 2000);
    ASSERT_FALSE(r->isError) << r->texto;
    EXPECT_EQ(r->fim, "cancelado");
    EXPECT_THAT(r->linhas, ElementsAre("compilando"));
    EXPECT_EQ(r->ultimo, "5");
    EXPECT_TRUE(c->fechadaPeloCliente(1s));
    auto fim = s.processo().esperar(5s);
    ASSERT_TRUE(fim);
    EXPECT_EQ(fim->codigo, 0) << s.processo().erros();
  }
}

// How many of the last lines come back, the rest counted.
TEST(Acompanhamento, LinhasPedidas) {
  struct Caso {
    std::string argumentos;
    int eventos;
    size_t guardadas;
  } casos[] = {
      {R"({"deploymentId":"d1","linhas":0})", 10, 0},
      {R"({"deploymentId":"d1","linhas":1})", 10, 1},
      {R"({"deploymentId":"d1","linhas":"3"})", 10, 3},
      {R"({"deploymentId":"d1","linhas":null})", 60, 50},
      {R"({"deploymentId":"d1"})", 50, 50},
      {R"({"deploymentId":"d1","linhas":500})", 700, 500},
  };
  std::vector<std::string> respostas;
  for (const auto& c : casos) {
    std::string r = kCabecaDoFluxo;
    for (int i = 1; i <= c.eventos; ++i) r += "data: l" + std::to_string(i) + "\n\n";
    respostas.push_back(std::move(r));
  }
  teste::ServidorCru api(respostas);
  Sessao s(api.url(), {}, {{"KIVO_CHAMADAS", "1"}});
  ASSERT_TRUE(s.pronta());
  int id = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.argumentos);
    s.chamar(++id, kLogs, c.argumentos);
    auto r = s.resposta(id, 10s);
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->isError) << r->texto;
    EXPECT_EQ(r->fim, "fluxo encerrado");
    ASSERT_EQ(r->linhas.size(), c.guardadas);
    EXPECT_EQ(r->anteriores, static_cast<int64_t>(c.eventos - c.guardadas));
    for (size_t i = 0; i < c.guardadas; ++i) {
      EXPECT_EQ(r->linhas[i], "l" + std::to_string(c.eventos - c.guardadas + 1 + i));
    }
  }
}

// --- measurements -----------------------------------------------------------------

// From the terminal event leaving the fake API to the result line read on
// the program's standard output.
TEST(Acompanhamento, MedidaDoFimAoResultado) {
  teste::ServidorDeEventos api;
  Sessao s(api.url());
  ASSERT_TRUE(s.pronta());
  std::vector<long long> micros;
  for (int rodada = 0; rodada < 11; ++rodada) {
    const int id = rodada + 1;
    s.chamar(id, rodada % 2 == 0 ? kEventos : kLogs, R"({"deploymentId":"d1","segundos":20})");
    auto c = api.aceitar(5s);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->abrirFluxo());
    ASSERT_TRUE(c->escrever("data: {\"status\":\"queued\"}\n\ndata: {\"status\":\"building\"}\n\n"));
    std::this_thread::sleep_for(30ms);
    // Taken before the write: the answer may be out before the write returns.
    const auto t0 = Relogio::now();
    ASSERT_TRUE(c->escrever(rodada % 2 == 0 ? "data: {\"status\":\"live\"}\n\n"
                                            : "event: end\ndata: {\"status\":\"succeeded\"}\n\n"));
    auto l = s.linha(5s);
    const auto t1 = Relogio::now();
    ASSERT_TRUE(l);
    Acompanhado r = acompanhado(*l);
    ASSERT_EQ(r.fim, "concluído") << *l;
    micros.push_back(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count());
  }
  std::vector<long long> ordenadas = micros;
  std::sort(ordenadas.begin(), ordenadas.end());
  const double mediana = ordenadas[ordenadas.size() / 2] / 1000.0;
  std::printf("[medida] do evento final escrito pela API à linha do resultado: mediana %.2f ms, mínimo %.2f ms, "
              "máximo %.2f ms (%zu rodadas)\n",
              mediana, ordenadas.front() / 1000.0, ordenadas.back() / 1000.0, ordenadas.size());
  EXPECT_LT(mediana, 50.0);
}

// The program's peak memory following 100,000 lines with 50 and with 500
// kept.
TEST(Acompanhamento, MedidaDeMemoriaEmCemMilLinhas) {
  constexpr int kLinhas = 100'000;
  std::string corpo;
  corpo.reserve(kLinhas * 110);
  const std::string enchimento(60, '-');
  for (int i = 1; i <= kLinhas; ++i) {
    corpo += "id: " + std::to_string(i) + "\ndata: {\"message\":\"linha " + std::to_string(i) + " " + enchimento +
             "\",\"stream\":\"stdout\"}\n\n";
  }
  corpo += "event: end\ndata: {\"status\":\"succeeded\"}\n\n";
  for (int linhas : {50, 500}) {
    SCOPED_TRACE(linhas);
    teste::ServidorDeEventos api;
    Sessao s(api.url());
    ASSERT_TRUE(s.pronta());
    const long antes = teste::picoDeMemoriaMiB(s.processo().pid());
    const auto t0 = Relogio::now();
    s.chamar(1, kLogs, R"({"deploymentId":"d1","segundos":60,"linhas":)" + std::to_string(linhas) + "}");
    auto c = api.aceitar(5s);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->abrirFluxo());
    ASSERT_TRUE(c->escrever(corpo));
    auto r = s.resposta(1, 30s);
    const auto passou = Relogio::now() - t0;
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->isError) << r->texto;
    const long pico = teste::picoDeMemoriaMiB(s.processo().pid());
    EXPECT_EQ(r->fim, "concluído");
    ASSERT_EQ(r->linhas.size(), static_cast<size_t>(linhas));
    EXPECT_EQ(r->anteriores, kLinhas + 1 - linhas);
    EXPECT_EQ(r->linhas.back(), "fim: succeeded");
    EXPECT_THAT(r->linhas.front(), StartsWith("linha " + std::to_string(kLinhas + 2 - linhas) + " "));
    EXPECT_EQ(r->ultimo, std::to_string(kLinhas));
    std::printf("[medida] 100.000 linhas com linhas=%d: pico de memória (VmHWM) %ld MiB (%ld MiB antes da chamada), "
                "%.1f MiB de fluxo em %lld ms\n",
                linhas, pico, antes, corpo.size() / 1048576.0, ms(passou));
    EXPECT_LT(pico - antes, 16);
  }
}

}  // namespace
