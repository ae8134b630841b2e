// The built kivo-mcp driven as a whole process: its command line, the order of
// its start-up failures, the banner, the handshake of each mode, signals, and
// what it does with its standard streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "comum/arquivos.h"
#include "comum/processo.h"
#include "comum/servidor_http.h"

namespace {

using namespace std::chrono_literals;
using teste::Execucao;
using teste::OpcoesDeProcesso;
using teste::PastaTemporaria;
using teste::Processo;
using ::testing::HasSubstr;
using ::testing::Not;
using Ambiente = std::map<std::string, std::string>;

const std::string kSemCredencial =
    "nenhuma credencial: não há sessão guardada e KIVO_TOKEN não está definida.\n"
    "Para um agente, crie uma credencial de aplicação no console (Membros →\n"
    "Credenciais) e defina KIVO_TOKEN com ela. Para uso pessoal, rode\n"
    "`kivo auth login`.";
const std::string kSemOrganizacao =
    "nenhuma organização em escopo.\n"
    "Rode `kivo orgs use <id>` para escolher a sua, ou passe --org.\n"
    "Sem escopo de tenant toda ferramenta dependeria de o servidor adivinhar qual.";
const std::string kDestrutivaSemMutacao = "--permitir-destrutiva exige --permitir-mutacao";
const std::string kInicializar =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"t","version":"0"}}})"
    "\n";

// Each test starts from an empty home folder, so the developer's own files
// never leak in, and nothing but PATH and HOME from outside.
class Cli : public ::testing::Test {
 protected:
  Ambiente ambiente(std::initializer_list<std::pair<const std::string, std::string>> extra = {}) {
    Ambiente a = teste::ambienteMinimo();
    a["HOME"] = casa_.caminho();
    for (const auto& [k, v] : extra) a[k] = v;
    return a;
  }
  // Runs to the end with `entrada` on standard input (closed after it).
  Execucao rodar(std::vector<std::string> args, Ambiente amb, std::string entrada = "") {
    return teste::rodarAteOFim(KIVO_BIN, std::move(args), std::move(amb), std::move(entrada));
  }
  static int status(const Execucao& e) { return e.status(); }
  PastaTemporaria casa_{"kivo-cli"};
};

std::string banner(const std::string& credencial, const std::string& api, const std::string& org) {
  return "credencial:   " + credencial + "\nAPI:          " + api + "\norganização:  " + org + "\n";
}

// Every line a JSON-RPC message, and nothing else on standard output.
void soProtocolo(const std::string& saida) {
  EXPECT_TRUE(saida.empty() || saida.back() == '\n') << saida;
  size_t inicio = 0;
  while (inicio < saida.size()) {
    size_t fim = saida.find('\n', inicio);
    std::string linha = saida.substr(inicio, fim - inicio);
    EXPECT_EQ(linha.rfind(R"({"jsonrpc":"2.0",)", 0), 0u) << "linha estranha em stdout: " << linha;
    EXPECT_EQ(linha.back(), '}') << linha;
    inicio = fim + 1;
  }
}

// --- the version line --------------------------------------------------------

TEST_F(Cli, VersaoSemCredencialNemOrganizacao) {
  const std::regex forma(
      R"(kivo-mcp (\d{4}-\d{2}-\d{2})\+([0-9a-f]{7}) \(([0-9a-f]{40})\)\n)");
  const std::regex foraDoGit(R"(kivo-mcp fora-do-git \(desconhecida\)\n)");
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--version"},
           {"-version"},
           {"--version=true"},
           {"-version=1"},
           {"--permitir-destrutiva", "--version"},
           {"--version", "--permitir-destrutiva"},
           {"--org", "", "--version=T"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Execucao e = rodar(args, ambiente());
    EXPECT_EQ(status(e), 0);
    EXPECT_EQ(e.erros, "");
    std::smatch m;
    if (std::regex_match(e.saida, m, forma)) {
      EXPECT_EQ(m[2].str(), m[3].str().substr(0, 7)) << "a versão leva o começo da revisão";
    } else {
      EXPECT_TRUE(std::regex_match(e.saida, foraDoGit)) << e.saida;
    }
  }
}

// --- the command line ----------------------------------------------------------

// Outcomes of parsing. Without KIVO_TOKEN a command line that parses fine ends
// at the credential (status 1), which shows that parsing let it through.
TEST_F(Cli, FormasDaLinhaDeComando) {
  struct Caso {
    std::vector<std::string> args;
    int status;
    std::string problema;  // in standard error, before the listing (status 2)
  };
  const Caso casos[] = {
      {{"-h"}, 0, ""},
      {{"-help"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"--permitir-mutacao", "-h"}, 0, ""},
      {{"--nada"}, 2, "flag não definida: -nada"},
      {{"-nada=1"}, 2, "flag não definida: -nada"},
      {{"--version=talvez"}, 2, "valor booleano inválido \"talvez\" para -version"},
      {{"--permitir-mutacao="}, 2, "valor booleano inválido \"\" para -permitir-mutacao"},
      {{"--org"}, 2, "a flag -org precisa de um valor"},
      {{"---org", "x"}, 2, "sintaxe de flag inválida: ---org"},
      {{"-=x"}, 2, "sintaxe de flag inválida: -=x"},
      {{"serve", "--nada"}, 1, ""},
      {{"--", "--nada"}, 1, ""},
      {{"-", "--nada"}, 1, ""},
      // Forms that would silently mean something else: a boolean flag with a
      // separate value (parsing would stop there, the flag meaning true), and
      // an organization that is really the next flag.
      {{"--permitir-mutacao", "false"}, 2,
       "valor separado \"false\" depois da flag booleana -permitir-mutacao: escreva --permitir-mutacao=false"},
      {{"--permitir-mutacao", "--permitir-destrutiva", "no"}, 2,
       "valor separado \"no\" depois da flag booleana -permitir-destrutiva: escreva --permitir-destrutiva=false"},
      {{"--permitir-mutacao", "NÃO"}, 2,
       "valor separado \"NÃO\" depois da flag booleana -permitir-mutacao: escreva --permitir-mutacao=false"},
      {{"--org", "--permitir-mutacao"}, 2,
       "valor \"--permitir-mutacao\" inválido para -org: uma organização não começa com \"-\" (faltou o valor?)"},
      {{"--org", "-h"}, 2, "valor \"-h\" inválido para -org: uma organização não começa com \"-\" (faltou o valor?)"},
      {{"--org=-h"}, 2, "valor \"-h\" inválido para -org: uma organização não começa com \"-\" (faltou o valor?)"},
      {{"--permitir-mutacao", "falso"}, 1, ""},  // no boolean spelling: parsing stops there
      {{"--version=false"}, 1, ""},
      {{"-version=F", "-permitir-mutacao=TRUE", "-permitir-destrutiva=True"}, 1, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Execucao e = rodar(c.args, ambiente());
    EXPECT_EQ(status(e), c.status) << e.erros;
    EXPECT_EQ(e.saida, "");
    if (c.status == 0 || c.status == 2) {
      // The listing names the four flags with their value kind and usage text.
      EXPECT_THAT(e.erros, HasSubstr("  -org string\n    \torganização em escopo; sem ela o servidor recusa subir\n"));
      EXPECT_THAT(e.erros, HasSubstr("  -permitir-mutacao\n    \tlibera as operações que escrevem\n"));
      EXPECT_THAT(e.erros, HasSubstr("  -permitir-destrutiva\n    \tlibera as operações que destroem\n"));
      EXPECT_THAT(e.erros, HasSubstr("  -version\n    \timprime a procedência e sai\n"));
    }
    if (c.status == 2) {
      EXPECT_EQ(e.erros.rfind(c.problema + "\n", 0), 0u) << e.erros;
    } else if (c.status == 0) {
      EXPECT_THAT(e.erros, Not(HasSubstr("kivo-mcp: ")));
    } else {
      EXPECT_EQ(e.erros, "kivo-mcp: " + kSemCredencial + "\n");
    }
  }
}

// --- start-up failures, in their order ------------------------------------------

TEST_F(Cli, FalhasDoArranqueNaOrdem) {
  ASSERT_EQ(kSemCredencial.size(), 238u);
  struct Caso {
    const char* nome;
    std::vector<std::string> args;
    Ambiente ambiente;
    std::string mensagem;
  };
  const Caso casos[] = {
      {"nada: a credencial vem antes da organização", {}, ambiente(), kSemCredencial},
      {"credencial de espaços conta como ausente",
       {"--org", "o1"},
       ambiente({{"KIVO_TOKEN", "  \t "}}),
       kSemCredencial},
      {"destrutiva sem mutação, antes da credencial não",
       {"--permitir-destrutiva"},
       ambiente(),
       kSemCredencial},
      {"sem organização", {}, ambiente({{"KIVO_TOKEN", "tok"}}), kSemOrganizacao},
      {"--org de espaços e nenhuma outra fonte",
       {"--org", "  "},
       ambiente({{"KIVO_TOKEN", "tok"}, {"KIVO_ORGANIZATION", " "}}),
       kSemOrganizacao},
      {"destrutiva sem mutação",
       {"--org", "o1", "--permitir-destrutiva"},
       ambiente({{"KIVO_TOKEN", "tok"}}),
       kDestrutivaSemMutacao},
      {"destrutiva sem mutação vem antes do cliente",
       {"--org", "o1", "--permitir-destrutiva", "--permitir-mutacao=false"},
       ambiente({{"KIVO_TOKEN", "tok"}, {"KIVO_API_BASE_URL", "ftp://x"}}),
       kDestrutivaSemMutacao},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Execucao e = rodar(c.args, c.ambiente);
    EXPECT_EQ(status(e), 1);
    EXPECT_EQ(e.erros, "kivo-mcp: " + c.mensagem + "\n");
    EXPECT_EQ(e.saida, "");
  }
}

TEST_F(Cli, EnderecoInutilizavelFalhaSemBanner) {
  Execucao e = rodar({"--org", "o1"}, ambiente({{"KIVO_TOKEN", "tok"}, {"KIVO_API_BASE_URL", "ftp://x"}}));
  EXPECT_EQ(status(e), 1);
  EXPECT_EQ(e.erros.rfind("kivo-mcp: ", 0), 0u) << e.erros;
  EXPECT_THAT(e.erros, Not(HasSubstr("credencial:")));
  EXPECT_THAT(e.erros, Not(HasSubstr("organização:")));
  EXPECT_EQ(e.saida, "");
}

// --- the banner: where each setting came from -----------------------------------

TEST_F(Cli, BannerDizDeOndeVemCadaValor) {
  PastaTemporaria outra{"kivo-cli"};
  const std::string xdg = outra.caminho() + "/xdg";
  struct Caso {
    const char* nome;
    std::vector<std::string> args;
    Ambiente ambiente;
    std::map<std::string, std::string> arquivos;  // relative to HOME
    std::string banner;
  };
  const std::string padrao = KIVO_API_PADRAO;
  const std::string local = "http://127.0.0.1:9/";
  const Caso casos[] = {
      {"token qualquer, --org, endereço padrão",
       {"--org", "o1"},
       ambiente({{"KIVO_TOKEN", "abc"}}),
       {},
       banner("variável KIVO_TOKEN", padrao, "o1 (--org)")},
      {"credencial de aplicação, mesmo entre espaços",
       {"-org=o1"},
       ambiente({{"KIVO_TOKEN", "  kvapp_123  "}, {"KIVO_API_BASE_URL", local}}),
       {},
       banner("credencial de aplicação em KIVO_TOKEN (não renova)", local, "o1 (--org)")},
      {"o prefixo sozinho já basta",
       {"-org=o1"},
       ambiente({{"KIVO_TOKEN", "kvapp_"}, {"KIVO_API_BASE_URL", local}}),
       {},
       banner("credencial de aplicação em KIVO_TOKEN (não renova)", local, "o1 (--org)")},
      {"prefixo em outra caixa não é credencial de aplicação",
       {"-org=o1"},
       ambiente({{"KIVO_TOKEN", "KVAPP_123"}, {"KIVO_API_BASE_URL", local}}),
       {},
       banner("variável KIVO_TOKEN", local, "o1 (--org)")},
      {"--org de espaços cede à variável",
       {"--org", "  "},
       ambiente({{"KIVO_TOKEN", "abc"}, {"KIVO_ORGANIZATION", " org-env "}, {"KIVO_API_BASE_URL", local}}),
       {},
       banner("variável KIVO_TOKEN", local, "org-env (variável KIVO_ORGANIZATION)")},
      {"--org vence a variável e o arquivo",
       {"--org", " o-flag "},
       ambiente({{"KIVO_TOKEN", "abc"}, {"KIVO_ORGANIZATION", "org-env"}}),
       {{".config/kivo/config.json", R"({"organization":"o-arq","base_url":"http://127.0.0.1:7"})"}},
       banner("variável KIVO_TOKEN", "http://127.0.0.1:7", "o-flag (--org)")},
      {"arquivo em $HOME/.config: organização e endereço aparados",
       {},
       ambiente({{"KIVO_TOKEN", "abc"}}),
       {{".config/kivo/config.json",
         R"({"BASE_URL":"  http://127.0.0.1:7/x/  ","organization":" o-arq ","outro":[1,{}]})"}},
       banner("variável KIVO_TOKEN", "http://127.0.0.1:7/x/", "o-arq (escolha gravada por `kivo orgs use`)")},
      {"KIVO_API_BASE_URL vence o arquivo",
       {},
       ambiente({{"KIVO_TOKEN", "abc"}, {"KIVO_API_BASE_URL", " " + local + " "}}),
       {{".config/kivo/config.json", R"({"base_url":"http://127.0.0.1:7","organization":"o-arq"})"}},
       banner("variável KIVO_TOKEN", local, "o-arq (escolha gravada por `kivo orgs use`)")},
      {"XDG_CONFIG_HOME no lugar de $HOME/.config",
       {},
       ambiente({{"KIVO_TOKEN", "abc"}, {"XDG_CONFIG_HOME", xdg}}),
       {{".config/kivo/config.json", R"({"organization":"o-home"})"}},
       banner("variável KIVO_TOKEN", padrao, "o-xdg (escolha gravada por `kivo orgs use`)")},
      {"KIVO_CONFIG é lido no lugar do arquivo padrão",
       {},
       ambiente({{"KIVO_TOKEN", "abc"}, {"KIVO_CONFIG", " " + outra.caminho() + "/algures.json "}}),
       {{".config/kivo/config.json", R"({"organization":"o-padrao","base_url":"http://127.0.0.1:1"})"}},
       banner("variável KIVO_TOKEN", "http://127.0.0.1:2", "o-algures (escolha gravada por `kivo orgs use`)")},
      {"organização nula no arquivo não conta",
       {},
       ambiente({{"KIVO_TOKEN", "abc"}, {"KIVO_ORGANIZATION", "org-env"}}),
       {{".config/kivo/config.json", R"({"organization":null,"base_url":null})"}},
       banner("variável KIVO_TOKEN", padrao, "org-env (variável KIVO_ORGANIZATION)")},
  };
  outra.escrever("algures.json", R"({"organization":"o-algures","base_url":"http://127.0.0.1:2"})");
  outra.escrever("xdg/kivo/config.json", R"({"organization":"o-xdg"})");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    for (const auto& [rel, conteudo] : c.arquivos) casa_.escrever(rel, conteudo);
    Execucao e = rodar(c.args, c.ambiente);
    EXPECT_EQ(status(e), 0) << e.erros;
    EXPECT_EQ(e.erros, c.banner);
    EXPECT_EQ(e.saida, "");
    std::filesystem::remove_all(casa_.caminho() + "/.config");
  }
}

// A password in the API address never reaches standard error: the banner and
// the address's own error show it masked.
TEST_F(Cli, SenhaDoEnderecoMascarada) {
  Execucao e = rodar({"--org", "o1"}, ambiente({{"KIVO_TOKEN", "abc"},
                                                 {"KIVO_API_BASE_URL", "http://alice:pw0rd@127.0.0.1:9/"}}));
  EXPECT_EQ(status(e), 0) << e.erros;
  EXPECT_EQ(e.erros, banner("variável KIVO_TOKEN", "http://alice:xxxxx@127.0.0.1:9/", "o1 (--org)"));

  for (const char* endereco : {"http://alice:pw0rd@127.0.0.1:porta", "http://alice:pw0rd@127.0.0.1/\x01",
                               "http://alice:pw0rd@[::1"}) {
    SCOPED_TRACE(endereco);
    e = rodar({"--org", "o1"}, ambiente({{"KIVO_TOKEN", "abc"}, {"KIVO_API_BASE_URL", endereco}}));
    EXPECT_EQ(status(e), 1);
    EXPECT_EQ(e.erros.rfind("kivo-mcp: kivo: BaseURL inválida: parse \"http://alice:xxxxx@", 0), 0u) << e.erros;
    EXPECT_THAT(e.erros, Not(HasSubstr("pw0rd")));
  }
}

// An API address with a query or a fragment is refused at start like any
// other invalid address: status 1, the message (password masked), nothing
// sent to the API, though a call waits on the input.
TEST_F(Cli, EnderecoComConsultaOuFragmentoRecusado) {
  teste::ServidorHTTP api;
  const std::string hostPorta = "127.0.0.1:" + std::to_string(api.porta());
  struct Caso {
    std::string endereco, erro;
  } casos[] = {
      {"http://" + hostPorta + "/?q=1",
       "consulta (\"?\"): \"http://" + hostPorta + "/?q=1/api/v1\""},
      {"http://" + hostPorta + "/api/v1?", "consulta (\"?\"): \"http://" + hostPorta + "/api/v1?/api/v1\""},
      {"http://alice:pw0rd@" + hostPorta + "/api/v1#topo",
       "fragmento (\"#\"): \"http://alice:xxxxx@" + hostPorta + "/api/v1#topo/api/v1\""},
  };
  const std::string chamada =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kivo_projects_get","arguments":{"projectId":"p1"}}})"
      "\n";
  for (const auto& c : casos) {
    SCOPED_TRACE(c.endereco);
    Execucao e = rodar({"--org", "o1"}, ambiente({{"KIVO_TOKEN", "abc"}, {"KIVO_API_BASE_URL", c.endereco}}),
                       kInicializar + chamada);
    EXPECT_EQ(status(e), 1);
    EXPECT_EQ(e.erros, "kivo-mcp: kivo: BaseURL inválida: o endereço da API não pode ter " + c.erro + "\n");
    EXPECT_EQ(e.saida, "");
  }
  EXPECT_EQ(api.quantas(), 0u);
}

// An organization with a control character, from any source, is refused
// before the banner, without being echoed (it could forge a log line).
TEST_F(Cli, OrganizacaoComCaractereDeControleRecusada) {
  struct Caso {
    std::vector<std::string> args;
    Ambiente ambiente;
    std::string arquivo;  // config.json; empty: none
    std::string fonte;
  };
  const Caso casos[] = {
      {{"--org", "o1\r\ncredencial:   forjada"}, ambiente({{"KIVO_TOKEN", "abc"}}), "", "--org"},
      {{"--org=o\x7f" "forjada"}, ambiente({{"KIVO_TOKEN", "abc"}}), "", "--org"},
      {{}, ambiente({{"KIVO_TOKEN", "abc"}, {"KIVO_ORGANIZATION", "o\tforjada"}}), "", "variável KIVO_ORGANIZATION"},
      {{},
       ambiente({{"KIVO_TOKEN", "abc"}}),
       R"({"organization":"o\u001b[2Kforjada"})",
       "escolha gravada por `kivo orgs use`"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.fonte);
    if (!c.arquivo.empty()) casa_.escrever(".config/kivo/config.json", c.arquivo);
    Execucao e = rodar(c.args, c.ambiente);
    EXPECT_EQ(status(e), 1);
    EXPECT_EQ(e.erros, "kivo-mcp: a organização em escopo (" + c.fonte + ") contém um caractere de controle\n");
    EXPECT_EQ(e.saida, "");
    std::filesystem::remove_all(casa_.caminho() + "/.config");
  }
}

// A configuration file that cannot be used gives neither field: the
// organization it holds is lost with it, silently.
TEST_F(Cli, ArquivoDeConfiguracaoInutilizavelEIgnorado) {
  const char* conteudos[] = {
      R"({"organization":"o-arq",)",                      // broken JSON
      R"({"organization":"o-arq","base_url":5})",          // base_url of the wrong type
      R"({"organization":["o-arq"]})",                     // organization of the wrong type
      R"(["o-arq"])",                                      // not an object
      R"({"organization":"o-arq"} {})",                    // something after the object
  };
  for (const char* conteudo : conteudos) {
    SCOPED_TRACE(conteudo);
    casa_.escrever(".config/kivo/config.json", conteudo);
    Execucao e = rodar({}, ambiente({{"KIVO_TOKEN", "abc"}}));
    EXPECT_EQ(status(e), 1);
    EXPECT_EQ(e.erros, "kivo-mcp: " + kSemOrganizacao + "\n");
  }
  // A folder where the file should be, and a relative XDG_CONFIG_HOME.
  std::filesystem::remove_all(casa_.caminho() + "/.config");
  std::filesystem::create_directories(casa_.caminho() + "/.config/kivo/config.json");
  EXPECT_EQ(status(rodar({}, ambiente({{"KIVO_TOKEN", "abc"}}))), 1);
  casa_.escrever("rel/kivo/config.json", R"({"organization":"o-rel"})");
  OpcoesDeProcesso o;
  o.ambiente = ambiente({{"KIVO_TOKEN", "abc"}, {"XDG_CONFIG_HOME", "rel"}});
  o.entrada = "";
  o.diretorio = casa_.caminho();
  Execucao e = teste::executar(KIVO_BIN, o);
  EXPECT_EQ(status(e), 1);
  EXPECT_EQ(e.erros, "kivo-mcp: " + kSemOrganizacao + "\n");
}

// --- serving -------------------------------------------------------------------

TEST_F(Cli, ModoDeclaradoNoHandshake) {
  struct Caso {
    std::vector<std::string> args;
    int tools;
    std::string modo;
  };
  const Caso casos[] = {
      {{}, 67, "somente leitura"},
      {{"serve", "--permitir-mutacao"}, 67, "somente leitura"},  // parsing stopped at "serve"
      {{"--permitir-mutacao"}, 111, "leitura e escrita"},
      {{"--permitir-mutacao", "--permitir-destrutiva"}, 118, "leitura, escrita e operações destrutivas"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Execucao e = rodar(c.args,
                       ambiente({{"KIVO_TOKEN", "abc"}, {"KIVO_ORGANIZATION", "o1"},
                                 {"KIVO_API_BASE_URL", "http://127.0.0.1:9"}}),
                       kInicializar + R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\n");
    EXPECT_EQ(status(e), 0) << e.erros;
    soProtocolo(e.saida);
    EXPECT_THAT(e.saida, HasSubstr(R"("serverInfo":{"name":"kivo-mcp","version":")"));
    EXPECT_THAT(e.saida, HasSubstr("(" + std::to_string(c.tools) + " disponíveis, modo: " + c.modo + ")"));
    EXPECT_THAT(e.saida, HasSubstr("\n" R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n"));
  }
}

const std::string kListarProjetos =
    R"({"jsonrpc":"2.0","id":%ID%,"method":"tools/call","params":{"name":"kivo_projects_list","arguments":{}}})"
    "\n";
std::string chamada(int id) {
  std::string s = kListarProjetos;
  s.replace(s.find("%ID%"), 4, std::to_string(id));
  return s;
}

// A termination while the server waits for input ends it at once with 0, its
// input still open: the way a host that does not close standard input shuts
// its server down.
TEST_F(Cli, TerminacaoOciosaEncerraComZero) {
  teste::ServidorHTTP api;
  api.roteiro([](const teste::Recebida&) {
    return teste::Resposta{.status = 200,
                           .cabecalhos = {{"Content-Type", "application/json"}},
                           .corpo = R"({"items":[{"id":"p1"}]})"};
  });
  OpcoesDeProcesso o;
  // The token's surrounding white space is not sent; the banner shows the
  // address as given, before the client adds its API path.
  o.ambiente = ambiente({{"KIVO_TOKEN", "  tok-1 \t"}, {"KIVO_API_BASE_URL", api.url() + "/"}});
  o.argumentos = {"--org", "org-9"};
  Processo p(KIVO_BIN, o);
  ASSERT_TRUE(p.iniciado()) << p.falha();
  ASSERT_TRUE(p.esperarErro("organização:  org-9 (--org)\n", 10s)) << p.erros();
  EXPECT_EQ(p.erros(), banner("variável KIVO_TOKEN", api.url() + "/", "org-9 (--org)"));

  p.escrever(kInicializar);
  auto linha = p.lerLinha(10s);
  ASSERT_TRUE(linha) << p.erros();
  EXPECT_THAT(*linha, HasSubstr(R"("id":1,"result":{"protocolVersion":"2025-06-18")"));

  p.escrever(chamada(2));
  linha = p.lerLinha(20s);
  ASSERT_TRUE(linha) << p.erros();
  EXPECT_THAT(*linha, HasSubstr(R"("id":2,"result":{"content":[{"type":"text","text":")"));
  EXPECT_THAT(*linha, HasSubstr("p1"));
  EXPECT_THAT(*linha, Not(HasSubstr(R"("isError":true)")));
  ASSERT_EQ(api.quantas(), 1u);
  EXPECT_EQ(api.ultima().metodo, "GET");
  EXPECT_EQ(api.ultima().caminho, "/api/v1/projects");
  EXPECT_EQ(api.ultima().cabecalho("Authorization"), "Bearer tok-1");
  EXPECT_EQ(api.ultima().cabecalho("X-Kivo-Organization"), "org-9");

  auto inicio = std::chrono::steady_clock::now();
  p.sinalizar(SIGTERM);
  auto fim = p.esperar(10s);
  auto levou = std::chrono::steady_clock::now() - inicio;
  ASSERT_TRUE(fim);
  EXPECT_TRUE(fim->saiu()) << "morto pelo sinal " << fim->sinal;
  EXPECT_EQ(fim->codigo, 0);
  EXPECT_LT(levou, 300ms);
  EXPECT_EQ(p.saida(), "");
  EXPECT_EQ(p.erros(), banner("variável KIVO_TOKEN", api.url() + "/", "org-9 (--org)"));
  EXPECT_EQ(api.quantas(), 1u);
}

// Without KIVO_TOKEN the command-line tool's stored session is the credential:
// the session file beside KIVO_CONFIG's file, plain here (no secret-tool on
// PATH, so no keychain), its access token sent with each call.
TEST_F(Cli, SessaoGuardadaEACredencialSemKivoToken) {
  teste::ServidorHTTP api;
  api.roteiro([](const teste::Recebida&) {
    return teste::Resposta{.status = 200, .cabecalhos = {{"Content-Type", "application/json"}}, .corpo = "{}"};
  });
  PastaTemporaria pasta{"kivo-cli"};
  const std::string sessao = pasta.escrever(
      "cfg/sessao.json", R"({"emissor":"https://idp.invalid","client_id":"kivo-cli","access_token":"sess-tok"})");
  OpcoesDeProcesso o;
  o.ambiente = {{"PATH", pasta.caminho()},  // nothing to run there
                {"HOME", casa_.caminho()},
                {"KIVO_TOKEN", " "},
                {"KIVO_CONFIG", pasta.caminho() + "/cfg/config.json"},  // need not exist
                {"KIVO_API_BASE_URL", api.url()}};
  o.argumentos = {"--org", "o1"};
  o.entrada = kInicializar + chamada(2);
  Execucao e = teste::executar(KIVO_BIN, o, 20s);
  EXPECT_EQ(status(e), 0) << e.erros;
  EXPECT_EQ(e.erros, banner("sessão em " + sessao, api.url(), "o1 (--org)"));
  EXPECT_THAT(e.saida, HasSubstr(R"("id":2,"result":{"content")"));
  ASSERT_EQ(api.quantas(), 1u);
  EXPECT_EQ(api.ultima().cabecalho("Authorization"), "Bearer sess-tok");

  // The same without a session file: the credential failure.
  std::filesystem::remove(sessao);
  e = teste::executar(KIVO_BIN, o, 20s);
  EXPECT_EQ(status(e), 1);
  EXPECT_EQ(e.erros, "kivo-mcp: " + kSemCredencial + "\n");
}

// While idle an interrupt ends the server with 0 at once, its input still
// open, nothing more written.
TEST_F(Cli, InterrupcaoOciosaEncerraComZero) {
  OpcoesDeProcesso o;
  o.ambiente = ambiente({{"KIVO_TOKEN", "abc"}, {"KIVO_ORGANIZATION", "o1"}, {"KIVO_API_BASE_URL", "http://127.0.0.1:9"}});
  Processo p(KIVO_BIN, o);
  ASSERT_TRUE(p.iniciado());
  // An answer shows the loop runs, so the signals are armed (before that, a
  // signal still has its default effect).
  p.escrever(R"({"jsonrpc":"2.0","id":0,"method":"ping"})" "\n");
  ASSERT_EQ(p.lerLinha(10s), R"({"jsonrpc":"2.0","id":0,"result":{}})") << p.erros();
  auto inicio = std::chrono::steady_clock::now();
  p.sinalizar(SIGINT);
  auto fim = p.esperar(10s);
  auto levou = std::chrono::steady_clock::now() - inicio;
  ASSERT_TRUE(fim);
  EXPECT_TRUE(fim->saiu()) << "sinal " << fim->sinal;
  EXPECT_EQ(fim->codigo, 0);
  EXPECT_LT(levou, 300ms);
  EXPECT_EQ(p.saida(), "");
}

// A closed standard output is a write failure of the loop: status 1 and its
// message, not a silent death by SIGPIPE.
TEST_F(Cli, SaidaFechadaEFalhaDoLaco) {
  OpcoesDeProcesso o;
  o.ambiente = ambiente({{"KIVO_TOKEN", "abc"}, {"KIVO_ORGANIZATION", "o1"}, {"KIVO_API_BASE_URL", "http://127.0.0.1:9"}});
  Processo p(KIVO_BIN, o);
  ASSERT_TRUE(p.iniciado());
  ASSERT_TRUE(p.esperarErro("organização:", 10s)) << p.erros();
  p.fecharSaida();
  p.escrever(kInicializar);
  auto fim = p.esperar(10s);
  ASSERT_TRUE(fim);
  EXPECT_TRUE(fim->saiu()) << "morto pelo sinal " << fim->sinal;
  EXPECT_EQ(fim->codigo, 1);
  EXPECT_THAT(p.erros(), HasSubstr("\nkivo-mcp: mcp: resposta não pôde ser escrita: "));
}

// The protocol's descriptors as the host left them. With standard output
// closed, the first socket the process opens would take descriptor 1 and get
// the answers; start-up refuses instead, before any request goes out. The
// first messages here are notifications, so no answer is written before the
// API call that would open that socket.
TEST_F(Cli, DescritoresPadraoFechados) {
  teste::ServidorHTTP api;
  api.roteiro([](const teste::Recebida&) {
    return teste::Resposta{.status = 200,
                           .cabecalhos = {{"Content-Type", "application/json"}},
                           .corpo = R"({"items":[{"id":"p1"}]})"};
  });
  std::string inicializarSemId = kInicializar;
  inicializarSemId.erase(inicializarSemId.find(R"("id":1,)"), 7);
  std::string chamadaSemId = chamada(2);
  chamadaSemId.erase(chamadaSemId.find(R"("id":2,)"), 7);
  const Ambiente amb = ambiente({{"KIVO_TOKEN", "abc"}, {"KIVO_ORGANIZATION", "o1"}, {"KIVO_API_BASE_URL", api.url()}});
  auto comFechado = [&](int fd, std::string entrada) {
    OpcoesDeProcesso o;
    o.ambiente = amb;
    o.entrada = std::move(entrada);
    o.fechados = {fd};
    Execucao e = teste::executar(KIVO_BIN, std::move(o), 20s);
    EXPECT_TRUE(e.termino.has_value()) << "kivo-mcp não terminou; stderr: " << e.erros;
    return e;
  };

  Execucao e = comFechado(1, inicializarSemId + chamadaSemId + chamada(3));
  EXPECT_EQ(status(e), 1);
  EXPECT_EQ(e.erros, "kivo-mcp: a saída padrão está fechada: não há por onde responder\n");
  EXPECT_EQ(api.quantas(), 0u);

  // A closed input is an input already ended: the banner, then status 0.
  e = comFechado(0, "");
  EXPECT_EQ(status(e), 0) << e.erros;
  EXPECT_EQ(e.erros, banner("variável KIVO_TOKEN", api.url(), "o1 (variável KIVO_ORGANIZATION)"));
  EXPECT_EQ(e.saida, "");

  // A closed error output is discarded, and serving goes on as usual.
  e = comFechado(2, inicializarSemId + chamadaSemId + chamada(3));
  EXPECT_EQ(status(e), 0);
  EXPECT_EQ(e.erros, "");
  soProtocolo(e.saida);
  EXPECT_THAT(e.saida, HasSubstr(R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":")"));
  EXPECT_EQ(api.quantas(), 2u);
}

}  // namespace
