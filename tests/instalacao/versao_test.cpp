// Where the stamped version comes from: git in a checkout; KIVO_REVISAO and
// KIVO_DATA (checked at configure time) outside one; the file `git archive`
// fills in; otherwise the text that says the build is outside git. The last
// case builds the program from a real `git archive` tarball.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "comum/arquivos.h"
#include "comum/processo.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kRevisao = "0123456789abcdef0123456789abcdef01234567";
const std::string kOutra = "fedcba9876543210fedcba9876543210fedcba98";

// PATH, plus what git, ccache and the compilers need from the caller.
std::map<std::string, std::string> ambiente() {
  auto a = teste::ambienteMinimo();
  for (const char* nome : {"HOME", "CCACHE_DIR", "TMPDIR"}) {
    if (const char* v = std::getenv(nome)) a[nome] = v;
  }
  return a;
}

teste::Execucao rodar(const std::string& programa, std::vector<std::string> argumentos,
                      std::chrono::milliseconds prazo = 60s, std::map<std::string, std::string> extra = {}) {
  teste::OpcoesDeProcesso o;
  o.argumentos = std::move(argumentos);
  o.ambiente = ambiente();
  o.ambiente.merge(extra);
  return teste::executar(programa, o, prazo);
}

bool saiuBem(const teste::Execucao& r) { return r.termino && r.termino->saiu() && r.termino->codigo == 0; }

std::string semFimDeLinha(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The checkout's HEAD as "revision\ndate", or empty when the sources are not
// the top of a git checkout with a commit.
std::string cabecaDoGit() {
  if (std::string(KIVO_PROGRAMA_GIT).empty()) return "";
  auto topo = rodar(KIVO_PROGRAMA_GIT, {"-C", KIVO_FONTE, "rev-parse", "--show-toplevel"});
  if (!saiuBem(topo)) return "";
  std::error_code ec;
  if (std::filesystem::weakly_canonical(semFimDeLinha(topo.saida), ec) !=
      std::filesystem::weakly_canonical(KIVO_FONTE, ec))
    return "";
  auto r = rodar(KIVO_PROGRAMA_GIT, {"-C", KIVO_FONTE, "show", "-s", "--format=%H%n%cs", "HEAD"});
  return saiuBem(r) ? semFimDeLinha(r.saida) : "";
}

// Runs the stamping script on `fonte` and gives the header it wrote.
std::string carimbar(const std::string& fonte, const std::string& destino, const std::string& revisao = "",
                     const std::string& data = "") {
  auto r = rodar(KIVO_CMAKE, {"-DFONTE=" + fonte, "-DREVISAO_DADA=" + revisao, "-DDATA_DADA=" + data,
                              "-DDESTINO=" + destino, "-P", std::string(KIVO_FONTE) + "/cmake/gerar_versao.cmake"});
  EXPECT_TRUE(saiuBem(r)) << r.erros;
  return teste::lerArquivo(destino);
}

std::string cabecalho(const std::string& versao, const std::string& revisao) {
  return "#pragma once\n#define KIVO_VERSAO \"" + versao + "\"\n#define KIVO_REVISAO \"" + revisao + "\"\n";
}

TEST(Versao, CadaFonteNaSuaOrdem) {
  teste::PastaTemporaria pasta("kivo-versao");
  const std::string arquivada = "cmake/revisao_arquivada";
  // Sources unpacked from an archive: the file filled in.
  std::string preenchida = (pasta / "preenchida").string();
  pasta.escrever("preenchida/" + arquivada, kOutra + "\n2025-03-04\n");
  // Sources that are not a checkout but carry the file as the checkout has it.
  std::string crua = (pasta / "crua").string();
  pasta.escrever("crua/" + arquivada, teste::lerArquivo(std::string(KIVO_FONTE) + "/" + arquivada));
  std::string vazia = (pasta / "vazia").string();
  std::filesystem::create_directories(vazia);

  struct Caso {
    const char* nome;
    std::string fonte, revisao, data, esperado;
  };
  const Caso casos[] = {
      {"arquivo preenchido", preenchida, "", "", cabecalho("2025-03-04+fedcba9", kOutra)},
      {"variáveis antes do arquivo", preenchida, kRevisao, "2024-12-31", cabecalho("2024-12-31+0123456", kRevisao)},
      {"variáveis sem arquivo", vazia, kRevisao, "2024-12-31", cabecalho("2024-12-31+0123456", kRevisao)},
      {"arquivo com os marcadores por preencher", crua, "", "", cabecalho("fora-do-git", "desconhecida")},
      {"nada", vazia, "", "", cabecalho("fora-do-git", "desconhecida")},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(carimbar(c.fonte, (pasta / "versao.h").string(), c.revisao, c.data), c.esperado) << c.nome;
  }
  // The placeholders must be what the checkout really holds for the test
  // above to mean anything.
  EXPECT_THAT(teste::lerArquivo(crua + "/" + arquivada), HasSubstr("$Format:"));
}

TEST(Versao, GitVemAntesDasVariaveis) {
  std::string cabeca = cabecaDoGit();
  if (cabeca.empty()) GTEST_SKIP() << "as fontes não são um checkout git com commit";
  std::string revisao = cabeca.substr(0, 40), data = cabeca.substr(41);
  teste::PastaTemporaria pasta("kivo-versao");
  EXPECT_EQ(carimbar(KIVO_FONTE, (pasta / "versao.h").string(), kRevisao, "2024-12-31"),
            cabecalho(data + "+" + revisao.substr(0, 7), revisao));
}

// A tarball unpacked inside some other repository takes its own file, not
// that repository's revision.
TEST(Versao, RepositorioEmVoltaNaoEmprestaARevisao) {
  if (std::string(KIVO_PROGRAMA_GIT).empty()) GTEST_SKIP() << "git não está instalado";
  teste::PastaTemporaria pasta("kivo-versao");
  std::string repo = pasta.caminho();
  auto init = rodar(KIVO_PROGRAMA_GIT, {"-C", repo, "init", "-q"});
  ASSERT_TRUE(saiuBem(init)) << init.erros;
  auto commit = rodar(KIVO_PROGRAMA_GIT, {"-C", repo, "-c", "user.name=t", "-c", "user.email=t@t.t", "commit", "-q",
                              "--allow-empty", "-m", "outro"});
  ASSERT_TRUE(saiuBem(commit)) << commit.erros;
  pasta.escrever("fonte/cmake/revisao_arquivada", kOutra + "\n2025-03-04\n");
  EXPECT_EQ(carimbar((pasta / "fonte").string(), (pasta / "versao.h").string()),
            cabecalho("2025-03-04+fedcba9", kOutra));
}

TEST(Versao, VariavelMalFormadaEhErroDeConfiguracaoQueANomeia) {
  struct Caso {
    std::vector<std::string> definicoes;
    const char* nomeada;
  };
  const Caso casos[] = {
      {{"-DKIVO_REVISAO=0123456", "-DKIVO_DATA=2024-12-31"}, "KIVO_REVISAO"},
      {{"-DKIVO_REVISAO=0123456789ABCDEF0123456789ABCDEF01234567", "-DKIVO_DATA=2024-12-31"}, "KIVO_REVISAO"},
      {{"-DKIVO_REVISAO=" + kRevisao + "0", "-DKIVO_DATA=2024-12-31"}, "KIVO_REVISAO"},
      {{"-DKIVO_REVISAO=" + kRevisao, "-DKIVO_DATA=31/12/2024"}, "KIVO_DATA"},
      {{"-DKIVO_REVISAO=" + kRevisao, "-DKIVO_DATA=2024-13-01"}, "KIVO_DATA"},
      {{"-DKIVO_REVISAO=" + kRevisao}, "KIVO_DATA"},
      {{"-DKIVO_DATA=2024-12-31"}, "KIVO_REVISAO"},
  };
  for (const auto& c : casos) {
    teste::PastaTemporaria pasta("kivo-versao");
    std::vector<std::string> args = {"-S", KIVO_FONTE, "-B", pasta.caminho()};
    args.insert(args.end(), c.definicoes.begin(), c.definicoes.end());
    auto r = rodar(KIVO_CMAKE, args, 120s);
    ASSERT_TRUE(r.termino) << c.nomeada;
    EXPECT_NE(r.termino->codigo, 0) << c.definicoes.back();
    EXPECT_THAT(r.erros, HasSubstr(c.nomeada)) << c.definicoes.back();
  }
}

// What a packager does with a release tarball: `git archive`, unpack, build,
// with no git in the picture. The binary names HEAD.
TEST(Versao, TarballDoGitArchiveCompilaComDataERevisao) {
  std::string cabeca = cabecaDoGit();
  if (cabeca.empty()) GTEST_SKIP() << "as fontes não são um checkout git com commit: não há o que arquivar";
  std::string revisao = cabeca.substr(0, 40), data = cabeca.substr(41);
  teste::PastaTemporaria pasta("kivo-tarball");
  std::string tar = (pasta / "fonte.tar").string(), fonte = (pasta / "fonte").string(),
              compilacao = (pasta / "b").string();
  auto arquivo = rodar(KIVO_PROGRAMA_GIT, {"-C", KIVO_FONTE, "archive", "--format=tar", "-o", tar, "HEAD"});
  ASSERT_TRUE(saiuBem(arquivo)) << arquivo.erros;
  std::filesystem::create_directories(fonte);
  auto tarx = rodar(KIVO_PROGRAMA_TAR, {"-xf", tar, "-C", fonte});
  ASSERT_TRUE(saiuBem(tarx)) << tarx.erros;
  ASSERT_FALSE(std::filesystem::exists(fonte + "/.git"));

  // Only the program, unoptimized: the version is what is under test.
  std::vector<std::string> configurar = {"-G", "Ninja", "-S", fonte, "-B", compilacao,
                                         "-DCMAKE_BUILD_TYPE=Debug", "-DKIVO_TESTES=OFF", "-DKIVO_BENCH=OFF",
                                         "-DCMAKE_CXX_COMPILER=" KIVO_COMPILADOR};
  // With the caller's compiler cache, paths taken relative to the fresh
  // folder let a second run reuse the first one's objects.
  std::map<std::string, std::string> cache;
  if (!std::string(KIVO_LANCADOR).empty()) {
    configurar.push_back("-DCMAKE_CXX_COMPILER_LAUNCHER=" KIVO_LANCADOR);
    cache = {{"CCACHE_BASEDIR", pasta.caminho()}, {"CCACHE_NOHASHDIR", "1"}};
  }
  auto c = rodar(KIVO_CMAKE, configurar, 300s);
  ASSERT_TRUE(saiuBem(c)) << c.saida << c.erros;
  auto b = rodar(KIVO_CMAKE, {"--build", compilacao, "--target", "kivo-mcp"}, 1500s, cache);
  ASSERT_TRUE(saiuBem(b)) << b.saida << b.erros;

  auto v = rodar(compilacao + "/kivo-mcp", {"--version"});
  ASSERT_TRUE(saiuBem(v)) << v.erros;
  EXPECT_EQ(v.saida, "kivo-mcp " + data + "+" + revisao.substr(0, 7) + " (" + revisao + ")\n");
  EXPECT_TRUE(std::regex_match(v.saida, std::regex("kivo-mcp [0-9]{4}-[0-9]{2}-[0-9]{2}\\+[0-9a-f]{7} \\([0-9a-f]{40}\\)\n")))
      << v.saida;
}

}  // namespace
