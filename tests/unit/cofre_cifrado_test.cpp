// The keychain through `secret-tool` and the encrypted vault. A small stand-in
// for `secret-tool`, put first on PATH, keeps its items in files, logs each
// call's arguments and input, and can be told to refuse stores, to have no
// service at all, or to hang.
#include "kivo/cofre_cifrado.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "comum/arquivos.h"

namespace {

namespace fs = std::filesystem;
using kivo::Sessao;
using teste::escreverArquivo;
using teste::lerArquivo;

std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

constexpr const char* kFalso = R"SH(#!/bin/bash
E='@ESTADO@'
printf '%s\0' "$@" > "$E/argv"
cat > "$E/stdin"
echo "$1" >> "$E/chamadas"
echo "ruido do secret-tool" >&2
modo=$(cat "$E/modo" 2>/dev/null)
args=("$@")
conta=""
for ((i = 0; i < ${#args[@]}; i++)); do
  if [ "${args[$i]}" = conta ]; then conta="${args[$((i + 1))]}"; break; fi
done
item="$E/itens/$(printf %s "$conta" | od -An -tx1 | tr -d ' \n')"
[ "$modo" = trava ] && exec sleep 30
[ "$modo" = sem-servico ] && exit 1
case "$1" in
  lookup)
    [ -f "$item" ] || exit 1
    cat "$item"
    exit 0 ;;
  store)
    [ "$modo" = so-leitura ] && exit 1
    cp "$E/stdin" "$item"
    echo "guardado"
    exit 0 ;;
  clear)
    rm -f "$item"
    exit 0 ;;
esac
exit 2
)SH";

class ChaveiroFalso : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pasta.caminho().empty());
    raiz = pasta.caminho();
    estado = raiz / "estado";
    fs::create_directories(estado / "itens");
    fs::create_directories(raiz / "bin");
    std::string script = kFalso;
    script.replace(script.find("@ESTADO@"), 8, estado.string());
    escreverArquivo(raiz / "bin" / "secret-tool", script);
    chmod((raiz / "bin" / "secret-tool").c_str(), 0755);
    const char* p = getenv("PATH");
    pathAntigo = p ? p : "/usr/bin:/bin";
    setenv("PATH", ((raiz / "bin").string() + ":" + pathAntigo).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", pathAntigo.c_str(), 1);
  }

  void modo(std::string_view m) { escreverArquivo(estado / "modo", m); }
  fs::path item(std::string_view conta) { return estado / "itens" / hex(conta); }
  void guardarItem(std::string_view conta, std::string_view valor) { escreverArquivo(item(conta), valor); }
  std::vector<std::string> argv() {
    std::string bruto = lerArquivo(estado / "argv");
    std::vector<std::string> a;
    size_t i = 0;
    while (i < bruto.size()) {
      size_t f = bruto.find('\0', i);
      a.push_back(bruto.substr(i, f - i));
      i = f + 1;
    }
    return a;
  }
  std::string chamadas() { return lerArquivo(estado / "chamadas"); }
  void esquecerChamadas() { fs::remove(estado / "chamadas"); }

  // The key the vault keeps for `caminho`, decoded.
  std::string chaveDe(const std::string& caminho) {
    auto k = kivo::decodificarBase64(lerArquivo(item("sessao:" + caminho)));
    EXPECT_TRUE(k.ok());
    return k.ok() ? *k : std::string();
  }

  std::shared_ptr<kivo::ChaveiroDoSistema> chaveiro = std::make_shared<kivo::chaveiroSecretService>();
  teste::PastaTemporaria pasta{"kivo-chaveiro"};
  fs::path raiz, estado;
  std::string pathAntigo;
};

Sessao sessao() {
  Sessao s;
  s.Emissor = "https://id.example/realms/kivo";
  s.ClientID = "kivo-cli";
  s.AccessToken = "acesso-<1>";
  s.RefreshToken = "renovacao";
  auto i = kivo::lerRFC3339("2026-03-01T12:34:56.5-03:00");
  s.ExpiraEm = *i;
  s.Nome = "Ana";
  return s;
}

std::string indentado(const Sessao& s) {
  return "{\n  \"emissor\": \"" + s.Emissor + "\",\n  \"client_id\": \"" + s.ClientID +
         "\",\n  \"access_token\": \"" + s.AccessToken + "\",\n  \"expira_em\": \"2026-03-01T12:34:56.5-03:00\"\n}\n";
}

// ------------------------------------------------------------------ Base64 and cipher

TEST(Base64, IdaEVolta) {
  struct Caso {
    std::string_view bytes, texto;
  } casos[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {"\xff\xfe\xfd", "//79"}, {"\xfb\xef", "++8="}};
  for (const auto& c : casos) {
    EXPECT_EQ(kivo::codificarBase64(c.bytes), c.texto);
    auto d = kivo::decodificarBase64(c.texto);
    ASSERT_TRUE(d.ok()) << c.texto;
    EXPECT_EQ(*d, c.bytes);
  }
  auto comQuebras = kivo::decodificarBase64("Zm9v\r\nYg==\n");
  ASSERT_TRUE(comQuebras.ok());
  EXPECT_EQ(*comQuebras, "foob");
  for (std::string_view ruim : {"Zg", "Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm9v=", "Zm-v", "Zm_v", "Zm9v Yg==", "====",
                                "Zg=a", " Zg=="}) {
    EXPECT_FALSE(kivo::decodificarBase64(ruim).ok()) << ruim;
  }
}

TEST(Cifra, FormatoELimites) {
  const std::string chave(32, 'k');
  const std::string texto = R"({"client_id":"c","access_token":"a","expira_em":"0001-01-01T00:00:00Z"})";
  auto arquivo = kivo::cifrar(chave, texto);
  ASSERT_TRUE(arquivo.ok()) << arquivo.erro().mensagem();
  ASSERT_EQ(arquivo->back(), '\n');
  EXPECT_EQ(arquivo->find('\n'), arquivo->size() - 1);
  EXPECT_EQ(arquivo->size(), 4 * ((texto.size() + 28 + 2) / 3) + 1);
  auto bytes = kivo::decodificarBase64(std::string_view(*arquivo).substr(0, arquivo->size() - 1));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->size(), texto.size() + 28);

  auto aberto = kivo::decifrar(chave, "  \n" + *arquivo + " \n");
  ASSERT_TRUE(aberto.ok()) << aberto.erro().mensagem();
  EXPECT_EQ(*aberto, texto);

  EXPECT_FALSE(kivo::decifrar(std::string(32, 'x'), *arquivo).ok());
  EXPECT_EQ(kivo::decifrar(chave, kivo::codificarBase64(std::string(11, 'n'))).erro().mensagem(),
            "kivo: conteúdo cifrado curto demais");
  auto doze = kivo::decifrar(chave, kivo::codificarBase64(std::string(12, 'n')));
  ASSERT_FALSE(doze.ok());
  EXPECT_NE(doze.erro().mensagem(), "kivo: conteúdo cifrado curto demais");
  EXPECT_FALSE(kivo::decifrar(chave, "não é base64").ok());
  for (size_t n : {0u, 16u, 31u, 33u}) {
    EXPECT_EQ(kivo::novoAEAD(std::string(n, 'k')).erro().mensagem(), "kivo: a chave do cofre precisa de 32 bytes");
    EXPECT_EQ(kivo::cifrar(std::string(n, 'k'), texto).erro().mensagem(),
              "kivo: a chave do cofre precisa de 32 bytes");
  }
  EXPECT_TRUE(kivo::novoAEAD(chave).ok());

  // Every byte of nonce, ciphertext and tag is covered by the tag.
  for (size_t i = 0; i < bytes->size(); ++i) {
    std::string alterado = *bytes;
    alterado[i] = static_cast<char>(alterado[i] ^ 0x01);
    EXPECT_FALSE(kivo::decifrar(chave, kivo::codificarBase64(alterado)).ok()) << "byte " << i;
  }
}

// ------------------------------------------------------------------ keychain

TEST_F(ChaveiroFalso, ChaveiroPadraoProcuraNoPath) {
  auto padrao = kivo::ChaveiroPadrao();
  ASSERT_NE(padrao, nullptr);
  EXPECT_EQ(padrao->Nome(), "Secret Service (secret-tool)");

  fs::create_directories(raiz / "sem-x");
  escreverArquivo(raiz / "sem-x" / "secret-tool", "#!/bin/sh\n");
  chmod((raiz / "sem-x" / "secret-tool").c_str(), 0644);
  fs::create_directories(raiz / "pasta" / "secret-tool");
  const std::string relativo = fs::relative(raiz / "bin", fs::current_path()).string();
  for (std::string path : {std::string(), (raiz / "sem-x").string(), (raiz / "pasta").string(), relativo,
                           std::string(":") + (raiz / "vazio").string()}) {
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(kivo::ChaveiroPadrao(), nullptr) << "PATH=" << path;
  }
  setenv("PATH", ((raiz / "sem-x").string() + "::" + (raiz / "bin").string()).c_str(), 1);
  EXPECT_NE(kivo::ChaveiroPadrao(), nullptr);
}

TEST_F(ChaveiroFalso, ArgumentosEEntradaExatos) {
  const std::string chave(32, '\x07');
  ASSERT_FALSE(chaveiro->Guardar("sessao:/a b/sessao.json", chave));
  EXPECT_EQ(argv(), (std::vector<std::string>{"store", "--label=Kivo CLI", "servico", "kivo-cli", "conta",
                                               "sessao:/a b/sessao.json"}));
  const std::string entrada = lerArquivo(estado / "stdin");
  EXPECT_EQ(entrada.size(), 44u);
  EXPECT_EQ(entrada, kivo::codificarBase64(chave));

  auto lida = chaveiro->Ler("sessao:/a b/sessao.json");
  ASSERT_TRUE(lida.ok()) << lida.erro().mensagem();
  EXPECT_EQ(*lida, chave);
  EXPECT_EQ(argv(), (std::vector<std::string>{"lookup", "servico", "kivo-cli", "conta", "sessao:/a b/sessao.json"}));
  EXPECT_EQ(lerArquivo(estado / "stdin"), "");
}

// The server's fd 0 carries the protocol and fd 1 its answers: the command must
// neither read the one nor write to the other (nor to fd 2).
TEST_F(ChaveiroFalso, NaoTocaNaEntradaNemNaSaidaDoServidor) {
  int entrada[2];
  ASSERT_EQ(pipe(entrada), 0);
  ASSERT_EQ(write(entrada[1], "{\"jsonrpc\":\"2.0\"}\n", 18), 18);
  const fs::path capturado = raiz / "capturado";
  int destino = open(capturado.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(destino, 0);
  fflush(stdout);
  fflush(stderr);
  int salvos[3] = {dup(0), dup(1), dup(2)};
  dup2(entrada[0], 0);
  dup2(destino, 1);
  dup2(destino, 2);

  base::Erro guardado = chaveiro->Guardar("conta", "segredo");
  auto lido = chaveiro->Ler("conta");

  fflush(stdout);
  fflush(stderr);
  for (int fd = 0; fd < 3; ++fd) {
    dup2(salvos[fd], fd);
    close(salvos[fd]);
  }
  close(destino);

  EXPECT_FALSE(guardado) << guardado.mensagem();
  ASSERT_TRUE(lido.ok()) << lido.erro().mensagem();
  EXPECT_EQ(*lido, "segredo");
  EXPECT_EQ(lerArquivo(capturado), "");
  EXPECT_EQ(lerArquivo(estado / "stdin"), "");  // lookup read its own, empty input
  // The server's input is all still there for the server.
  close(entrada[1]);
  char buf[64];
  EXPECT_EQ(read(entrada[0], buf, sizeof buf), 18);
  close(entrada[0]);
}

TEST_F(ChaveiroFalso, RespostasDaConsulta) {
  struct Caso {
    const char* nome;
    std::string valor;  // empty: no item
    bool ok;
    std::string bytes;
    bool nenhumaChave;
  } casos[] = {
      {"sem item", "", false, "", true},
      {"só espaços", " \n\t ", false, "", true},
      {"com quebra e brancos em volta", "  c2VncmVkbw==\n", true, "segredo", false},
      {"não é Base64", "s3gr3d*!", false, "", false},
      {"sem preenchimento", "c2VncmVkbw", false, "", false},
  };
  for (const auto& c : casos) {
    fs::remove(item("x"));
    if (!c.valor.empty()) guardarItem("x", c.valor);
    auto r = chaveiro->Ler("x");
    EXPECT_EQ(r.ok(), c.ok) << c.nome;
    if (r.ok()) {
      EXPECT_EQ(*r, c.bytes) << c.nome;
    } else {
      EXPECT_EQ(r.erro().e(kivo::ErrNenhumaChave), c.nenhumaChave) << c.nome << ": " << r.erro().mensagem();
    }
  }
  guardarItem("x", "c2VncmVkbw==");
  modo("sem-servico");
  EXPECT_TRUE(chaveiro->Ler("x").erro().e(kivo::ErrNenhumaChave));
  auto e = chaveiro->Guardar("x", "y");
  EXPECT_TRUE(e == kivo::ErrSemChaveiro) << e.mensagem();
  modo("so-leitura");
  EXPECT_TRUE(chaveiro->Guardar("x", "y") == kivo::ErrSemChaveiro);

  setenv("PATH", "/nenhum", 1);
  EXPECT_TRUE(chaveiro->Ler("x").erro().e(kivo::ErrNenhumaChave));
  EXPECT_TRUE(chaveiro->Guardar("x", "y") == kivo::ErrSemChaveiro);
}

TEST_F(ChaveiroFalso, ComandoQueTravaEInterrompido) {
  modo("trava");
  auto curto = std::make_shared<kivo::chaveiroSecretService>(std::chrono::milliseconds(300));
  auto inicio = std::chrono::steady_clock::now();
  auto lido = curto->Ler("x");
  // The same round: the store is not even started after the lookup hung.
  auto guardado = curto->Guardar("x", "y");
  auto gasto = std::chrono::steady_clock::now() - inicio;
  EXPECT_TRUE(lido.erro().e(kivo::ErrNenhumaChave));
  EXPECT_TRUE(guardado == kivo::ErrSemChaveiro);
  EXPECT_GE(gasto, std::chrono::milliseconds(300));
  EXPECT_LT(gasto, std::chrono::seconds(5));
  EXPECT_EQ(chamadas(), "lookup\n");
  // A new round asks the keychain again.
  curto->NovaRodada();
  EXPECT_TRUE(curto->Guardar("x", "y") == kivo::ErrSemChaveiro);
  EXPECT_EQ(chamadas(), "lookup\nstore\n");
  // Both children were killed and reaped: none is left behind.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // A vault on that keychain gives up on the key after one lookup and reads
  // the plain file; each read is a round of its own.
  const std::string caminho = (raiz / "sessao.json").string();
  escreverArquivo(caminho, indentado(sessao()));
  auto cofre = kivo::NovoCofreCifrado(caminho, curto);
  for (int leitura = 1; leitura <= 2; ++leitura) {
    esquecerChamadas();
    auto s = cofre->Ler();
    ASSERT_TRUE(s.ok()) << s.erro().mensagem();
    EXPECT_EQ(lerArquivo(caminho), indentado(sessao()));
    EXPECT_EQ(chamadas(), "lookup\n") << "leitura " << leitura;
  }
}

// ------------------------------------------------------------------ encrypted vault

TEST_F(ChaveiroFalso, GuardarELer) {
  const std::string caminho = (raiz / "cfg" / "kivo" / "sessao.json").string();
  auto cofre = kivo::NovoCofreCifrado(caminho, chaveiro);
  EXPECT_EQ(cofre->Onde(), caminho + " (cifrado; a chave está em Secret Service (secret-tool))");
  EXPECT_TRUE(cofre->Ler().erro().e(kivo::ErrNenhumaSessao));

  mode_t antigo = umask(0);
  base::Erro e = cofre->Guardar(sessao());
  umask(antigo);
  ASSERT_FALSE(e) << e.mensagem();
  struct stat st {};
  ASSERT_EQ(stat(caminho.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((raiz / "cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(caminho + ".novo"));

  EXPECT_EQ(lerArquivo(item("sessao:" + caminho)).size(), 44u);
  const std::string chave = chaveDe(caminho);
  EXPECT_EQ(chave.size(), 32u);

  const std::string arquivo = lerArquivo(caminho);
  ASSERT_FALSE(arquivo.empty());
  EXPECT_EQ(arquivo.find('\n'), arquivo.size() - 1);
  auto bytes = kivo::decodificarBase64(std::string_view(arquivo).substr(0, arquivo.size() - 1));
  ASSERT_TRUE(bytes.ok());
  auto compacto = kivo::sessaoEmJSON(sessao());
  ASSERT_TRUE(compacto.ok());
  EXPECT_EQ(bytes->size(), compacto->size() + 28);
  auto aberto = kivo::decifrar(chave, arquivo);
  ASSERT_TRUE(aberto.ok());
  EXPECT_EQ(*aberto, *compacto);

  auto lida = cofre->Ler();
  ASSERT_TRUE(lida.ok()) << lida.erro().mensagem();
  EXPECT_EQ(*lida, sessao());

  // A second save reuses the key and draws a new nonce.
  esquecerChamadas();
  ASSERT_FALSE(cofre->Guardar(sessao()));
  EXPECT_EQ(chamadas(), "lookup\n");
  const std::string segundo = lerArquivo(caminho);
  EXPECT_NE(segundo, arquivo);
  EXPECT_EQ(chaveDe(caminho), chave);
  EXPECT_TRUE(cofre->Ler().ok());
  EXPECT_EQ(lerArquivo(caminho), segundo);  // reading an encrypted file rewrites nothing

  EXPECT_FALSE(cofre->Apagar());
  EXPECT_FALSE(fs::exists(caminho));
  EXPECT_FALSE(cofre->Apagar());
}

TEST_F(ChaveiroFalso, ContaEOCaminhoComoDado) {
  fs::create_directories(raiz / "d");
  const std::string a = (raiz / "d" / "sessao.json").string();
  const std::string b = (raiz / "d" / "." / "sessao.json").string();
  ASSERT_FALSE(kivo::NovoCofreCifrado(a, chaveiro)->Guardar(sessao()));
  EXPECT_TRUE(fs::exists(item("sessao:" + a)));
  // Same file, another spelling: another account, whose key is missing.
  EXPECT_TRUE(kivo::NovoCofreCifrado(b, chaveiro)->Ler().erro().e(kivo::ErrNenhumaSessao));
}

TEST_F(ChaveiroFalso, MigraArquivoClaro) {
  const std::string caminho = (raiz / "sessao.json").string();
  escreverArquivo(caminho, indentado(sessao()) + "\n");
  auto cofre = kivo::NovoCofreCifrado(caminho, chaveiro);
  auto lida = cofre->Ler();
  ASSERT_TRUE(lida.ok()) << lida.erro().mensagem();
  EXPECT_EQ(lida->AccessToken, sessao().AccessToken);

  const std::string chave = chaveDe(caminho);
  ASSERT_EQ(chave.size(), 32u);
  const std::string arquivo = lerArquivo(caminho);
  EXPECT_NE(arquivo.front(), '{');
  auto aberto = kivo::decifrar(chave, arquivo);
  ASSERT_TRUE(aberto.ok());
  auto s = kivo::sessaoDeJSON(*aberto);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, *lida);
  EXPECT_TRUE(cofre->Ler().ok());
}

TEST_F(ChaveiroFalso, ArquivoClaroSemComoGuardarAChave) {
  const std::string caminho = (raiz / "sessao.json").string();
  const std::string claro = indentado(sessao());
  escreverArquivo(caminho, claro);
  auto cofre = kivo::NovoCofreCifrado(caminho, chaveiro);
  for (const char* m : {"so-leitura", "sem-servico"}) {
    modo(m);
    for (int i = 0; i < 2; ++i) {
      auto lida = cofre->Ler();
      ASSERT_TRUE(lida.ok()) << m << ": " << lida.erro().mensagem();
      EXPECT_EQ(lerArquivo(caminho), claro) << m;
    }
    EXPECT_TRUE(cofre->Guardar(sessao()) == kivo::ErrSemChaveiro) << m;
    EXPECT_EQ(lerArquivo(caminho), claro) << m;
  }
}

TEST_F(ChaveiroFalso, EstadosSemSessao) {
  const std::string caminho = (raiz / "sessao.json").string();
  auto cofre = kivo::NovoCofreCifrado(caminho, chaveiro);
  ASSERT_FALSE(cofre->Guardar(sessao()));
  const std::string cifrado = lerArquivo(caminho);
  const std::string chave = chaveDe(caminho);

  auto semSessao = [&](const char* nome) {
    auto r = cofre->Ler();
    ASSERT_FALSE(r.ok()) << nome;
    EXPECT_TRUE(r.erro().e(kivo::ErrNenhumaSessao)) << nome << ": " << r.erro().mensagem();
  };

  // Encrypted, plaintext without an access token: refused and not rewritten.
  Sessao semToken = sessao();
  semToken.AccessToken.clear();
  auto compacto = kivo::sessaoEmJSON(semToken);
  auto semTokenCifrado = kivo::cifrar(chave, *compacto);
  ASSERT_TRUE(semTokenCifrado.ok());
  escreverArquivo(caminho, *semTokenCifrado);
  semSessao("sem access_token");
  EXPECT_EQ(lerArquivo(caminho), *semTokenCifrado);

  // Encrypted, plaintext that is not JSON.
  escreverArquivo(caminho, *kivo::cifrar(chave, "nada"));
  semSessao("texto cifrado não é JSON");

  // Plain content that is not a usable session.
  escreverArquivo(caminho, "{\"client_id\":\"c\"}");
  semSessao("claro sem access_token");
  escreverArquivo(caminho, "");
  semSessao("vazio");
  escreverArquivo(caminho, "\n");
  semSessao("só quebra de linha");

  // Every altered byte of the decoded string.
  auto bytes = kivo::decodificarBase64(std::string_view(cifrado).substr(0, cifrado.size() - 1));
  ASSERT_TRUE(bytes.ok());
  for (size_t i : {size_t{0}, size_t{11}, size_t{12}, bytes->size() / 2, bytes->size() - 16, bytes->size() - 1}) {
    std::string alterado = *bytes;
    alterado[i] = static_cast<char>(alterado[i] ^ 0x80);
    escreverArquivo(caminho, kivo::codificarBase64(alterado) + "\n");
    semSessao("byte alterado");
  }

  // Another key in the keychain: refused; a save overwrites under that key.
  escreverArquivo(caminho, cifrado);
  const std::string outra(32, '\x5a');
  guardarItem("sessao:" + caminho, kivo::codificarBase64(outra));
  semSessao("outra chave");
  ASSERT_FALSE(cofre->Guardar(sessao()));
  EXPECT_TRUE(kivo::decifrar(outra, lerArquivo(caminho)).ok());
  EXPECT_TRUE(cofre->Ler().ok());

  // Key removed: refused; a save makes a new key.
  fs::remove(item("sessao:" + caminho));
  semSessao("chave removida");
  ASSERT_FALSE(cofre->Guardar(sessao()));
  EXPECT_NE(chaveDe(caminho), outra);
  EXPECT_TRUE(cofre->Ler().ok());
}

// An encrypted file caught half-written by another program is read again
// once it is whole; the keychain is asked once for all those reads.
TEST_F(ChaveiroFalso, LerEsperaArquivoCifradoPelaMetade) {
  const std::string caminho = (raiz / "sessao.json").string();
  auto cofre = kivo::NovoCofreCifrado(caminho, chaveiro);
  ASSERT_FALSE(cofre->Guardar(sessao()));
  const std::string cifrado = lerArquivo(caminho);
  const size_t metade = cifrado.size() / 2;
  int fd = ::open(caminho.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, cifrado.data(), metade), static_cast<ssize_t>(metade));
  esquecerChamadas();
  std::thread escritor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (void)!::write(fd, cifrado.data() + metade, cifrado.size() - metade);
    ::close(fd);
  });
  auto lida = cofre->Ler();
  escritor.join();
  ASSERT_TRUE(lida.ok()) << lida.erro().mensagem();
  EXPECT_EQ(*lida, sessao());
  EXPECT_EQ(chamadas(), "lookup\n");
  EXPECT_EQ(lerArquivo(caminho), cifrado);

  // Stays half-written: no session, still one question to the keychain.
  escreverArquivo(caminho, cifrado.substr(0, metade));
  esquecerChamadas();
  EXPECT_TRUE(cofre->Ler().erro().e(kivo::ErrNenhumaSessao));
  EXPECT_EQ(chamadas(), "lookup\n");
}

TEST_F(ChaveiroFalso, ChaveDeDezesseisBytes) {
  const std::string caminho = (raiz / "sessao.json").string();
  const std::string curta(16, '\x01');
  auto cofre = kivo::NovoCofreCifrado(caminho, chaveiro);

  escreverArquivo(caminho, *kivo::cifrar(std::string(32, '\x01'), *kivo::sessaoEmJSON(sessao())));
  guardarItem("sessao:" + caminho, kivo::codificarBase64(curta));
  EXPECT_TRUE(cofre->Ler().erro().e(kivo::ErrNenhumaSessao));

  const std::string claro = indentado(sessao());
  escreverArquivo(caminho, claro);
  auto lida = cofre->Ler();
  ASSERT_TRUE(lida.ok()) << lida.erro().mensagem();
  EXPECT_EQ(lerArquivo(caminho), claro);

  auto e = cofre->Guardar(sessao());
  EXPECT_EQ(e.mensagem(), "kivo: a chave do cofre precisa de 32 bytes");
  EXPECT_EQ(lerArquivo(caminho), claro);
  EXPECT_FALSE(fs::exists(caminho + ".novo"));
}

TEST_F(ChaveiroFalso, ChaveQueNaoEBase64) {
  const std::string caminho = (raiz / "sessao.json").string();
  guardarItem("sessao:" + caminho, "isto não é base64");
  auto cofre = kivo::NovoCofreCifrado(caminho, chaveiro);
  esquecerChamadas();
  auto e = cofre->Guardar(sessao());
  ASSERT_TRUE(e);
  EXPECT_FALSE(e.e(kivo::ErrNenhumaChave));
  EXPECT_FALSE(e.e(kivo::ErrSemChaveiro));
  EXPECT_EQ(chamadas(), "lookup\n");  // no new key was made
  EXPECT_FALSE(fs::exists(caminho));
  EXPECT_EQ(lerArquivo(item("sessao:" + caminho)), "isto não é base64");
}

TEST_F(ChaveiroFalso, FalhaAoEscreverGuardaAChaveMesmoAssim) {
  // A file where the directory should be: the key is stored first, then the
  // write fails; the next save finds and reuses that key.
  escreverArquivo(raiz / "arquivo", "x");
  const std::string caminho = (raiz / "arquivo" / "sessao.json").string();
  auto cofre = kivo::NovoCofreCifrado(caminho, chaveiro);
  EXPECT_TRUE(cofre->Guardar(sessao()));
  const std::string chave = chaveDe(caminho);
  EXPECT_EQ(chave.size(), 32u);
  EXPECT_TRUE(cofre->Guardar(sessao()));
  EXPECT_EQ(chaveDe(caminho), chave);
}

}  // namespace
