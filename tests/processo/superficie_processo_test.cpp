// The built kivo-mcp with a choice of tools, the compact surface and compact
// answers: its command line and variables, the banner, and the three
// meta-tools against kivo-sandbox, compared with the tools they stand for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comum/arquivos.h"
#include "comum/processo.h"
#include "json/json.h"

namespace {

using namespace std::chrono_literals;
using teste::Execucao;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Ambiente = std::map<std::string, std::string>;

constexpr const char* kToken = "token-de-teste";
constexpr const char* kOrg = "org-demo";
const std::string kGrupos =
    "access, deployments, domains, environments, gateways, observability, operations, organizations, previews, "
    "projects, releases, secrets, security, services, usage, users";

std::string linhaDeChamada(int id, std::string_view nome, std::string_view argumentos) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(nome) + R"(","arguments":)" + std::string(argumentos) + "}}\n";
}

class Superficie : public ::testing::Test {
 protected:
  Ambiente ambiente(std::initializer_list<std::pair<const std::string, std::string>> extra = {}) const {
    Ambiente a = teste::ambienteMinimo();
    a["HOME"] = casa_.caminho();
    a["KIVO_CONFIG"] = casa_.caminho() + "/nao-existe/config.json";
    a["KIVO_TOKEN"] = kToken;
    a["KIVO_ORGANIZATION"] = kOrg;
    a["KIVO_API_BASE_URL"] = url_.empty() ? "http://127.0.0.1:9" : url_;
    // These sessions assert their answers in the order of their lines: one
    // request at a time, as a server run with --chamadas 1 answers them.
    a["KIVO_CHAMADAS"] = "1";
    for (const auto& [k, v] : extra) a[k] = v;
    return a;
  }
  Execucao rodar(std::vector<std::string> args, Ambiente amb, std::string entrada = "") {
    return teste::rodarAteOFim(KIVO_BIN, std::move(args), std::move(amb), std::move(entrada));
  }
  static int status(const Execucao& e) { return e.status(); }

  // Starts kivo-sandbox on a free port; url_ points kivo-mcp to it.
  void subirSandbox() {
    if (std::string(KIVO_SANDBOX_BIN).empty()) GTEST_SKIP() << "kivo-sandbox não foi construído";
    std::string arquivo = casa_.caminho() + "/porta";
    teste::OpcoesDeProcesso o;
    o.argumentos = {"--porta", "0", "--token", kToken, "--org", kOrg, "--arquivo-de-porta", arquivo};
    o.ambiente = teste::ambienteMinimo();
    sandbox_ = std::make_unique<teste::Processo>(KIVO_SANDBOX_BIN, o);
    ASSERT_TRUE(sandbox_->iniciado()) << sandbox_->falha();
    ASSERT_TRUE(sandbox_->lerLinha(10000ms).has_value()) << sandbox_->erros();
    int porta = 0;
    std::ifstream(arquivo) >> porta;
    ASSERT_GT(porta, 0);
    url_ = "http://127.0.0.1:" + std::to_string(porta);
  }
  void TearDown() override {
    if (sandbox_ && sandbox_->iniciado()) {
      sandbox_->sinalizar(SIGTERM);
      EXPECT_TRUE(sandbox_->esperar(10000ms).has_value());
    }
  }

  // The answers of a session: initialize, then `linhas`; each answer's result
  // or error member as raw text, by order.
  std::vector<std::string> sessao(std::vector<std::string> args, const std::string& linhas, Ambiente amb = {}) {
    if (amb.empty()) amb = ambiente();
    Execucao e = rodar(std::move(args), amb,
                       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
                       "\n" + linhas);
    EXPECT_EQ(status(e), 0) << e.erros;
    std::vector<std::string> r;
    size_t ini = 0;
    while (ini < e.saida.size()) {
      size_t fim = e.saida.find('\n', ini);
      std::string linha = e.saida.substr(ini, fim - ini);
      size_t membro = linha.find(",\"result\":");
      if (membro == std::string::npos) membro = linha.find(",\"error\":");
      r.push_back(linha.substr(membro + 1, linha.size() - membro - 2));
      ini = fim + 1;
    }
    return r;
  }

  teste::PastaTemporaria casa_{"kivo-superficie"};
  std::unique_ptr<teste::Processo> sandbox_;
  std::string url_;
};

// A tool result's text and isError.
struct Resultado {
  std::string texto;
  bool erro = false;
};
Resultado resultado(const std::string& membro) {
  Resultado r;
  const std::string objeto = "{" + membro + "}";
  auto doc = json::analisar(objeto);
  if (!doc.ok() || doc->raiz().chave(0) != "result") {
    ADD_FAILURE() << membro;
    return r;
  }
  json::Valor res = doc->raiz().valor(0);
  for (size_t i = 0; i < res.tamanho(); ++i) {
    if (res.chave(i) == "isError") r.erro = res.valor(i).booleano();
    if (res.chave(i) == "content") r.texto = std::string(res.valor(i).elemento(0).valor(1).texto());
  }
  return r;
}

TEST_F(Superficie, LinhaDeComandoEVariaveis) {
  struct Caso {
    std::vector<std::string> args;
    Ambiente extra;
    int status;
    std::string erro;  // the start of standard error
  } casos[] = {
      {{"--superficie", "minima"}, {}, 2,
       "valor inválido \"minima\" para -superficie; aceitos: completa, compacta\nuso de kivo-mcp:\n"},
      {{"--resposta=crua"}, {}, 2, "valor inválido \"crua\" para -resposta; aceitos: indentada, compacta\nuso de kivo-mcp:\n"},
      {{"--ferramentas", "projetos"}, {}, 2,
       "valor inválido para -ferramentas: o padrão \"projetos\" não corresponde a nenhuma ferramenta do catálogo; "
       "grupos: " + kGrupos + "\nuso de kivo-mcp:\n"},
      // A flag error comes before anything else is read, --version included.
      {{"--version", "--superficie", "x"}, {}, 2, "valor inválido \"x\" para -superficie"},
      {{}, {{"KIVO_SUPERFICIE", "minima"}}, 1,
       "kivo-mcp: KIVO_SUPERFICIE: valor inválido \"minima\"; aceitos: completa, compacta\n"},
      {{}, {{"KIVO_RESPOSTA", "crua"}}, 1, "kivo-mcp: KIVO_RESPOSTA: valor inválido \"crua\"; aceitos: indentada, compacta\n"},
      {{}, {{"KIVO_FERRAMENTAS", "projects,-nada"}}, 1,
       "kivo-mcp: KIVO_FERRAMENTAS: o padrão \"nada\" não corresponde a nenhuma ferramenta do catálogo; grupos: " +
           kGrupos + "\n"},
      // A selection that leaves nothing under the mode fails like an empty registry.
      {{"--ferramentas", "*_delete"}, {}, 1, "kivo-mcp: mcp: nenhuma ferramenta habilitada\n"},
      // The flag wins over its variable, whose bad value is then never read.
      {{"--superficie", "completa"}, {{"KIVO_SUPERFICIE", "minima"}}, 0, "credencial:"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Ambiente amb = ambiente();
    for (const auto& [k, v] : c.extra) amb[k] = v;
    Execucao e = rodar(c.args, amb);
    EXPECT_EQ(status(e), c.status) << e.erros;
    EXPECT_THAT(e.erros, StartsWith(c.erro));
    EXPECT_EQ(e.saida, "");
  }
}

TEST_F(Superficie, QuartaLinhaDoBannerSoComOpcaoEmVigor) {
  const std::string tres = "credencial:   variável KIVO_TOKEN\nAPI:          http://127.0.0.1:9\n"
                           "organização:  org-demo (variável KIVO_ORGANIZATION)\n";
  struct Caso {
    std::vector<std::string> args;
    Ambiente extra;
    std::string quarta;
  } casos[] = {
      {{}, {}, ""},
      {{"--superficie", "completa", "--resposta", "indentada", "--ferramentas", " "}, {}, ""},  // the defaults
      {{"--ferramentas", "projects,deployments", "--superficie", "compacta"}, {}, 
       "ferramentas:  24 de 67 (--ferramentas projects,deployments; superfície compacta)\n"},
      {{"--permitir-mutacao"}, {{"KIVO_FERRAMENTAS", " *_list,*_get "}, {"KIVO_RESPOSTA", "compacta"}},
       "ferramentas:  40 de 111 (KIVO_FERRAMENTAS=*_list,*_get; respostas compactas)\n"},
      {{"--permitir-mutacao", "--permitir-destrutiva", "--ferramentas=-kivo_projects_delete"}, {},
       "ferramentas:  117 de 118 (--ferramentas -kivo_projects_delete)\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Ambiente amb = ambiente();
    for (const auto& [k, v] : c.extra) amb[k] = v;
    Execucao e = rodar(c.args, amb);
    EXPECT_EQ(status(e), 0);
    EXPECT_EQ(e.erros, tres + c.quarta);
  }
}

TEST_F(Superficie, MetaFerramentasContraOSandbox) {
  subirSandbox();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string get = R"({"nome":"kivo_projects_get","argumentos":{"projectId":"prj-loja"}})";
  const std::string ausente = R"({"nome":"kivo_projects_get","argumentos":{"projectId":"prj-nao-existe"}})";
  auto r = sessao({"--superficie", "compacta"},
                  R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n" +
                      linhaDeChamada(3, "kivo_buscar", R"({"consulta":"deploys do projeto","limite":3})") +
                      linhaDeChamada(4, "kivo_descrever", R"({"nome":"kivo_projects_get"})") +
                      linhaDeChamada(5, "kivo_executar", get) +
                      linhaDeChamada(6, "kivo_projects_get", R"({"projectId":"prj-loja"})") +
                      linhaDeChamada(7, "kivo_executar", ausente) +
                      linhaDeChamada(8, "kivo_projects_get", R"({"projectId":"prj-nao-existe"})") +
                      linhaDeChamada(9, "kivo_executar", R"({"nome":"kivo_projects_create","argumentos":{"body":{}}})") +
                      linhaDeChamada(10, "kivo_projects_create", R"({"body":{}})"));
  ASSERT_EQ(r.size(), 10u);
  EXPECT_THAT(r[1], StartsWith(R"("result":{"tools":[{"name":"kivo_buscar",)"));
  EXPECT_LT(r[1].size(), 2000u);

  Resultado busca = resultado(r[2]);
  EXPECT_FALSE(busca.erro);
  EXPECT_THAT(busca.texto, HasSubstr("\nkivo_projects_deployments: "));

  Resultado descricao = resultado(r[3]);
  EXPECT_FALSE(descricao.erro);
  EXPECT_THAT(descricao.texto, StartsWith("{\n  \"name\": \"kivo_projects_get\",\n  \"title\": \"Detalha um projeto.\",\n"));

  // Executed: byte for byte what the tool itself returns, success or refusal.
  EXPECT_FALSE(resultado(r[4]).erro) << r[4];
  EXPECT_THAT(resultado(r[4]).texto, HasSubstr("\"id\": \"prj-loja\""));
  EXPECT_EQ(r[4], r[5]);
  Resultado recusada = resultado(r[6]);
  EXPECT_TRUE(recusada.erro);
  EXPECT_THAT(recusada.texto, HasSubstr("requisição: "));
  // The request ids differ between the two calls; the rest is the same.
  EXPECT_EQ(recusada.texto.substr(0, recusada.texto.find("requisição: ")),
            resultado(r[7]).texto.substr(0, resultado(r[7]).texto.find("requisição: ")));

  // Refused by the mode: through the meta-tool an isError result; by name, unknown.
  Resultado modo = resultado(r[8]);
  EXPECT_TRUE(modo.erro);
  EXPECT_EQ(modo.texto,
            "a ferramenta \"kivo_projects_create\" existe, mas o modo deste servidor não a habilita: ela escreve e "
            "exige --permitir-mutacao. Use kivo_buscar para ver as operações habilitadas.");
  EXPECT_THAT(r[9], StartsWith(R"("error":{"code":-32602,"message":"ferramenta desconhecida: \"kivo_projects_create\"")"));
}

TEST_F(Superficie, RespostasCompactasEOPadraoIntacto) {
  subirSandbox();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string chamadas = linhaDeChamada(2, "kivo_projects_list", "{}") +
                               linhaDeChamada(3, "kivo_projects_get", R"({"projectId":"prj-nao-existe"})");
  auto indentadas = sessao({}, chamadas);
  auto compactas = sessao({"--resposta", "compacta"}, chamadas);
  ASSERT_EQ(indentadas.size(), 3u);
  ASSERT_EQ(compactas.size(), 3u);
  std::string a = resultado(indentadas[1]).texto, b = resultado(compactas[1]).texto;
  EXPECT_THAT(a, StartsWith("{\n  \"items\": [\n"));
  EXPECT_EQ(b.find('\n'), std::string::npos) << b;
  auto compactada = json::compactar(a);
  ASSERT_TRUE(compactada.ok());
  EXPECT_EQ(b, *compactada) << "the same values, keys and numbers; only the white space goes";
  // A refusal's explanation is the same text either way (but for the request id).
  Resultado ra = resultado(indentadas[2]), rb = resultado(compactas[2]);
  EXPECT_TRUE(ra.erro);
  EXPECT_TRUE(rb.erro);
  EXPECT_EQ(ra.texto.substr(0, ra.texto.find("requisição: ")), rb.texto.substr(0, rb.texto.find("requisição: ")));
  EXPECT_THAT(ra.texto, HasSubstr("\n"));
}

// The search of the compact surface is bounded: a line as long as the loop
// takes (8 MiB) holding a query of 1.4 million distinct words is refused at
// once, and the server goes on answering.
TEST_F(Superficie, BuscaDeConsultaEnormeRecusadaNaHora) {
  std::string consulta;
  size_t palavras = 0;
  const size_t bytes = (size_t(8) << 20) - 1024;  // the rest of the line fits under 8 MiB
  while (consulta.size() < bytes - 8) {
    size_t n = palavras++;
    do {
      consulta += static_cast<char>('a' + n % 26);
      n /= 26;
    } while (n > 0);
    consulta += ' ';
  }
  ASSERT_GT(palavras, 1350000u);
  teste::OpcoesDeProcesso o;
  o.argumentos = {"--superficie", "compacta"};
  o.ambiente = ambiente();
  teste::Processo p(KIVO_BIN, o);
  ASSERT_TRUE(p.iniciado()) << p.falha();
  p.escrever(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n");
  ASSERT_TRUE(p.lerLinha(10000ms).has_value()) << p.erros();

  const std::string linha = linhaDeChamada(2, "kivo_buscar", R"({"consulta":")" + consulta + "\"}");
  ASSERT_LT(linha.size(), size_t(8) << 20);
  auto inicio = std::chrono::steady_clock::now();
  p.escrever(linha);
  auto resposta = p.lerLinha(10000ms);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
  ASSERT_TRUE(resposta.has_value()) << "no answer within 10 s; " << p.erros();
  // Unbounded, this search ran for minutes; bounded, it costs the reading of
  // the line. The margin covers a loaded machine, not a search.
  EXPECT_LT(ms.count(), 5000);
  size_t membro = resposta->find(",\"result\":");
  ASSERT_NE(membro, std::string::npos) << resposta->substr(0, 200);
  Resultado r = resultado(resposta->substr(membro + 1, resposta->size() - membro - 2));
  EXPECT_TRUE(r.erro);
  EXPECT_EQ(r.texto,
            "a consulta passa de 1000 caracteres, o máximo que kivo_buscar aceita. Use poucas palavras sobre a "
            "tarefa, como \"apagar projeto\" ou \"logs do deploy\".");

  p.escrever(linhaDeChamada(3, "kivo_buscar", R"({"consulta":"project details","limite":1})"));
  auto seguinte = p.lerLinha(10000ms);
  ASSERT_TRUE(seguinte.has_value());
  EXPECT_THAT(*seguinte, HasSubstr("kivo_projects_get: "));
  p.fecharEntrada();
  auto fim = p.esperar(10000ms);
  ASSERT_TRUE(fim.has_value());
  EXPECT_EQ(fim->codigo, 0);
}

}  // namespace
