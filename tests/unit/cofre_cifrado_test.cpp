// The encrypted vault, on the keychain's stand-in of comum/chaveiro_falso:
// saving and reading, the plain file migrated, and every state that is no
// session.
#include "kivo/cofre_cifrado.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "comum/arquivos.h"
#include "comum/chaveiro_falso.h"
#include "kivo/base64.h"
#include "kivo/cifra.h"

namespace {

namespace fs = std::filesystem;
using kivo::Sessao;
using teste::ChaveiroFalso;
using teste::escreverArquivo;
using teste::lerArquivo;

// Builds the one session that every test stores and compares against. The expiry is parsed from
// RFC 3339 with a fractional second and a -03:00 offset, so a save and read must keep both to
// compare equal. The parsed result is dereferenced without a check.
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

// Builds the indented, multi-line JSON that the tests write as a plain file. It holds only issuer,
// client id, access token and a literal expiry. Comparing the file against this text shows whether
// a read rewrote it.
std::string indentado(const Sessao& s) {
  return "{\n  \"emissor\": \"" + s.Emissor + "\",\n  \"client_id\": \"" + s.ClientID +
         "\",\n  \"access_token\": \"" + s.AccessToken + "\",\n  \"expira_em\": \"2026-03-01T12:34:56.5-03:00\"\n}\n";
}

// A vault on a keychain that hangs gives up on the key after one lookup and
// reads the plain file; each read is a round of its own.
TEST_F(ChaveiroFalso, ChaveiroQueTravaLeOArquivoClaro) {
  // The fake keychain hangs here. A second keychain built with 300 ms is used instead of the
  // fixture's `chaveiro`, and each read is expected to give up after a single lookup.
  modo("trava");
  auto curto = std::make_shared<kivo::chaveiroSecretService>(std::chrono::milliseconds(300));
  const std::string caminho = (raiz / "sessao.json").string();
  escreverArquivo(caminho, indentado(sessao()));
  auto cofre = kivo::NovoCofreCifrado(caminho, curto);
  // Two reads, each with the call log cleared. Both must make exactly one lookup and leave the
  // plain file unchanged, so the first hang is not remembered and no migration happens without a
  // key.
  for (int leitura = 1; leitura <= 2; ++leitura) {
    esquecerChamadas();
    auto s = cofre->Ler();
    ASSERT_TRUE(s.ok()) << s.erro().mensagem();
    EXPECT_EQ(lerArquivo(caminho), indentado(sessao()));
    EXPECT_EQ(chamadas(), "lookup\n") << "leitura " << leitura;
  }
}

TEST_F(ChaveiroFalso, GuardarELer) {
  // Neither `cfg` nor `cfg/kivo` exists yet, so `Guardar` must create the directories.
  const std::string caminho = (raiz / "cfg" / "kivo" / "sessao.json").string();
  auto cofre = kivo::NovoCofreCifrado(caminho, chaveiro);
  EXPECT_EQ(cofre->Onde(), caminho + " (cifrado; a chave está em Secret Service (secret-tool))");
  // Before any save, an absent file is reported as `ErrNenhumaSessao`, not as another error.
  EXPECT_TRUE(cofre->Ler().erro().e(kivo::ErrNenhumaSessao));

  // With a zero umask, the modes checked below are the ones the vault chooses, not ones narrowed
  // by the process mask. The old mask is restored right after the save.
  mode_t antigo = umask(0);
  base::Erro e = cofre->Guardar(sessao());
  umask(antigo);
  ASSERT_FALSE(e) << e.mensagem();
  struct stat st {};
  ASSERT_EQ(stat(caminho.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((raiz / "cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary `.novo` file may be left beside the saved file.
  EXPECT_FALSE(fs::exists(caminho + ".novo"));

  // The keychain item holds the key in base64. 32 bytes encode to 44 characters: 30 bytes give 40
  // characters, and the last 2 bytes give 4 more with one `=`.
  EXPECT_EQ(lerArquivo(item("sessao:" + caminho)).size(), 44u);
  const std::string chave = chaveDe(caminho);
  EXPECT_EQ(chave.size(), 32u);

  const std::string arquivo = lerArquivo(caminho);
  ASSERT_FALSE(arquivo.empty());
  // The file is one line. Its only newline is the last character.
  EXPECT_EQ(arquivo.find('\n'), arquivo.size() - 1);
  auto bytes = kivo::decodificarBase64(std::string_view(arquivo).substr(0, arquivo.size() - 1));
  ASSERT_TRUE(bytes.ok());
  auto compacto = kivo::sessaoEmJSON(sessao());
  ASSERT_TRUE(compacto.ok());
  // The decoded file is the compact JSON plus 28 bytes. The tamper loop in EstadosSemSessao probes
  // the edges of a leading 12-byte part and a trailing 16-byte part.
  EXPECT_EQ(bytes->size(), compacto->size() + 28);
  // `decifrar` takes the file text as written, trailing newline included.
  auto aberto = kivo::decifrar(chave, arquivo);
  ASSERT_TRUE(aberto.ok());
  // The ciphertext holds `sessaoEmJSON`'s compact form, not the indented text.
  EXPECT_EQ(*aberto, *compacto);

  auto lida = cofre->Ler();
  ASSERT_TRUE(lida.ok()) << lida.erro().mensagem();
  EXPECT_EQ(*lida, sessao());

  // A second save reuses the key and draws a new nonce.
  esquecerChamadas();
  ASSERT_FALSE(cofre->Guardar(sessao()));
  // Only a lookup happens, so the existing key is reused and nothing is stored.
  EXPECT_EQ(chamadas(), "lookup\n");
  const std::string segundo = lerArquivo(caminho);
  // The same session encrypts to a different file, because the nonce changes.
  EXPECT_NE(segundo, arquivo);
  EXPECT_EQ(chaveDe(caminho), chave);
  EXPECT_TRUE(cofre->Ler().ok());
  EXPECT_EQ(lerArquivo(caminho), segundo);  // reading an encrypted file rewrites nothing

  EXPECT_FALSE(cofre->Apagar());
  EXPECT_FALSE(fs::exists(caminho));
  // Calling `Apagar` when the file is already gone still reports no error.
  EXPECT_FALSE(cofre->Apagar());
}

// The keychain account is `"sessao:"` plus the path exactly as given, with no normalisation. A `.`
// in the path names the same file but a different account.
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
  // The plain file here carries an extra blank line at the end.
  escreverArquivo(caminho, indentado(sessao()) + "\n");
  auto cofre = kivo::NovoCofreCifrado(caminho, chaveiro);
  auto lida = cofre->Ler();
  ASSERT_TRUE(lida.ok()) << lida.erro().mensagem();
  EXPECT_EQ(lida->AccessToken, sessao().AccessToken);

  // After one read the file is migrated. A new 32-byte key is in the keychain, and the file
  // decrypts to the session that was read.
  const std::string chave = chaveDe(caminho);
  ASSERT_EQ(chave.size(), 32u);
  const std::string arquivo = lerArquivo(caminho);
  // The migrated file no longer starts like JSON.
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
  // In both keychain modes, no key can be had. Reads still parse the plain file and leave it as it
  // was, so there is no migration. `Guardar` refuses instead of writing unencrypted.
  for (const char* m : {"so-leitura", "sem-servico"}) {
    modo(m);
    for (int i = 0; i < 2; ++i) {
      auto lida = cofre->Ler();
      ASSERT_TRUE(lida.ok()) << m << ": " << lida.erro().mensagem();
      EXPECT_EQ(lerArquivo(caminho), claro) << m;
    }
    // `==` is used instead of `.e`, so the error must be exactly `ErrSemChaveiro`.
    EXPECT_TRUE(cofre->Guardar(sessao()) == kivo::ErrSemChaveiro) << m;
    EXPECT_EQ(lerArquivo(caminho), claro) << m;
  }
}

TEST_F(ChaveiroFalso, EstadosSemSessao) {
  const std::string caminho = (raiz / "sessao.json").string();
  auto cofre = kivo::NovoCofreCifrado(caminho, chaveiro);
  // This save makes the key and the encrypted file that the cases below reuse.
  ASSERT_FALSE(cofre->Guardar(sessao()));
  const std::string cifrado = lerArquivo(caminho);
  const std::string chave = chaveDe(caminho);

  // `ASSERT_FALSE` inside the lambda returns only from the lambda, so the test goes on to the next
  // case.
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
  // A refused encrypted file is left byte for byte as it was.
  EXPECT_EQ(lerArquivo(caminho), *semTokenCifrado);

  // Encrypted, plaintext that is not JSON.
  escreverArquivo(caminho, *kivo::cifrar(chave, "nada"));
  semSessao("texto cifrado não é JSON");

  // Plain content that is not a usable session.
  escreverArquivo(caminho, "{\"client_id\":\"c\"}");
  semSessao("claro sem access_token");
  // An empty file and a lone newline both count as no session.
  escreverArquivo(caminho, "");
  semSessao("vazio");
  escreverArquivo(caminho, "\n");
  semSessao("só quebra de linha");

  // Every altered byte of the decoded string.
  auto bytes = kivo::decodificarBase64(std::string_view(cifrado).substr(0, cifrado.size() - 1));
  ASSERT_TRUE(bytes.ok());
  // The positions tested are the first byte, 11 and 12 on either side of the leading 12 bytes, the
  // middle, the first of the trailing 16 bytes, and the last byte. Each file is re-encoded with
  // its newline, so only the one flipped bit differs.
  for (size_t i : {size_t{0}, size_t{11}, size_t{12}, bytes->size() / 2, bytes->size() - 16, bytes->size() - 1}) {
    std::string alterado = *bytes;
    alterado[i] = static_cast<char>(alterado[i] ^ 0x80);
    escreverArquivo(caminho, kivo::codificarBase64(alterado) + "\n");
    semSessao("byte alterado");
  }

  // Another key in the keychain: refused; a save overwrites under that key.
  escreverArquivo(caminho, cifrado);
  // A different valid 32-byte key replaces the original. Decryption fails, yet `Guardar` then
  // encrypts under this key instead of making a new one, as `decifrar` with `outra` shows.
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
  // The file is truncated and half rewritten, with the descriptor kept open. The thread writes the
  // rest after 10 ms, while `Ler` is expected to retry until the file is whole.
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
  // The retries reuse one lookup.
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

  // The file is encrypted under a 32-byte key, but the keychain holds only 16 bytes. Reading it
  // gives no session.
  escreverArquivo(caminho, *kivo::cifrar(std::string(32, '\x01'), *kivo::sessaoEmJSON(sessao())));
  guardarItem("sessao:" + caminho, kivo::codificarBase64(curta));
  EXPECT_TRUE(cofre->Ler().erro().e(kivo::ErrNenhumaSessao));

  const std::string claro = indentado(sessao());
  escreverArquivo(caminho, claro);
  // A plain file is still read with the short key, and it is not migrated.
  auto lida = cofre->Ler();
  ASSERT_TRUE(lida.ok()) << lida.erro().mensagem();
  EXPECT_EQ(lerArquivo(caminho), claro);

  auto e = cofre->Guardar(sessao());
  EXPECT_EQ(e.mensagem(), "kivo: a chave do cofre precisa de 32 bytes");
  EXPECT_EQ(lerArquivo(caminho), claro);
  // The length check fails before anything is written, not even the temporary file.
  EXPECT_FALSE(fs::exists(caminho + ".novo"));
}

TEST_F(ChaveiroFalso, ChaveQueNaoEBase64) {
  const std::string caminho = (raiz / "sessao.json").string();
  // The stored key text is not base64.
  guardarItem("sessao:" + caminho, "isto não é base64");
  auto cofre = kivo::NovoCofreCifrado(caminho, chaveiro);
  esquecerChamadas();
  auto e = cofre->Guardar(sessao());
  ASSERT_TRUE(e);
  // The error is neither "no key" nor "no keychain". That keeps `Guardar` from making and storing
  // a new key, as the single lookup and the unchanged item show.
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
  // `arquivo` is a regular file, so the directory cannot be created and the write fails. The key
  // stored before the write remains and is reused by the next attempt.
  const std::string caminho = (raiz / "arquivo" / "sessao.json").string();
  auto cofre = kivo::NovoCofreCifrado(caminho, chaveiro);
  EXPECT_TRUE(cofre->Guardar(sessao()));
  const std::string chave = chaveDe(caminho);
  EXPECT_EQ(chave.size(), 32u);
  EXPECT_TRUE(cofre->Guardar(sessao()));
  EXPECT_EQ(chaveDe(caminho), chave);
}

}  // namespace
