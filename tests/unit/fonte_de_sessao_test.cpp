// The stored-session token source over a real plain vault in a temporary
// folder and a scripted provider on loopback; the session file's location and
// the session credential of the program's entry.
#include "kivo/fonte_de_sessao.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comum/arquivos.h"
#include "comum/servidor_http.h"
#include "kivo/cofre_cifrado.h"
#include "kivo/dispositivo_kivo.h"
#include "kivo/sessao.h"
#include "cmd/configuracao_da_cli.h"
#include "cmd/sessao_da_cli.h"


namespace {

using namespace std::chrono_literals;
using kivo::Instante;
using kivo::Sessao;
using teste::PastaTemporaria;
using teste::Recebida;
using teste::Resposta;
using teste::respostaJSON;
using teste::ServidorHTTP;
namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class Ambiente {
 public:
  // Each variable's current value, or its absence as nullopt, is recorded before the new value is
  // applied, so the destructor can restore it. Names are map keys, so one variable can't be
  // recorded twice and lose its first old value.
  explicit Ambiente(const std::map<std::string, std::optional<std::string>>& valores) {
    for (const auto& [nome, valor] : valores) {
      const char* antigo = std::getenv(nome.c_str());
      antigos_[nome] = antigo ? std::optional<std::string>(antigo) : std::nullopt;
      aplicar(nome, valor);
    }
  }
  // Restores in the map's key order. A variable that was undefined before is unset again, not left
  // as an empty string.
  ~Ambiente() {
    for (const auto& [nome, valor] : antigos_) aplicar(nome, valor);
  }

 private:
  // Only nullopt unsets. An empty string still defines the variable as empty, which the path table
  // below uses to tell an empty XDG_CONFIG_HOME from an unset one.
  static void aplicar(const std::string& nome, const std::optional<std::string>& valor) {
    if (valor) {
      ::setenv(nome.c_str(), valor->c_str(), 1);
    } else {
      ::unsetenv(nome.c_str());
    }
  }
  // The values from before the constructor ran, keyed by name; nullopt means the variable was not
  // defined.
  std::map<std::string, std::optional<std::string>> antigos_;
};

// A provider at the server's address whose token endpoint answers from
// `token` (called with the number of the token request, from 1).
void provedor(ServidorHTTP& srv, std::function<Resposta(int)> token) {
  // Captured by value, so the discovery document names this server's own URL both as issuer and as
  // the base of the token endpoint.
  std::string emissor = srv.url();
  // The counter sits behind a shared_ptr, so every copy of the route lambda shares one count. It
  // is atomic, so token requests on different threads still get distinct numbers.
  auto contagem = std::make_shared<std::atomic<int>>(0);
  srv.roteiro([emissor, token, contagem](const Recebida& r) {
    if (r.caminho == "/.well-known/openid-configuration") {
      return respostaJSON(200, R"({"issuer":")" + emissor + R"(","token_endpoint":")" + emissor + R"(/token"})");
    }
    // Pre-increment makes the first token request number 1, so the first renewal yields "novo-1"
    // and "r-1".
    if (r.caminho == "/token") return token(++*contagem);
    return Resposta{.status = 404};
  });
}

// Request 2 gives access token "novo-2" and refresh token "r-2", valid for 3600 seconds, so a test
// can tell which token request produced a stored or returned token.
Resposta tokenNovo(int n) {
  return respostaJSON(200, R"({"access_token":"novo-)" + std::to_string(n) + R"(","refresh_token":"r-)" +
                               std::to_string(n) + R"(","expires_in":3600})");
}

// Counts only "/token" requests. Discovery requests also reach the server, so srv.quantas() would
// count them too.
size_t pedidosDeToken(const ServidorHTTP& srv) {
  size_t n = 0;
  for (const auto& r : srv.recebidas()) n += r.caminho == "/token";
  return n;
}

// With nullopt, ExpiraEm stays unset and the session has no expiry. A negative duration, such as
// -3600s, gives a session that expired an hour ago.
Sessao sessaoQueExpiraEm(const std::string& emissor, std::optional<std::chrono::seconds> daqui) {
  Sessao s;
  s.Emissor = emissor;
  s.ClientID = "kivo-cli";
  s.AccessToken = "guardado";
  s.RefreshToken = "r-0";
  if (daqui) s.ExpiraEm = Instante::agora().mais(*daqui);
  return s;
}

// Members initialize in declaration order: the folder, then the path inside it, then the vault
// over that path. Reordering them would read an uninitialized member.
struct Fixture : ::testing::Test {
  PastaTemporaria pasta{"kivo-fonte"};
  std::string arquivo = pasta / "sessao.json";
  std::shared_ptr<kivo::Cofre> cofre = kivo::NovoCofre(arquivo);
  ServidorHTTP srv;

  // Guardar returns an error value that tests false on success. An ASSERT in a void helper only
  // leaves the helper, so the test continues after a failure here.
  void guardar(const Sessao& s) { ASSERT_FALSE(cofre->Guardar(s)) << "could not prepare the session file"; }
  // A failed read is recorded and yields an empty Sessao, so later comparisons fail instead of
  // dereferencing a failed result.
  Sessao lida() {
    auto s = cofre->Ler();
    EXPECT_TRUE(s.ok()) << s.erro().mensagem();
    return s.ok() ? *s : Sessao{};
  }
};

using FonteDeSessao = Fixture;

TEST_F(FonteDeSessao, RenovaSoNoUltimoMinutoEGuardaARenovada) {
  provedor(srv, tokenNovo);
  kivo::TokenSource fonte = kivo::FonteDeSessao(cofre);

  // 61 seconds left: used as stored.
  guardar(sessaoQueExpiraEm(srv.url(), 61s));
  auto t = fonte(base::Contexto::fundo());
  ASSERT_TRUE(t.ok()) << t.erro().mensagem();
  EXPECT_EQ(*t, "guardado");
  // Zero requests of any kind: a session with 61 seconds left needs no provider discovery either.
  EXPECT_EQ(srv.quantas(), 0u);

  // 60 seconds left: renewed first, and the renewed session saved.
  guardar(sessaoQueExpiraEm(srv.url(), 60s));
  t = fonte(base::Contexto::fundo());
  ASSERT_TRUE(t.ok()) << t.erro().mensagem();
  EXPECT_EQ(*t, "novo-1");
  Sessao agora = lida();
  EXPECT_EQ(agora.AccessToken, "novo-1");
  EXPECT_EQ(agora.RefreshToken, "r-1");
  EXPECT_FALSE(agora.Vencido(Instante::agora()));

  // The next call finds the fresh session and does not renew.
  t = fonte(base::Contexto::fundo());
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "novo-1");
  // Two calls, one renewal: the second call read the renewed session, which has an hour left.
  EXPECT_EQ(pedidosDeToken(srv), 1u);
}

TEST_F(FonteDeSessao, SessaoVencidaHaMuitoTempoERenovada) {
  provedor(srv, tokenNovo);
  // Thirty days past expiry, the refresh token is still offered and the renewal succeeds.
  guardar(sessaoQueExpiraEm(srv.url(), -std::chrono::hours(24 * 30)));
  auto t = kivo::FonteDeSessao(cofre)(base::Contexto::fundo());
  ASSERT_TRUE(t.ok()) << t.erro().mensagem();
  EXPECT_EQ(*t, "novo-1");
  EXPECT_EQ(lida().AccessToken, "novo-1");
}

TEST_F(FonteDeSessao, SemExpiracaoNuncaRenova) {
  // The provider would refuse any renewal, so a token request would surface as an error. Three
  // successes and zero requests show that a session with no expiry is never renewed.
  provedor(srv, [](int) { return respostaJSON(400, R"({"error":"invalid_grant"})"); });
  guardar(sessaoQueExpiraEm(srv.url(), std::nullopt));
  kivo::TokenSource fonte = kivo::FonteDeSessao(cofre);
  for (int i = 0; i < 3; ++i) {
    auto t = fonte(base::Contexto::fundo());
    ASSERT_TRUE(t.ok()) << t.erro().mensagem();
    EXPECT_EQ(*t, "guardado");
  }
  EXPECT_EQ(srv.quantas(), 0u);
}

TEST_F(FonteDeSessao, GuardarQueFalhaEhIgnoradoEARenovacaoSeRepete) {
  provedor(srv, tokenNovo);
  Sessao velha = sessaoQueExpiraEm(srv.url(), 30s);
  guardar(velha);
  // The vault cannot save: the temporary file's name is taken by a folder
  // (this holds even for root, whom a read-only folder would not stop).
  ASSERT_TRUE(fs::create_directory(arquivo + ".novo"));
  // Non-root users also lose write permission on the folder. The directory at the temporary name
  // blocks saving either way.
  if (::geteuid() != 0) fs::permissions(pasta.caminho(), fs::perms::owner_read | fs::perms::owner_exec);

  kivo::TokenSource fonte = kivo::FonteDeSessao(cofre);
  for (int i = 1; i <= 2; ++i) {
    auto t = fonte(base::Contexto::fundo());
    ASSERT_TRUE(t.ok()) << t.erro().mensagem();
    EXPECT_EQ(*t, "novo-" + std::to_string(i)) << "each call gets the fresh token";
  }
  // Because the save fails, the stored session still has 30 seconds left. Each call therefore
  // renews again, and the counter gives "novo-1" and then "novo-2".
  EXPECT_EQ(pedidosDeToken(srv), 2u);
  EXPECT_EQ(lida(), velha);
}

TEST_F(FonteDeSessao, RenovacaoQueFalhaFalhaSoAquelaChamada) {
  // Only the first token request is refused. The second call renews successfully, and because the
  // counter has reached 2, its token is "novo-2".
  provedor(srv, [](int n) { return n == 1 ? respostaJSON(400, R"({"error":"invalid_grant"})") : tokenNovo(n); });
  Sessao velha = sessaoQueExpiraEm(srv.url(), 10s);
  guardar(velha);
  kivo::TokenSource fonte = kivo::FonteDeSessao(cofre);

  auto t = fonte(base::Contexto::fundo());
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.erro(), kivo::ErrSessaoInvalida);
  EXPECT_EQ(lida(), velha) << "nothing is saved after a failed renewal";

  t = fonte(base::Contexto::fundo());
  ASSERT_TRUE(t.ok()) << t.erro().mensagem();
  EXPECT_EQ(*t, "novo-2");
  EXPECT_EQ(lida().AccessToken, "novo-2");
}

TEST_F(FonteDeSessao, ARenovacaoCorreNoContextoDaChamada) {
  Resposta lenta = tokenNovo(1);
  lenta.atraso = 3s;
  provedor(srv, [lenta](int) { return lenta; });
  guardar(sessaoQueExpiraEm(srv.url(), 10s));
  auto inicio = std::chrono::steady_clock::now();
  // The token response is delayed 3 seconds against a 300 ms deadline. Finishing under 2 seconds
  // shows the renewal is abandoned at the deadline rather than waiting for the response.
  auto t = kivo::FonteDeSessao(cofre)(base::Contexto::fundo().comPrazo(300ms));
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(t.erro().e(base::ErrPrazoEstourado)) << t.erro().mensagem();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 2s);
}

TEST_F(FonteDeSessao, ArquivoApagadoDaNenhumaSessaoENadaMais) {
  provedor(srv, tokenNovo);
  guardar(sessaoQueExpiraEm(srv.url(), 3600s));
  kivo::TokenSource fonte = kivo::FonteDeSessao(cofre);
  ASSERT_TRUE(fonte(base::Contexto::fundo()).ok());

  // Removing the file after a successful call shows the source reads the vault again on each call
  // rather than keeping the session it read earlier.
  fs::remove(arquivo);
  auto t = fonte(base::Contexto::fundo());
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(t.erro().e(kivo::ErrNenhumaSessao)) << t.erro().mensagem();

  // A session written by the command-line tool meanwhile is used from the next call on.
  Sessao outra = sessaoQueExpiraEm(srv.url(), 3600s);
  outra.AccessToken = "de-um-novo-login";
  guardar(outra);
  t = fonte(base::Contexto::fundo());
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "de-um-novo-login");
  // Both sessions have an hour left, so none of these calls contacted the provider.
  EXPECT_EQ(srv.quantas(), 0u);
}

TEST_F(FonteDeSessao, ChamadasConcorrentesRenovamUmaVez) {
  // The 200 ms delay holds the first renewal open while the other threads call. The threads then
  // all get "novo-1" while only one token request is made.
  provedor(srv, [](int n) {
    Resposta r = tokenNovo(n);
    r.atraso = 200ms;
    return r;
  });
  guardar(sessaoQueExpiraEm(srv.url(), 5s));
  kivo::TokenSource fonte = kivo::FonteDeSessao(cofre);
  std::vector<std::string> tokens(4);
  std::vector<std::thread> fios;
  for (size_t i = 0; i < tokens.size(); ++i) {
    fios.emplace_back([&, i] {
      auto t = fonte(base::Contexto::fundo());
      tokens[i] = t.ok() ? *t : t.erro().mensagem();
    });
  }
  for (auto& f : fios) f.join();
  for (const auto& t : tokens) EXPECT_EQ(t, "novo-1");
  EXPECT_EQ(pedidosDeToken(srv), 1u);
}

// KIVO_CONFIG wins when it is non-blank after trimming, and "sessao.json" goes beside it in its
// cleaned folder. Otherwise a non-empty XDG_CONFIG_HOME is used, then HOME. An XDG value must be
// absolute as given: " /xdg" is not trimmed and counts as relative.
TEST(CaminhoDaSessao, Tabela) {
  using V = std::optional<std::string>;
  struct Caso {
    V config, xdg, home;
    std::string caminho;  // or the error's reason
    bool falha = false;
  } casos[] = {
      {"/etc/kivo/config.json", "/xdg", "/home/ana", "/etc/kivo/sessao.json"},
      {"  /a//b/./c/../config.json \n", std::nullopt, std::nullopt, "/a/b/sessao.json"},
      {"config.json", std::nullopt, std::nullopt, "sessao.json"},
      {"./config.json", std::nullopt, std::nullopt, "sessao.json"},
      {"conf/", std::nullopt, std::nullopt, "conf/sessao.json"},
      {"/config.json", std::nullopt, std::nullopt, "/sessao.json"},
      {"../cfg/config.json", std::nullopt, std::nullopt, "../cfg/sessao.json"},
      {"/../x/config.json", std::nullopt, std::nullopt, "/x/sessao.json"},
      {" \t ", "/xdg", "/home/ana", "/xdg/kivo/sessao.json"},
      {std::nullopt, "/xdg//conf/", "/home/ana", "/xdg/conf/kivo/sessao.json"},
      {std::nullopt, "", "/home/ana", "/home/ana/.config/kivo/sessao.json"},
      {std::nullopt, std::nullopt, "/home/ana/", "/home/ana/.config/kivo/sessao.json"},
      {std::nullopt, std::nullopt, "casa", "casa/.config/kivo/sessao.json"},
      {std::nullopt, "rel/conf", "/home/ana", "path in $XDG_CONFIG_HOME is relative", true},
      {std::nullopt, " /xdg", "/home/ana", "path in $XDG_CONFIG_HOME is relative", true},
      {std::nullopt, "", "", "neither $XDG_CONFIG_HOME nor $HOME are defined", true},
      {"", std::nullopt, std::nullopt, "neither $XDG_CONFIG_HOME nor $HOME are defined", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.config.value_or("<unset>") + " | " + c.xdg.value_or("<unset>") + " | " + c.home.value_or("<unset>"));
    // Sets or unsets all three variables for this case only; they are restored when the iteration
    // ends.
    Ambiente amb({{"KIVO_CONFIG", c.config}, {"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}});
    auto r = cmd::caminhoDaSessao();
    if (!c.falha) {
      ASSERT_TRUE(r.ok()) << r.erro().mensagem();
      EXPECT_EQ(*r, c.caminho);
    } else {
      ASSERT_FALSE(r.ok());
      // The outer error adds a fixed prefix to its cause, and the cause keeps the bare reason.
      EXPECT_EQ(r.erro().mensagem(), "não consegui descobrir o diretório de configuração: " + c.caminho);
      ASSERT_TRUE(r.erro().causa());
      EXPECT_EQ(r.erro().causa().mensagem(), c.caminho);
    }
  }
}

// The cleaning is lexical. It never touches the disk, an empty path becomes ".", ".." above the
// root is dropped, a relative path keeps its leading "..", and "..a" or "..." are ordinary names.
TEST(CaminhoDaSessao, LimpezaLexica) {
  const std::pair<std::string, std::string> casos[] = {
      {"", "."},          {".", "."},           {"/", "/"},           {"//", "/"},
      {"a/b/", "a/b"},    {"a//b", "a/b"},      {"./a/./b/.", "a/b"}, {"a/../b", "b"},
      {"a/..", "."},      {"../..", "../.."},   {"../a/../..", "../.."}, {"/..", "/"},
      {"/a/b/../../..", "/"}, {"a/b/c/../../d", "a/d"}, {"..a/b", "..a/b"}, {"/x/.../y", "/x/.../y"},
  };
  for (const auto& [entrada, limpo] : casos) EXPECT_EQ(cmd::limparCaminho(entrada), limpo) << entrada;
}

struct CredencialDeSessao : ::testing::Test {
  PastaTemporaria pasta{"kivo-fonte"};
  // PATH holds only this folder, so the only keychain tool found is one a test places here.
  PastaTemporaria programas{"kivo-fonte"};  // PATH: what keychain the system seems to have
  std::string arquivo = pasta / "sessao.json";
  ServidorHTTP srv;

  // By the table above, a config file in `pasta` puts the session at `arquivo`.
  Ambiente ambiente() {
    return Ambiente({{"KIVO_CONFIG", pasta / "config.json"}, {"PATH", programas.caminho()}});
  }
  void guardarPlano(const Sessao& s) { ASSERT_FALSE(kivo::NovoCofre(arquivo)->Guardar(s)); }
};

TEST_F(CredencialDeSessao, SemSessaoUtilizavelAMensagemDeQuatroLinhas) {
  const std::string kMensagem =
      "nenhuma credencial: não há sessão guardada e KIVO_TOKEN não está definida.\n"
      "Para um agente, crie uma credencial de aplicação no console (Membros →\n"
      "Credenciais) e defina KIVO_TOKEN com ela. Para uso pessoal, rode\n"
      "`kivo auth login`.";
  // Pins the exact bytes, including the multibyte characters, so any change to the wording shows.
  ASSERT_EQ(kMensagem.size(), 238u);
  Ambiente amb = ambiente();

  Sessao semAcesso = sessaoQueExpiraEm(srv.url(), 3600s);
  semAcesso.AccessToken.clear();
  std::vector<std::function<void()>> preparos = {
      [] {},                                                               // no file
      [&] { std::ofstream(arquivo) << "isto não é JSON"; },                // unreadable
      [&] { std::ofstream(arquivo) << R"({"client_id":"c","access_token":"a"})"; },  // not Valida
      [&] { guardarPlano(semAcesso); },
      [&] { fs::create_directory(arquivo); },                              // a folder in its place
  };
  for (size_t i = 0; i < preparos.size(); ++i) {
    SCOPED_TRACE(i);
    // Clears the previous case's leftovers, which may be a folder as well as a file.
    fs::remove_all(arquivo);
    preparos[i]();
    auto c = cmd::credencialDeSessao();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.erro().mensagem(), kMensagem);
    // Each of these states, from a missing file to a folder in its place, gives the same message
    // with no cause attached.
    EXPECT_FALSE(c.erro().causa()) << "the cause is not kept";
  }
}

TEST_F(CredencialDeSessao, CofrePlanoSemChaveiroESessaoVencidaRenovadaNaPrimeiraChamada) {
  provedor(srv, tokenNovo);
  Ambiente amb = ambiente();
  guardarPlano(sessaoQueExpiraEm(srv.url(), -3600s));

  auto c = cmd::credencialDeSessao();
  ASSERT_TRUE(c.ok()) << c.erro().mensagem();
  EXPECT_EQ(c->descricao, "sessão em " + arquivo);
  // Building the credential neither reads the provider nor renews. The expired session is renewed
  // only when the token source is first called.
  EXPECT_EQ(srv.quantas(), 0u) << "start-up does not renew";

  auto t = c->fonte(base::Contexto::fundo());
  ASSERT_TRUE(t.ok()) << t.erro().mensagem();
  EXPECT_EQ(*t, "novo-1");
  // The renewed session goes back into the plain file, since no keychain tool is on PATH.
  EXPECT_EQ(kivo::NovoCofre(arquivo)->Ler()->AccessToken, "novo-1");
}

TEST_F(CredencialDeSessao, ComChaveiroOCofreCifrado) {
  // A secret-tool that never finds nor stores anything: a keychain exists,
  // but holds no key, so the plain file stays readable and is not migrated.
  std::string falso = programas / "secret-tool";
  std::ofstream(falso) << "#!/bin/sh\nexit 1\n";
  // The script must be executable to be found as a keychain tool.
  fs::permissions(falso, fs::perms::owner_all);
  Ambiente amb = ambiente();
  Sessao s = sessaoQueExpiraEm(srv.url(), 3600s);
  guardarPlano(s);

  auto chaveiro = kivo::ChaveiroPadrao();
  ASSERT_TRUE(chaveiro) << "the fake secret-tool should count as a keychain";
  // With a keychain, the description names the encrypted vault's location rather than the plain
  // file. Yet the token still comes from the plain file, because the keychain holds no key.
  std::string onde = kivo::NovoCofreCifrado(arquivo, chaveiro)->Onde();

  auto c = cmd::credencialDeSessao();
  ASSERT_TRUE(c.ok()) << c.erro().mensagem();
  EXPECT_EQ(c->descricao, "sessão em " + onde);
  EXPECT_NE(onde, arquivo);
  auto t = c->fonte(base::Contexto::fundo());
  ASSERT_TRUE(t.ok()) << t.erro().mensagem();
  EXPECT_EQ(*t, "guardado");
}

}  // namespace
