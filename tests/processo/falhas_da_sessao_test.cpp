// Faults around the stored session, through the built kivo-mcp: a session
// folder that cannot be written, a full disk, the command-line tool replacing
// the file between calls or in a tight loop while the server renews, and an
// identity provider or brokered renewal that is down, slow or talks nonsense.
// Every scenario ends with the server still serving and exiting 0 at the end
// of its input, and with no token or session text anywhere it writes.
//
// The session file is plain here: PATH is an empty folder, so there is no
// secret-tool and no keychain.
#define CPPHTTPLIB_OPENSSL_SUPPORT  // the Debian library is built with TLS
#include <httplib.h>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comum/arquivos.h"
#include "comum/processo.h"
#include "comum/provedor_oidc.h"
#include "comum/segredos.h"
#include "comum/servidor_http.h"
#include "json/json.h"
#include "kivo/sessao.h"

namespace {

using namespace std::chrono_literals;
using kivo::Instante;
using kivo::Sessao;
using teste::Processo;
using teste::Recebida;
using teste::Resposta;
using teste::respostaJSON;
using teste::ServidorHTTP;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

// What a call whose token could not be had says, before the reason.
const std::string kSemCredencial = "a chamada não pôde ser feita: kivo: credencial indisponível: ";
const std::string kDescoberta = "/.well-known/openid-configuration";
const std::string kRenovarPelaAPI = "/auth/dispositivo/renovar";

bool noCI() {
  const char* v = std::getenv("CI");
  return v != nullptr && std::string(v) == "true";
}

// The session's text as the command-line tool writes it: two-space
// indentation and one line feed.
std::string emTexto(const Sessao& s) {
  auto compacto = kivo::sessaoEmJSON(s);
  EXPECT_TRUE(compacto.ok());
  if (!compacto.ok()) return {};
  auto indentado = json::indentar(*compacto, "  ");
  EXPECT_TRUE(indentado.ok());
  return indentado.ok() ? *indentado + "\n" : std::string();
}

// The stored session, if the file holds a whole usable one.
std::optional<Sessao> sessaoDoArquivo(const std::string& arquivo) {
  auto s = kivo::sessaoValida(teste::lerArquivo(arquivo));
  if (!s.ok()) return std::nullopt;
  return *s;
}

// Replaces the file as the command-line tool does: the new text written to
// ".novo" beside it, then renamed over it. False when a step failed (another
// writer may have taken the temporary file away).
bool substituirComoACLI(const std::string& arquivo, const std::string& texto) {
  const std::string novo = arquivo + ".novo";
  int fd = ::open(novo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size());
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(novo.c_str(), arquivo.c_str()) == 0;
}

// Fills the file system that holds `pasta` until a write fails for lack of
// room. False when it did not fill up.
bool encherDisco(const std::string& pasta) {
  const std::string enchimento = pasta + "/enchimento";
  int fd = ::open(enchimento.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string bloco(4096, 'x');
  int erro = 0;
  for (int i = 0; i < 100000 && erro == 0; ++i) {
    ssize_t n = ::write(fd, bloco.data(), bloco.size());
    if (n < 0) erro = errno;
  }
  // Also the last few bytes a page might still take.
  while (erro == ENOSPC && ::write(fd, "x", 1) == 1) {
  }
  ::close(fd);
  return erro == ENOSPC;
}

// N when `texto` is `prefixo` followed by the decimal N and nothing else.
std::optional<int> numeroApos(const std::string& texto, std::string_view prefixo) {
  if (texto.rfind(prefixo, 0) != 0 || texto.size() == prefixo.size() || texto.size() > prefixo.size() + 9) {
    return std::nullopt;
  }
  int n = 0;
  for (char c : texto.substr(prefixo.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// One tool call's answer.
struct Resultado {
  bool respondeu = false;
  bool erro = false;  // isError
  std::string texto;  // the text item
  std::string linha;  // the whole line
};

// The identity side of a session: an OpenID provider (discovery and the
// token endpoint) and the platform's brokered renewal, on one loopback server.
// Healthy, each renewal hands out the next "tok-renovado-N" (refresh token
// "ref-renovado-N", handle "ctx-N"). While `consertado` is false, `defeito`
// may answer instead.
struct Identidade {
  using Defeito = std::function<std::optional<Resposta>(const Recebida&, const std::string& url)>;

  Identidade() { srv.roteiro([this](const Recebida& r) { return atender(r, srv.url()); }); }

  // What the identity side answers to `r`, at address `url`.
  Resposta atender(const Recebida& r, const std::string& url) {
    if (!consertado.load() && defeito) {
      if (auto d = defeito(r, url)) return *d;
    }
    Resposta resp{.status = 404, .corpo = "nada aqui"};
    if (r.metodo == "GET" && r.caminho == kDescoberta) {
      resp = respostaJSON(200, R"({"issuer":")" + url + R"(","token_endpoint":")" + url + R"(/token"})");
    } else if (r.metodo == "POST" && (r.caminho == "/token" || r.caminho == kRenovarPelaAPI)) {
      std::string n = std::to_string(++renovacoes);
      resp = respostaJSON(200, R"({"access_token":"tok-renovado-)" + n + R"(","refresh_token":"ref-renovado-)" + n +
                                   R"(","expires_in":)" + std::to_string(validade) + R"(,"sessao":"ctx-)" + n +
                                   R"(","token_type":"Bearer"})");
    }
    resp.atraso = atraso;
    resp.gotejar = gotejar;
    resp.pedaco = 16;
    return resp;
  }

  std::string url() const { return srv.url(); }
  size_t pedidos(const std::string& caminho) const {
    size_t n = 0;
    for (const auto& r : srv.recebidas()) n += r.caminho == caminho;
    return n;
  }

  Defeito defeito;
  std::atomic<bool> consertado{false};
  std::atomic<int> renovacoes{0};
  int validade = 3600;  // expires_in of each renewal
  // A slow healthy side: each answer waits, then its body comes in pieces.
  std::chrono::milliseconds atraso{0}, gotejar{0};
  ServidorHTTP srv;      // last: stopped before the rest goes
};

// A server on a port chosen beforehand, for an identity side that was down
// (nothing listened there) and comes up. Answers through `atender`.
class ServidorNaPorta {
 public:
  ServidorNaPorta(int porta, std::function<Resposta(const Recebida&)> atender) {
    auto h = [atender, this](const httplib::Request& req, httplib::Response& res) {
      Recebida r;
      r.metodo = req.method;
      r.caminho = req.path;
      r.corpo = req.body;
      ++pedidos_;
      Resposta resp = atender(r);
      res.status = resp.status;
      std::string tipo = "text/plain";
      for (const auto& [n, v] : resp.cabecalhos) {
        if (n == "Content-Type") tipo = v;
      }
      res.set_content(resp.corpo, tipo);
    };
    srv_.Get(".*", h).Post(".*", h);
    if (!srv_.bind_to_port("127.0.0.1", porta)) return;
    laco_ = std::thread([this] { srv_.listen_after_bind(); });
    for (int i = 0; i < 5000 && !srv_.is_running(); ++i) std::this_thread::sleep_for(1ms);
  }
  ~ServidorNaPorta() {
    srv_.stop();
    if (laco_.joinable()) laco_.join();
  }
  bool rodando() const { return srv_.is_running(); }
  int pedidos() const { return pedidos_.load(); }

 private:
  httplib::Server srv_;
  std::thread laco_;
  std::atomic<int> pedidos_{0};
};

struct CasoDeFalha;

class FalhasDaSessao : public ::testing::Test {
 protected:
  void verificarFalha(const CasoDeFalha& c);

  void SetUp() override {
    ASSERT_FALSE(pasta_.caminho().empty());
    fs::create_directories(pasta_ / "vazio");
    fs::create_directories(pasta_ / "casa");
    fs::create_directories(cfg_);
    api_.roteiro([](const Recebida& r) {
      if (r.metodo == "GET" && r.caminho == "/api/v1/projects") {
        return respostaJSON(200, R"({"items":[{"id":"p1","nome":"Projeto Um"}]})");
      }
      return Resposta{.status = 404};
    });
  }

  void TearDown() override {
    for (auto it = montagens_.rbegin(); it != montagens_.rend(); ++it) {
      if (!comando({"umount", *it}).empty()) (void)comando({"umount", "-l", *it});
    }
  }

  // Runs a system command; empty text when it worked, otherwise why not.
  static std::string comando(std::vector<std::string> args) {
    auto programa = teste::programaNoPath(args[0]);
    if (!programa) return args[0] + " não está no PATH";
    teste::OpcoesDeProcesso o;
    o.argumentos.assign(args.begin() + 1, args.end());
    o.ambiente = teste::ambienteMinimo();
    auto e = teste::executar(*programa, o, 10s);
    if (e.termino && e.termino->saiu() && e.termino->codigo == 0) return {};
    return ::testing::PrintToString(args) + " falhou: " + e.erros;
  }

  // A small tmpfs of its own at the session folder; unmounted in TearDown.
  std::string montarTmpfs(const std::string& tamanho) {
    std::string porque = comando({"mount", "-t", "tmpfs", "-o", "size=" + tamanho + ",mode=0700", "tmpfs", cfg_});
    if (porque.empty()) montagens_.push_back(cfg_);
    return porque;
  }

  // A session that expired ten minutes ago, renewed at `emissor` or, when
  // brokered, through the platform at `baseAPI`.
  static Sessao vencida(const std::string& emissor, const std::string& baseAPI = "") {
    Sessao s;
    if (baseAPI.empty()) {
      s.Emissor = emissor;
    } else {
      s.Contexto = "ctx-0";
      s.BaseAPI = baseAPI;
    }
    s.ClientID = "kivo-cli";
    s.AccessToken = "tok-guardado-0";
    s.RefreshToken = "ref-guardado-0";
    s.ExpiraEm = Instante::agora().mais(-10min);
    s.Assinante = "ana@example.com";
    s.Nome = "Ana";
    return s;
  }

  // Writes the session file and remembers its tokens and text as secrets.
  std::string guardar(const Sessao& s) {
    std::string texto = emTexto(s);
    segredo(s);
    segredos_.push_back(texto);
    teste::escreverArquivo(arquivo_, texto);
    return texto;
  }
  void segredo(const Sessao& s) {
    segredos_.push_back(s.AccessToken);
    segredos_.push_back(s.RefreshToken);
  }
  // The tokens an identity side handed out, as secrets.
  void segredosDe(const Identidade& id) { segredosRenovados(id.renovacoes.load()); }
  void segredosRenovados(int n) {
    for (int i = 1; i <= n; ++i) {
      segredos_.push_back("tok-renovado-" + std::to_string(i));
      segredos_.push_back("ref-renovado-" + std::to_string(i));
    }
  }

  // kivo-mcp without KIVO_TOKEN, its session beside KIVO_CONFIG, handshake done.
  std::unique_ptr<Processo> iniciar() {
    teste::OpcoesDeProcesso o;
    o.ambiente = {{"PATH", (pasta_ / "vazio").string()},
                  {"HOME", (pasta_ / "casa").string()},
                  {"KIVO_CONFIG", cfg_ + "/config.json"},
                  {"KIVO_API_BASE_URL", api_.url()}};
    o.argumentos = {"--org", "org-1"};
    auto p = std::make_unique<Processo>(KIVO_BIN, o);
    EXPECT_TRUE(p->iniciado()) << p->falha();
    EXPECT_TRUE(p->esperarErro("organização:", 10s)) << p->erros();
    EXPECT_THAT(p->erros(), HasSubstr("credencial:   sessão em " + arquivo_ + "\n"));
    p->escrever(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n");
    auto linha = p->lerLinha(10s);
    EXPECT_TRUE(linha) << p->erros();
    if (linha) saida_ += *linha + "\n";
    return p;
  }

  // One call of a read-only tool, and its answer.
  Resultado chamar(Processo& p, int id, std::chrono::milliseconds prazo = 20s) {
    p.escrever(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":"kivo_projects_list","arguments":{}}})" "\n");
    Resultado r;
    auto linha = p.lerLinha(prazo);
    if (!linha) {
      ADD_FAILURE() << "sem resposta à chamada " << id << "; stderr: " << p.erros();
      return r;
    }
    saida_ += *linha + "\n";
    r.linha = *linha;
    auto doc = json::analisar(r.linha);
    if (!doc.ok()) {
      ADD_FAILURE() << "resposta que não é JSON: " << r.linha;
      return r;
    }
    auto raiz = json::Objeto::de(doc->raiz());
    const json::Valor* resultado = raiz.ok() ? raiz->membro("result") : nullptr;
    auto obj = resultado ? json::Objeto::de(*resultado) : base::Resultado<json::Objeto>(base::Erro::novo("-"));
    const json::Valor* conteudo = obj.ok() ? obj->membro("content") : nullptr;
    if (conteudo == nullptr || conteudo->tipo() != json::Tipo::Vetor || conteudo->tamanho() != 1) {
      ADD_FAILURE() << "resposta sem o resultado de uma tool: " << r.linha;
      return r;
    }
    auto item = json::Objeto::de(conteudo->elemento(0));
    EXPECT_TRUE(item.ok());
    if (item.ok()) {
      EXPECT_FALSE(item->texto("text", r.texto));
    }
    EXPECT_FALSE(obj->booleano("isError", r.erro));
    EXPECT_THAT(r.linha, HasSubstr(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)"));
    r.respondeu = true;
    return r;
  }

  // The bearer of the API's latest call, without "Bearer ".
  std::string ultimoBearer() const {
    std::string b = api_.ultima().cabecalho("Authorization");
    return b.rfind("Bearer ", 0) == 0 ? b.substr(7) : "<" + b + ">";
  }
  size_t chamadasAAPI() const { return api_.quantas(); }

  // The server still answers a ping; with its input closed it ends with 0;
  // nothing it wrote, and no file but the session, holds a secret.
  void encerrar(Processo& p, int id) {
    p.escrever(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" "\n");
    auto linha = p.lerLinha(10s);
    EXPECT_EQ(linha.value_or("<nada>"), R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})");
    if (linha) saida_ += *linha + "\n";
    p.fecharEntrada();
    auto fim = p.esperar(10s);
    ASSERT_TRUE(fim) << "kivo-mcp não terminou ao fim da entrada";
    EXPECT_TRUE(fim->saiu()) << "morto pelo sinal " << fim->sinal;
    EXPECT_EQ(fim->codigo, 0) << p.erros();
    EXPECT_EQ(p.saida(), "");
    // Only the banner on standard error.
    EXPECT_THAT(p.erros(), MatchesRegex("credencial:   [^\n]*\nAPI:          [^\n]*\norganização:  [^\n]*\n"));
    semSegredos(p);
  }

  void semSegredos(const Processo& p) {
    std::vector<std::string> segredos = segredos_;
    // What the file holds now is a session's plaintext as well.
    segredos.push_back(teste::lerArquivo(arquivo_));
    teste::semSegredos("stdout do kivo-mcp", saida_ + p.saida(), segredos);
    teste::semSegredos("stderr do kivo-mcp", p.erros(), segredos);
    teste::pastaSemSegredos(pasta_.caminho(), segredos, {arquivo_});
  }

  teste::PastaTemporaria pasta_{"kivo-falhas"};
  const std::string cfg_ = (pasta_ / "cfg").string();
  const std::string arquivo_ = cfg_ + "/sessao.json";
  ServidorHTTP api_;
  std::vector<std::string> montagens_;
  std::vector<std::string> segredos_;
  std::string saida_;  // the lines read from the server's standard output
};

// ---------------------------------------------------------------- writing fails

// A session folder that cannot be written (a read-only mount: as root, file
// modes would not stop the save): the renewed token serves the call, the file
// stays as it was, and the next call renews again from the stored session.
TEST_F(FalhasDaSessao, PastaSomenteLeituraRenovaACadaChamada) {
  Identidade id;
  if (auto porque = montarTmpfs("64k"); !porque.empty()) GTEST_SKIP() << "mount não é permitido aqui: " << porque;
  const std::string antes = guardar(vencida(id.url()));
  if (auto porque = comando({"mount", "-o", "remount,ro", cfg_}); !porque.empty()) {
    GTEST_SKIP() << "remount somente leitura não é permitido aqui: " << porque;
  }
  ASSERT_NE(::access(cfg_.c_str(), W_OK), 0) << "a pasta ainda aceita escrita";

  auto p = iniciar();
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE("chamada " + std::to_string(i));
    Resultado r = chamar(*p, 1 + i);
    EXPECT_FALSE(r.erro) << r.texto;
    EXPECT_THAT(r.texto, HasSubstr("Projeto Um"));
    EXPECT_EQ(ultimoBearer(), "tok-renovado-" + std::to_string(i));
    EXPECT_EQ(teste::lerArquivo(arquivo_), antes);
    // Each renewal starts again from the stored refresh token.
    ASSERT_EQ(id.pedidos("/token"), static_cast<size_t>(i));
    EXPECT_THAT(id.srv.ultima().corpo, HasSubstr("refresh_token=ref-guardado-0"));
  }
  EXPECT_FALSE(fs::exists(arquivo_ + ".novo"));
  segredosDe(id);
  encerrar(*p, 9);
}

// A full disk while the server renews: the call is served, the session file
// is never seen partial (a reader watches it throughout), and once there is
// room again the next renewal is saved whole.
TEST_F(FalhasDaSessao, DiscoCheioNaoEstragaASessao) {
  Identidade id;
  if (auto porque = montarTmpfs("8k"); !porque.empty()) GTEST_SKIP() << "mount não é permitido aqui: " << porque;
  const std::string antes = guardar(vencida(id.url()));
  ASSERT_TRUE(encherDisco(cfg_)) << "o tmpfs não encheu";

  // Whatever a reader sees is the old file or a whole usable session.
  std::atomic<bool> parar{false};
  std::atomic<int> leituras{0}, estranhas{0};
  std::string estranha;
  std::thread vigia([&] {
    while (!parar.load()) {
      std::string visto = teste::lerArquivo(arquivo_);
      ++leituras;
      if (visto != antes && !kivo::sessaoValida(visto).ok()) {
        if (estranhas++ == 0) estranha = visto;
      }
    }
  });

  auto p = iniciar();
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE("disco cheio, chamada " + std::to_string(i));
    Resultado r = chamar(*p, 1 + i);
    EXPECT_FALSE(r.erro) << r.texto;
    EXPECT_EQ(ultimoBearer(), "tok-renovado-" + std::to_string(i));
    EXPECT_EQ(teste::lerArquivo(arquivo_), antes);
  }
  // A write that found no room leaves no temporary file behind.
  std::set<std::string> nomes;
  for (const auto& e : fs::directory_iterator(cfg_)) nomes.insert(e.path().filename().string());
  EXPECT_EQ(nomes, (std::set<std::string>{"enchimento", "sessao.json"}));

  // Room again: the renewal is saved, no temporary file stays, and the next
  // call uses the saved session without renewing.
  fs::remove(cfg_ + "/enchimento");
  Resultado r = chamar(*p, 4);
  EXPECT_FALSE(r.erro) << r.texto;
  EXPECT_EQ(ultimoBearer(), "tok-renovado-3");
  auto salva = sessaoDoArquivo(arquivo_);
  ASSERT_TRUE(salva) << teste::lerArquivo(arquivo_);
  EXPECT_EQ(salva->AccessToken, "tok-renovado-3");
  EXPECT_EQ(salva->RefreshToken, "ref-renovado-3");
  EXPECT_EQ(salva->Assinante, "ana@example.com");
  EXPECT_FALSE(fs::exists(arquivo_ + ".novo"));
  r = chamar(*p, 5);
  EXPECT_FALSE(r.erro) << r.texto;
  EXPECT_EQ(ultimoBearer(), "tok-renovado-3");
  EXPECT_EQ(id.pedidos("/token"), 3u);

  parar = true;
  vigia.join();
  EXPECT_GT(leituras.load(), 0);
  EXPECT_EQ(estranhas.load(), 0) << "um leitor viu:\n" << estranha;
  segredosDe(id);
  encerrar(*p, 9);
}

// ---------------------------------------------------------------- other writers

// The command-line tool logs in again between two calls and replaces the
// file: the next call sends the new token, and a replaced session that has
// expired is renewed with the refresh token the tool stored.
TEST_F(FalhasDaSessao, SessaoTrocadaPelaCLIEntreChamadas) {
  Identidade id;
  Sessao primeira = vencida(id.url());
  primeira.AccessToken = "tok-cli-1";
  primeira.RefreshToken = "ref-cli-1";
  primeira.ExpiraEm = Instante::agora().mais(1h);
  guardar(primeira);

  auto p = iniciar();
  Resultado r = chamar(*p, 2);
  EXPECT_FALSE(r.erro) << r.texto;
  EXPECT_EQ(ultimoBearer(), "tok-cli-1");

  Sessao segunda = primeira;
  segunda.AccessToken = "tok-cli-2";
  segunda.RefreshToken = "ref-cli-2";
  segredo(segunda);
  segredos_.push_back(emTexto(segunda));
  ASSERT_TRUE(substituirComoACLI(arquivo_, emTexto(segunda)));
  r = chamar(*p, 3);
  EXPECT_FALSE(r.erro) << r.texto;
  EXPECT_EQ(ultimoBearer(), "tok-cli-2");
  EXPECT_EQ(id.srv.quantas(), 0u) << "nada venceu: o provedor não devia ser procurado";

  Sessao terceira = primeira;
  terceira.AccessToken = "tok-cli-3";
  terceira.RefreshToken = "ref-cli-3";
  terceira.ExpiraEm = Instante::agora().mais(30s);
  segredo(terceira);
  segredos_.push_back(emTexto(terceira));
  ASSERT_TRUE(substituirComoACLI(arquivo_, emTexto(terceira)));
  r = chamar(*p, 4);
  EXPECT_FALSE(r.erro) << r.texto;
  EXPECT_EQ(ultimoBearer(), "tok-renovado-1");
  ASSERT_EQ(id.pedidos("/token"), 1u);
  EXPECT_THAT(id.srv.ultima().corpo, HasSubstr("refresh_token=ref-cli-3"));
  auto salva = sessaoDoArquivo(arquivo_);
  ASSERT_TRUE(salva);
  EXPECT_EQ(salva->AccessToken, "tok-renovado-1");
  EXPECT_EQ(salva->RefreshToken, "ref-renovado-1");
  EXPECT_FALSE(fs::exists(arquivo_ + ".novo"));

  segredosDe(id);
  encerrar(*p, 9);
}

// Another process rewrites the session in a tight loop (".novo" written and
// renamed, as the command-line tool saves) while the server renews at every
// call: no call fails on a torn read, every bearer is one the provider handed
// out, every refresh token sent is one that was stored, and after the loop
// the file is whole and holds the last rename.
TEST_F(FalhasDaSessao, OutroEscritorEmLacoEnquantoORenovaCadaChamada) {
  Identidade id;
  id.validade = 30;  // inside the 60-second margin: every saved renewal is due again
  guardar(vencida(id.url()));

  std::atomic<bool> parar{false};
  std::atomic<int> escritas{0}, falhasDoEscritor{0};
  std::atomic<int> pedidosAntesDaUltima{0};
  // The writer's last text, and the last one its rename put in place (a
  // rename can find ".novo" taken away by the server's own save, and that
  // save may have carried the writer's text in place).
  std::string ultimaTentativa, ultimoTexto;
  std::thread escritor([&] {
    for (int k = 1; !parar.load(); ++k) {
      Sessao s = vencida(id.url());
      s.AccessToken = "tok-escrito-" + std::to_string(k);
      s.RefreshToken = "ref-escrito-" + std::to_string(k);
      // Texts of changing length, so that a mix of two would show.
      s.Nome = std::string(static_cast<size_t>(k % 7) * 40, 'n');
      std::string texto = emTexto(s);
      pedidosAntesDaUltima = id.renovacoes.load();
      ultimaTentativa = texto;
      if (substituirComoACLI(arquivo_, texto)) {
        ultimoTexto = texto;
        ++escritas;
      } else {
        ++falhasDoEscritor;
      }
    }
  });

  auto p = iniciar();
  const int kChamadas = 150;
  int falhas = 0;
  for (int i = 0; i < kChamadas; ++i) {
    Resultado r = chamar(*p, 2 + i);
    if (!r.respondeu) break;
    if (r.erro && falhas++ < 3) {
      ADD_FAILURE() << "chamada " << i << " falhou: " << r.texto << "\narquivo:\n" << teste::lerArquivo(arquivo_);
    }
  }
  parar = true;
  escritor.join();
  EXPECT_EQ(falhas, 0);
  EXPECT_GT(escritas.load(), kChamadas) << "o escritor mal escreveu";

  // Every renewal started from a refresh token that was really stored.
  const int renovacoes = id.renovacoes.load();
  EXPECT_EQ(renovacoes, kChamadas);
  const int tentativas = escritas.load() + falhasDoEscritor.load();
  int desconhecidos = 0, pedido = 0;
  for (const auto& r : id.srv.recebidas()) {
    if (r.caminho != "/token") continue;
    ++pedido;
    const size_t p = r.corpo.rfind("refresh_token=");
    const std::string refresh = p == std::string::npos ? r.corpo : r.corpo.substr(p + 14);
    auto escrito = numeroApos(refresh, "ref-escrito-");
    auto renovado = numeroApos(refresh, "ref-renovado-");
    bool conhecido = refresh == "ref-guardado-0" || (escrito && *escrito >= 1 && *escrito <= tentativas) ||
                     (renovado && *renovado >= 1 && *renovado < pedido);
    if (!conhecido && desconhecidos++ < 3) ADD_FAILURE() << "refresh token desconhecido: " << r.corpo;
  }
  // Every bearer the API saw is a token the provider handed out.
  std::set<std::string> vistos;
  for (const auto& r : api_.recebidas()) {
    std::string b = r.cabecalho("Authorization");
    vistos.insert(b);
    auto n = numeroApos(b, "Bearer tok-renovado-");
    if ((!n || *n < 1 || *n > renovacoes) && desconhecidos++ < 3) ADD_FAILURE() << "bearer desconhecido: " << b;
  }
  EXPECT_EQ(api_.quantas(), static_cast<size_t>(kChamadas));
  EXPECT_EQ(vistos.size(), static_cast<size_t>(kChamadas)) << "cada chamada renovou, cada uma com seu token";

  // The last rename won: the writer's last text, or a renewal the server saved
  // after it (one requested no earlier than that write).
  const std::string final = teste::lerArquivo(arquivo_);
  auto salva = kivo::sessaoValida(final);
  ASSERT_TRUE(salva.ok()) << "arquivo final:\n" << final;
  if (final != ultimoTexto && final != ultimaTentativa) {
    auto n = numeroApos(salva->AccessToken, "tok-renovado-");
    ASSERT_TRUE(n) << final;
    EXPECT_GE(*n, pedidosAntesDaUltima.load()) << "uma renovação velha por cima da última escrita";
  }
  EXPECT_FALSE(fs::exists(arquivo_ + ".novo"));

  for (int k = 1; k <= tentativas; ++k) {
    segredos_.push_back("tok-escrito-" + std::to_string(k));
    segredos_.push_back("ref-escrito-" + std::to_string(k));
  }
  segredos_.push_back(ultimoTexto);
  segredos_.push_back(ultimaTentativa);
  segredosDe(id);
  encerrar(*p, kChamadas + 9);
}

// ---------------------------------------------------------------- identity side

Resposta html(int status) {
  return Resposta{.status = status,
                  .cabecalhos = {{"Content-Type", "text/html"}},
                  .corpo = "<html><body><h1>Erro interno</h1></body></html>"};
}

// A defect on one path of the identity side (the others stay healthy).
Identidade::Defeito em(const std::string& caminho, std::function<Resposta(const std::string& url)> resposta) {
  return [caminho, resposta](const Recebida& r, const std::string& url) -> std::optional<Resposta> {
    if (r.caminho != caminho) return std::nullopt;
    return resposta(url);
  };
}

struct CasoDeFalha {
  const char* nome;
  bool intermediada;   // renewed through the platform, else at the provider
  bool foraDoAr;       // nothing listens at the identity address until it is fixed
  bool lento;          // answers after the call's 30-second deadline
  Identidade::Defeito defeito;
  // The failed call's text after kSemCredencial, given the identity address.
  std::function<std::string(const std::string& url)> motivo;
  size_t pedidosPorFalha;  // requests the identity side sees per failed call
};

std::function<std::string(const std::string&)> fixo(std::string texto) {
  return [texto](const std::string&) { return texto; };
}

std::vector<CasoDeFalha> casosDeFalha() {
  const std::string kDescobertaMalFeita = "kivo: a configuração do provedor não é o JSON esperado: ";
  const std::string kSemJSON = "kivo: a resposta da renovação não é o JSON esperado: ";
  auto lento = [](const std::string&) { return Resposta{.status = 200, .atraso = 40s}; };
  return {
      // At an OpenID provider.
      {"provedor fora do ar", false, true, false, nullptr,
       [](const std::string& url) {
         return "kivo: falar com o provedor de identidade: Get \"" + url + kDescoberta + "\": ";
       },
       0},
      {"provedor lento além do prazo da chamada", false, false, true, em(kDescoberta, lento),
       [](const std::string& url) {
         return "kivo: falar com o provedor de identidade: Get \"" + url + kDescoberta +
                "\": context deadline exceeded";
       },
       1},
      {"descoberta que não é JSON", false, false, false,
       em(kDescoberta, [](const std::string&) { return html(200); }),
       fixo(kDescobertaMalFeita + "json: caractere inesperado \"<\" no byte 0"), 1},
      {"descoberta 500 com HTML", false, false, false, em(kDescoberta, [](const std::string&) { return html(500); }),
       [](const std::string& url) { return "kivo: o provedor de identidade respondeu 500 em " + url + kDescoberta; },
       1},
      {"descoberta de outro emissor", false, false, false,
       em(kDescoberta,
          [](const std::string& url) {
            return respostaJSON(200, R"({"issuer":"https://outro.example","token_endpoint":")" + url + R"(/token"})");
          }),
       [](const std::string& url) {
         return "kivo: o provedor declara o emissor \"https://outro.example\", e pedimos \"" + url + "\"";
       },
       1},
      {"token sem access_token", false, false, false,
       em("/token",
          [](const std::string&) {
            return respostaJSON(200, R"({"refresh_token":"ref-meio","token_type":"Bearer","expires_in":3600})");
          }),
       fixo("kivo: o provedor renovou sem mandar access_token"), 2},
      {"token 500 com HTML", false, false, false, em("/token", [](const std::string&) { return html(500); }),
       fixo("kivo: o provedor respondeu 500 com um corpo que não é JSON"), 2},
      {"token 500 com JSON sem error", false, false, false,
       em("/token", [](const std::string&) { return respostaJSON(500, R"({"mensagem":"caiu"})"); }),
       fixo("kivo: o provedor respondeu 500"), 2},
      {"token recusado", false, false, false,
       em("/token",
          [](const std::string&) {
            return respostaJSON(400, R"({"error":"invalid_request","error_description":"faltou algo"})");
          }),
       fixo("kivo: o provedor recusou a renovação (invalid_request)"), 2},
      {"refresh token recusado pelo provedor", false, false, false,
       em("/token", [](const std::string&) { return respostaJSON(400, R"({"error":"invalid_grant"})"); }),
       fixo("kivo: a sessão não vale mais"), 2},
      // Through the platform.
      {"renovação intermediada fora do ar", true, true, false, nullptr,
       [](const std::string& url) { return "kivo: falar com o Kivo: Post \"" + url + kRenovarPelaAPI + "\": "; }, 0},
      {"renovação intermediada lenta além do prazo", true, false, true, em(kRenovarPelaAPI, lento),
       [](const std::string& url) {
         return "kivo: falar com o Kivo: Post \"" + url + kRenovarPelaAPI + "\": context deadline exceeded";
       },
       1},
      {"renovação intermediada recusada", true, false, false,
       em(kRenovarPelaAPI, [](const std::string&) { return respostaJSON(400, R"({"error":"invalid_grant"})"); }),
       fixo("kivo: a sessão não vale mais"), 1},
      {"renovação intermediada com tentativas demais", true, false, false,
       em(kRenovarPelaAPI,
          [](const std::string&) { return respostaJSON(429, R"({"error":"excesso_de_tentativas"})"); }),
       fixo("kivo: tentativas demais; espere um minuto"), 1},
      {"renovação intermediada 503 com HTML", true, false, false,
       em(kRenovarPelaAPI, [](const std::string&) { return html(503); }),
       fixo("kivo: entrada por e-mail indisponível nesta instalação"), 1},
      {"renovação intermediada 500 com HTML", true, false, false,
       em(kRenovarPelaAPI, [](const std::string&) { return html(500); }), fixo("kivo: a entrada respondeu 500"), 1},
      {"renovação intermediada 200 que não é JSON", true, false, false,
       em(kRenovarPelaAPI, [](const std::string&) { return html(200); }),
       fixo(kSemJSON + "json: caractere inesperado \"<\" no byte 0"), 1},
      {"renovação intermediada sem access_token", true, false, false,
       em(kRenovarPelaAPI,
          [](const std::string&) { return respostaJSON(200, R"({"refresh_token":"ref-meio","expires_in":3600})"); }),
       fixo("kivo: a renovação veio sem access_token"), 1},
  };
}

// One identity side that is down, slow past the call's deadline, refusing or
// answering nonsense: the call fails with the explanation of that failure,
// the stored session is untouched and the API is not called; the next call
// tries again; once the identity side is fixed a call renews and succeeds.
void FalhasDaSessao::verificarFalha(const CasoDeFalha& c) {
  SCOPED_TRACE(c.nome);
  segredos_.clear();
  saida_.clear();
  const size_t apiAntes = api_.quantas();

  Identidade id;
  id.defeito = c.defeito;
  const int porta = c.foraDoAr ? teste::portaFechada() : 0;
  const std::string url = c.foraDoAr ? "http://127.0.0.1:" + std::to_string(porta) : id.url();
  const std::string antes = guardar(c.intermediada ? vencida("", url + "/api/v1") : vencida(url));
  const std::string caminho = c.intermediada ? kRenovarPelaAPI : kDescoberta;

  auto p = iniciar();
  // Failing calls: the same explanation each time, the identity side asked
  // again each time, the session as it was, no API call made.
  const int falhas = c.lento ? 1 : 2;
  for (int i = 1; i <= falhas; ++i) {
    SCOPED_TRACE("chamada que falha " + std::to_string(i));
    auto inicio = std::chrono::steady_clock::now();
    Resultado r = chamar(*p, 1 + i, 45s);
    auto duracao = std::chrono::steady_clock::now() - inicio;
    EXPECT_TRUE(r.erro) << r.linha;
    const std::string esperado = kSemCredencial + c.motivo(url);
    if (c.foraDoAr) {
      // The rest is the refused connection, in libcurl's words.
      EXPECT_EQ(r.texto.substr(0, esperado.size()), esperado);
      EXPECT_THAT(r.texto.substr(std::min(r.texto.size(), esperado.size())),
                  MatchesRegex("Failed to connect to 127\\.0\\.0\\.1 port " + std::to_string(porta) +
                               " after [0-9]+ ms: (Couldn't connect to server|Connection refused)"));
    } else {
      EXPECT_EQ(r.texto, esperado);
      EXPECT_EQ(id.pedidos(caminho), static_cast<size_t>(i)) << "o lado da identidade não foi procurado de novo";
      EXPECT_EQ(id.srv.quantas(), i * c.pedidosPorFalha);
    }
    if (c.lento) {
      EXPECT_GE(duracao, 29s);
      EXPECT_LE(duracao, 35s);
    }
    EXPECT_EQ(r.texto.find('\n'), std::string::npos) << "uma linha só";
    EXPECT_EQ(teste::lerArquivo(arquivo_), antes);
    EXPECT_FALSE(fs::exists(arquivo_ + ".novo"));
    EXPECT_EQ(api_.quantas(), apiAntes) << "a chamada saiu sem credencial";
  }

  // Fixed: the next call renews, saves and succeeds.
  std::optional<ServidorNaPorta> levantado;
  if (c.foraDoAr) {
    levantado.emplace(porta, [&](const Recebida& r) { return id.atender(r, url); });
    ASSERT_TRUE(levantado->rodando()) << "a porta " << porta << " foi tomada no meio do teste";
  }
  id.consertado = true;
  Resultado r = chamar(*p, 9, 20s);
  EXPECT_FALSE(r.erro) << r.texto;
  EXPECT_EQ(ultimoBearer(), "tok-renovado-1");
  EXPECT_EQ(api_.quantas(), apiAntes + 1);
  if (levantado) {
    EXPECT_GE(levantado->pedidos(), 1);
  }
  auto salva = sessaoDoArquivo(arquivo_);
  ASSERT_TRUE(salva) << teste::lerArquivo(arquivo_);
  EXPECT_EQ(salva->AccessToken, "tok-renovado-1");
  EXPECT_EQ(salva->RefreshToken, "ref-renovado-1");
  EXPECT_EQ(salva->Contexto, c.intermediada ? "ctx-1" : "");
  EXPECT_FALSE(salva->Vencido(Instante::agora()));

  segredos_.push_back("ref-meio");
  segredosDe(id);
  encerrar(*p, 10);
  p.reset();
  fs::remove(arquivo_);
}

TEST_F(FalhasDaSessao, IdentidadeForaDoArRecusandoOuConfusa) {
  for (const CasoDeFalha& c : casosDeFalha()) {
    if (!c.lento) verificarFalha(c);
  }
}

// The call's deadline is 30 seconds, so these rows take that long each.
TEST_F(FalhasDaSessao, IdentidadeLentaAlemDoPrazoDaChamada) {
  if (!noCI()) GTEST_SKIP() << "cada caso espera o prazo de 30 s da chamada; só roda com CI=true";
  for (const CasoDeFalha& c : casosDeFalha()) {
    if (c.lento) verificarFalha(c);
  }
}

// An identity side that is slow but answers within the call's deadline is no
// failure: the call waits for it and succeeds.
TEST_F(FalhasDaSessao, IdentidadeLentaDentroDoPrazoNaoEFalha) {
  for (bool intermediada : {false, true}) {
    SCOPED_TRACE(intermediada ? "intermediada" : "no provedor");
    segredos_.clear();
    saida_.clear();
    Identidade id;
    id.atraso = 600ms;  // each of its answers
    id.gotejar = 50ms;  // between 16-byte pieces of the body
    guardar(intermediada ? vencida("", id.url() + "/api/v1/") : vencida(id.url()));
    auto p = iniciar();
    auto inicio = std::chrono::steady_clock::now();
    Resultado r = chamar(*p, 2, 40s);
    EXPECT_GE(std::chrono::steady_clock::now() - inicio, 600ms);
    EXPECT_FALSE(r.erro) << r.texto;
    EXPECT_EQ(ultimoBearer(), "tok-renovado-1");
    auto salva = sessaoDoArquivo(arquivo_);
    ASSERT_TRUE(salva);
    EXPECT_EQ(salva->AccessToken, "tok-renovado-1");
    segredosDe(id);
    encerrar(*p, 3);
    p.reset();
  }
}

// Eight calls sent together that all find the session expired: one renewal
// (the provider rotates refresh tokens, so a second one with the old token
// would lose the session), the renewed session saved, and every call made
// with the renewed token.
TEST_F(FalhasDaSessao, ChamadasAoMesmoTempoRenovamUmaVez) {
  Identidade id;
  id.atraso = 300ms;
  guardar(vencida(id.url()));
  auto p = iniciar();
  std::string lote;
  for (int i = 0; i < 8; ++i) {
    lote += R"({"jsonrpc":"2.0","id":)" + std::to_string(10 + i) +
            R"(,"method":"tools/call","params":{"name":"kivo_projects_list","arguments":{}}})" "\n";
  }
  p->escrever(lote);
  for (int i = 0; i < 8; ++i) {
    auto linha = p->lerLinha(20s);
    ASSERT_TRUE(linha) << p->erros();
    saida_ += *linha + "\n";
    EXPECT_THAT(*linha, Not(HasSubstr("isError"))) << *linha;
  }
  EXPECT_EQ(id.renovacoes.load(), 1);
  EXPECT_EQ(id.pedidos("/token"), 1u);
  ASSERT_EQ(chamadasAAPI(), 8u);
  for (const auto& r : api_.recebidas()) EXPECT_EQ(r.cabecalho("Authorization"), "Bearer tok-renovado-1");
  auto salva = sessaoDoArquivo(arquivo_);
  ASSERT_TRUE(salva);
  EXPECT_EQ(salva->AccessToken, "tok-renovado-1");
  EXPECT_EQ(salva->RefreshToken, "ref-renovado-1");
  segredosDe(id);
  encerrar(*p, 99);
}

}  // namespace
