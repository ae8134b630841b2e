// The client secret read from a file: the line break at its end removed, a
// file others can read accepted with a warning, and every file that is no
// secret refused without its contents in the message.
#include "transporte/segredo_do_cliente.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "comum/arquivos.h"

namespace {

TEST(SegredoDoCliente, LidoDoArquivo) {
  teste::PastaTemporaria pasta;
  struct Caso {
    const char* nome;
    std::string conteudo;
    mode_t modo;
    std::string segredo;  // empty: refused
    std::string mensagem;  // the refusal's end, or a part of the warning
  };
  const Caso casos[] = {
      {"com quebra de linha", "s3gr3do-1\n", 0600, "s3gr3do-1", ""},
      {"com CRLF", "s3gr3do-2\r\n", 0400, "s3gr3do-2", ""},
      {"sem quebra", "s3gr3do-3", 0640, "s3gr3do-3", ""},
      {"legível por todos", "s3gr3do-4\n", 0644, "s3gr3do-4", "pode ser lido por qualquer usuário (modo 0644)"},
      {"vazio", "", 0600, "", ": vazio"},
      {"só quebras", "\n\r\n", 0600, "", ": vazio"},
      {"com caractere de controle", "s3gr\x01do-5\n", 0600, "", ": tem caractere de controle"},
      {"duas linhas", "s3gr3do-6\noutra\n", 0600, "", ": tem caractere de controle"},
      {"grande demais", std::string(4097, 'x'), 0600, "", "maior que 4096 bytes"},
  };
  for (const Caso& c : casos) {
    const std::string caminho = pasta.caminho() + "/segredo";
    {
      std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
      f << c.conteudo;
    }
    ASSERT_EQ(::chmod(caminho.c_str(), c.modo), 0);
    auto s = transporte::lerSegredoDoArquivo(caminho);
    if (c.segredo.empty()) {
      ASSERT_FALSE(s) << c.nome;
      const std::string& m = s.erro().mensagem();
      EXPECT_NE(m.find(c.mensagem), std::string::npos) << c.nome << ": " << m;
      EXPECT_EQ(m.find("s3gr"), std::string::npos) << c.nome << ": " << m;
      continue;
    }
    ASSERT_TRUE(s) << c.nome << ": " << s.erro().mensagem();
    EXPECT_EQ(s->segredo, c.segredo) << c.nome;
    if (c.mensagem.empty()) {
      EXPECT_EQ(s->aviso, "") << c.nome;
    } else {
      EXPECT_NE(s->aviso.find(c.mensagem), std::string::npos) << c.nome << ": " << s->aviso;
    }
  }
}

TEST(SegredoDoCliente, OQueNaoEArquivoComum) {
  teste::PastaTemporaria pasta;
  const std::string fifo = pasta.caminho() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& caminho : {fifo, pasta.caminho(), pasta.caminho() + "/ausente", std::string("/dev/zero")}) {
    auto s = transporte::lerSegredoDoArquivo(caminho);
    ASSERT_FALSE(s) << caminho;
    EXPECT_EQ(s.erro().mensagem().rfind("segredo do cliente \"" + caminho + "\": ", 0), 0u) << s.erro().mensagem();
  }
}

}  // namespace
