// The Debian package built by cpack from this build: its name and control
// fields, what it lays down (the systemd unit checked by systemd-analyze),
// and the unpacked program itself, for its version and for an MCP session
// against the sandbox. lintian, when present, must find no error. Nothing is
// installed: the package is unpacked with dpkg-deb into a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "comum/arquivos.h"
#include "comum/processo.h"
#include "json/json.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The sandbox is started with this token and org and the program gets the same pair, so the
// session is accepted.
constexpr const char* kToken = "token-do-pacote";
constexpr const char* kOrg = "org-demo";

// The minimal environment plus HOME and TMPDIR from the test's own environment, each only when
// set.
std::map<std::string, std::string> ambiente() {
  auto a = teste::ambienteMinimo();
  for (const char* nome : {"HOME", "TMPDIR"}) {
    if (const char* v = std::getenv(nome)) a[nome] = v;
  }
  return a;
}

// extra adds or overrides variables on top of that environment; each run may take up to 120 s.
teste::Execucao rodar(const std::string& programa, std::vector<std::string> argumentos,
                      std::map<std::string, std::string> extra = {}) {
  teste::OpcoesDeProcesso o;
  o.argumentos = std::move(argumentos);
  o.ambiente = ambiente();
  for (auto& [k, v] : extra) o.ambiente[k] = v;
  return teste::executar(programa, o, 120s);
}

// True only for a process that finished, exited by itself rather than by a signal, and returned 0.
bool saiuBem(const teste::Execucao& r) { return r.termino && r.termino->saiu() && r.termino->codigo == 0; }


// The member `chave` of a JSON object; none when it or the object is missing.
std::optional<json::Valor> membro(std::optional<json::Valor> v, std::string_view chave) {
  // Taking and returning optionals lets lookups chain: membro(membro(x, "result"), "tools") is
  // empty when any level is missing or is not an object; the first matching key wins.
  if (!v || v->tipo() != json::Tipo::Objeto) return std::nullopt;
  for (size_t i = 0; i < v->tamanho(); ++i) {
    if (v->chave(i) == chave) return v->valor(i);
  }
  return std::nullopt;
}

// One package per test: cpack writes it and its staging tree into a fresh
// folder, so the build folder is left as it was.
class Pacote : public ::testing::Test {
 protected:
  void SetUp() override {
    // The build records an empty path for each tool it did not find; any one missing skips the
    // test.
    for (const char* p : {KIVO_PROGRAMA_DPKG, KIVO_PROGRAMA_DPKG_DEB, KIVO_PROGRAMA_DPKG_SHLIBDEPS}) {
      if (std::string(p).empty()) GTEST_SKIP() << "dpkg-dev não está instalado: sem como fazer o pacote";
    }
    auto v = rodar(KIVO_BIN, {"--version"});
    ASSERT_TRUE(saiuBem(v)) << v.erros;
    versao_ = v.saida;
    // A build without a version from git marks its --version with this text, and no package is
    // made for it.
    if (versao_.find("fora-do-git") != std::string::npos) GTEST_SKIP() << "compilação sem versão: não há pacote";

    // cpack reads this build's configuration but writes the package and its staging tree into the
    // test's temporary folder through -B.
    auto r = rodar(KIVO_CPACK, {"--config", std::string(KIVO_COMPILACAO) + "/CPackConfig.cmake", "-G", "DEB",
                                "-B", pasta_.caminho()});
    ASSERT_TRUE(saiuBem(r)) << r.saida << r.erros;
    for (const auto& e : std::filesystem::directory_iterator(pasta_.caminho())) {
      // Takes a .deb from that folder; if none appears, the assertion below shows cpack's output.
      if (e.path().extension() == ".deb") deb_ = e.path().string();
    }
    ASSERT_FALSE(deb_.empty()) << r.saida;
  }

  std::string campo(const std::string& nome) {
    // dpkg-deb -f prints one control field; trailing newlines are stripped, but the inner lines of
    // a multi-line field such as Description stay.
    auto r = rodar(KIVO_PROGRAMA_DPKG_DEB, {"-f", deb_, nome});
    EXPECT_TRUE(saiuBem(r)) << r.erros;
    std::string s = r.saida;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  std::string desempacotar() {
    std::string raiz = (pasta_ / "raiz").string();
    // Extracts only the data files into a raiz folder, without running any package script; each
    // call extracts again into the same folder.
    auto r = rodar(KIVO_PROGRAMA_DPKG_DEB, {"-x", deb_, raiz});
    EXPECT_TRUE(saiuBem(r)) << r.erros;
    return raiz;
  }

  teste::PastaTemporaria pasta_{"kivo-pacote"};
  std::string versao_, deb_;
};

TEST_F(Pacote, NomeECamposDeControle) {
  // "kivo-mcp 2026-12-17+df63d81 (...)": the Debian version writes the date
  // with dots (a native version may not hold a hyphen).
  std::string texto = versao_.substr(9, 18);
  // The slice skips the 9 characters of the program name and its space and takes the 18 that
  // follow, per the format above; each hyphen becomes a dot and every other character stays.
  std::string debian = texto;
  for (char& c : debian) {
    if (c == '-') c = '.';
  }
  auto arq = rodar(KIVO_PROGRAMA_DPKG, {"--print-architecture"});
  ASSERT_TRUE(saiuBem(arq));
  // Only the first line of dpkg's output, the architecture name.
  std::string arquitetura = arq.saida.substr(0, arq.saida.find('\n'));
  // Debian's file name pattern: package_version_architecture.deb.
  EXPECT_EQ(std::filesystem::path(deb_).filename().string(), "kivo-mcp_" + debian + "_" + arquitetura + ".deb");

  EXPECT_EQ(campo("Package"), "kivo-mcp");
  EXPECT_EQ(campo("Version"), debian);
  EXPECT_EQ(campo("Architecture"), arquitetura);
  // libcurl comes in through dlopen, so it must be named; OpenSSL's runtime
  // comes from the linked libcrypto.
  std::string depende = campo("Depends");
  EXPECT_THAT(depende, HasSubstr("libcurl4"));
  EXPECT_THAT(depende, HasSubstr("libssl3"));
  EXPECT_THAT(depende, HasSubstr("libc6"));
  EXPECT_EQ(campo("Recommends"), "libsecret-tools");
  std::string descricao = campo("Description");
  // The first line of Description is the synopsis; the long text must carry both the English and
  // the Portuguese wording.
  EXPECT_TRUE(descricao.starts_with("MCP server for the Kivo hosting platform\n")) << descricao;
  EXPECT_THAT(descricao, HasSubstr("Model Context Protocol server"));
  EXPECT_THAT(descricao, HasSubstr("servidor do Model Context Protocol"));
  EXPECT_FALSE(campo("Maintainer").empty());
}

TEST_F(Pacote, ConteudoSoOProgramaEASuaDocumentacao) {
  std::string raiz = desempacotar();
  std::set<std::string> arquivos;
  // Directories are left out, so the set is exactly the files shipped: one extra or missing file
  // fails the comparison.
  for (const auto& e : std::filesystem::recursive_directory_iterator(raiz)) {
    if (!e.is_directory()) arquivos.insert(std::filesystem::relative(e.path(), raiz).string());
  }
  EXPECT_EQ(arquivos, (std::set<std::string>{"usr/bin/kivo-mcp", "usr/share/man/man1/kivo-mcp.1.gz",
                                             "usr/lib/systemd/system/kivo-mcp.service",
                                             "usr/share/doc/kivo-mcp/README.md", "usr/share/doc/kivo-mcp/copyright",
                                             "usr/share/doc/kivo-mcp/changelog.gz",
                                             "usr/share/doc/kivo-mcp/examples/nginx/kivo-mcp.conf"}));
  for (auto [instalado, fonte] : {std::pair{"usr/share/doc/kivo-mcp/README.md", "README.md"},
                                  {"usr/lib/systemd/system/kivo-mcp.service", "doc/systemd/kivo-mcp.service"},
                                  {"usr/share/doc/kivo-mcp/examples/nginx/kivo-mcp.conf", "doc/nginx/kivo-mcp.conf"}}) {
    // The installed copies must match the files in the source tree byte for byte.
    EXPECT_EQ(teste::lerArquivo(raiz + "/" + instalado), teste::lerArquivo(std::string(KIVO_FONTE) + "/" + fonte))
        << instalado;
  }
  // The unit is laid down, not enabled: no maintainer script would enable or
  // start it.
  auto controle = rodar(KIVO_PROGRAMA_DPKG_DEB, {"--info", deb_});
  ASSERT_TRUE(saiuBem(controle)) << controle.erros;
  // --info lists the control members, so a script's name showing up there means the package ships
  // that script.
  for (const char* script : {"postinst", "prerm", "postrm", "preinst"}) {
    EXPECT_THAT(controle.saida, ::testing::Not(HasSubstr(script))) << "o pacote traz " << script;
  }

  // man renders the page without a warning.
  if (!std::string(KIVO_PROGRAMA_MAN).empty()) {
    // MANWIDTH fixes the layout width, and --warnings makes man report formatting problems on
    // stderr, which must stay empty.
    auto m = rodar(KIVO_PROGRAMA_MAN, {"--warnings", "-l", raiz + "/usr/share/man/man1/kivo-mcp.1.gz"}, {{"MANWIDTH", "80"}});
    EXPECT_TRUE(saiuBem(m)) << m.erros;
    EXPECT_EQ(m.erros, "");
    EXPECT_THAT(m.saida, HasSubstr("--permitir-destrutiva"));
  }
}

TEST_F(Pacote, ProgramaDesempacotadoDaVersaoESessaoContraOSandbox) {
  if (std::string(KIVO_SANDBOX_BIN).empty()) GTEST_SKIP() << "kivo-sandbox não foi construído";
  std::string programa = desempacotar() + "/usr/bin/kivo-mcp";
  auto v = rodar(programa, {"--version"});
  ASSERT_TRUE(saiuBem(v)) << v.erros;
  // The unpacked binary must report the same version as the one in the build folder.
  EXPECT_EQ(v.saida, versao_);

  std::string porta = (pasta_ / "porta").string();
  teste::OpcoesDeProcesso o;
  // Port 0 makes the sandbox choose a port and write its number to the file.
  o.argumentos = {"--porta", "0", "--token", kToken, "--org", kOrg, "--arquivo-de-porta", porta};
  o.ambiente = teste::ambienteMinimo();
  teste::Processo sandbox(KIVO_SANDBOX_BIN, o);
  ASSERT_TRUE(sandbox.iniciado()) << sandbox.falha();
  // The first line on the sandbox's output is taken as the sign it is listening, before the port
  // file is read.
  ASSERT_TRUE(sandbox.lerLinha(10000ms).has_value()) << sandbox.erros();
  std::string numero = teste::lerArquivo(porta);
  ASSERT_FALSE(numero.empty());

  teste::OpcoesDeProcesso k;
  k.ambiente = teste::ambienteMinimo();
  // HOME is the temporary folder, so whatever the program writes under it is removed with the
  // test.
  k.ambiente["HOME"] = pasta_.caminho();
  k.ambiente["KIVO_TOKEN"] = kToken;
  // The port file may end with a line break; only the text before it goes into the URL.
  k.ambiente["KIVO_API_BASE_URL"] = "http://127.0.0.1:" + numero.substr(0, numero.find_first_of("\r\n"));
  k.argumentos = {"--org", kOrg};
  k.entrada = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n"
              R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
              R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n"
              R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kivo_projects_list","arguments":{}}})" "\n";
  // Four messages go in: initialize, the initialized notification, tools/list and one tool call;
  // standard input ends after them.
  auto r = teste::executar(programa, k, 30s);
  sandbox.sinalizar(SIGTERM);
  ASSERT_TRUE(r.termino);
  EXPECT_EQ(r.termino->codigo, 0) << r.erros;

  std::vector<std::string> linhas;
  // Splits on newlines; a final piece without one is not counted.
  for (size_t i = 0, f; (f = r.saida.find('\n', i)) != std::string::npos; i = f + 1) linhas.push_back(r.saida.substr(i, f - i));
  // The notification has no id and gets no answer, so four messages in give three lines out.
  ASSERT_EQ(linhas.size(), 3u) << r.saida;
  auto init = json::analisar(linhas[0]);
  ASSERT_TRUE(init.ok());
  auto versao = membro(membro(membro(init->raiz(), "result"), "serverInfo"), "version");
  ASSERT_TRUE(versao) << linhas[0];
  // serverInfo.version must equal the same 18-character slice of --version that the control fields
  // use.
  EXPECT_EQ(versao->texto(), versao_.substr(9, 18));
  auto lista = json::analisar(linhas[1]);
  ASSERT_TRUE(lista.ok());
  auto ferramentas = membro(membro(lista->raiz(), "result"), "tools");
  ASSERT_TRUE(ferramentas) << linhas[1];
  // The tool count is fixed here, so adding or removing a tool means changing this number.
  EXPECT_EQ(ferramentas->tamanho(), 67u);
  auto chamada = json::analisar(linhas[2]);
  ASSERT_TRUE(chamada.ok());
  auto erro = membro(membro(chamada->raiz(), "result"), "isError");
  // isError absent or false both count as a successful call.
  EXPECT_TRUE(!erro || !erro->booleano()) << linhas[2];
  EXPECT_THAT(linhas[2], HasSubstr("prj-")) << "a listagem do sandbox";
}

// systemd reads the unit the package lays down without a warning, with the
// unpacked program in its ExecStart and the unpacked manual page for its
// Documentation; it drains longer than the program's 35 s before a SIGKILL.
TEST_F(Pacote, UnidadeSystemdLimpaParaSystemdAnalyze) {
  if (std::string(KIVO_PROGRAMA_SYSTEMD_ANALYZE).empty()) {
    GTEST_SKIP() << "systemd-analyze não está instalado (pacote systemd; scripts/instalar-dependencias)";
  }
  std::string raiz = desempacotar();
  std::string unidade = teste::lerArquivo(raiz + "/usr/lib/systemd/system/kivo-mcp.service");
  ASSERT_FALSE(unidade.empty());
  EXPECT_THAT(unidade, HasSubstr("\nExecStart=/usr/bin/kivo-mcp --http 127.0.0.1:8080"));
  auto prazo = unidade.find("\nTimeoutStopSec=");
  ASSERT_NE(prazo, std::string::npos);
  // 16 is the length of "\nTimeoutStopSec=", so stoi reads the number of seconds that follows it.
  EXPECT_GT(std::stoi(unidade.substr(prazo + 16)), 35) << "TimeoutStopSec precisa passar dos 35 s da drenagem";

  // Only the program's path changes, to the unpacked one.
  const std::string programa = "/usr/bin/kivo-mcp ";
  auto onde = unidade.find(programa);
  // Replaces the first occurrence without its trailing space, so the arguments after the path stay
  // as they were.
  unidade.replace(onde, programa.size() - 1, raiz + "/usr/bin/kivo-mcp");
  std::string copia = (pasta_ / "kivo-mcp.service").string();
  {
    std::ofstream f(copia, std::ios::binary);
    f << unidade;
  }
  // MANPATH points at the unpacked manual pages, so the unit's Documentation entry resolves
  // without the package installed.
  auto r = rodar(KIVO_PROGRAMA_SYSTEMD_ANALYZE, {"verify", copia}, {{"MANPATH", raiz + "/usr/share/man"}});
  ASSERT_TRUE(r.termino);
  // When systemd-analyze cannot start its manager in this environment the test is skipped rather
  // than failed.
  if (r.termino->codigo != 0 && r.erros.find("Failed to initialize manager") != std::string::npos) {
    GTEST_SKIP() << "systemd-analyze verify não roda aqui: " << r.erros;
  }
  EXPECT_EQ(r.termino->codigo, 0) << r.saida << r.erros;
  // Any warning would show on stderr, so both streams must be empty.
  EXPECT_EQ(r.erros, "");
  EXPECT_EQ(r.saida, "");
}

TEST_F(Pacote, LintianNaoAchaErro) {
  if (std::string(KIVO_PROGRAMA_LINTIAN).empty()) GTEST_SKIP() << "lintian não está instalado (scripts/instalar-dependencias)";
  // --no-tag-display-limit keeps lintian from hiding repeated tags, so every error line reaches
  // the check below.
  auto r = rodar(KIVO_PROGRAMA_LINTIAN, {"--no-tag-display-limit", deb_});
  ASSERT_TRUE(r.termino);
  EXPECT_EQ(r.termino->codigo, 0) << r.saida << r.erros;
  EXPECT_THAT(r.saida, ::testing::Not(HasSubstr("E: "))) << r.saida;
}

}  // namespace
