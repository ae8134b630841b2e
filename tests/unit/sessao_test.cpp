// The session record, its RFC 3339 instants and the plain-file vault.
#include "kivo/sessao.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "comum/arquivos.h"

namespace {

namespace fs = std::filesystem;
using kivo::Instante;
using kivo::Sessao;
using teste::escreverArquivo;
using teste::lerArquivo;
using teste::PastaTemporaria;

// Parses an RFC 3339 literal; a parse failure is recorded as a non-fatal expectation with the text
// and the error message, and a default-constructed Instante is returned so the calling test keeps
// running.
Instante instante(std::string_view texto) {
  auto i = kivo::lerRFC3339(texto);
  EXPECT_TRUE(i.ok()) << texto << ": " << i.erro().mensagem();
  return i.ok() ? *i : Instante{};
}

// Returns the permission bits together with the setuid, setgid and sticky bits; masking with 07777
// drops the file-type bits, so a plain file compares equal to 0600 rather than to 0100600.
mode_t modo(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets only the two fields that the JSON form writes even when empty; every other text stays empty
// and ExpiraEm stays unset.
Sessao minima() {
  Sessao s;
  s.ClientID = "kivo-cli";
  s.AccessToken = "tok";
  return s;
}

Sessao completa() {
  Sessao s;
  s.Emissor = "https://id.example/realms/kivo";
  s.Contexto = "ctx-1";
  s.BaseAPI = "https://api.example/api/v1";
  s.ClientID = "kivo-cli";
  s.AccessToken = "acesso";
  s.RefreshToken = "renovacao";
  s.ExpiraEm = instante("2026-03-01T12:34:56.1234567-03:00");
  s.Assinante = "Ana <ana@example.com> & cia";
  s.Nome = "Ana Ção";
  return s;
}

// ------------------------------------------------------------------ instants

TEST(SessaoJSON, MinimaTemTresChaves) {
  // An unset ExpiraEm is written as the zero instant 0001-01-01T00:00:00Z. client_id and
  // access_token appear even when empty, so a default Sessao still yields those three keys.
  auto j = kivo::sessaoEmJSON(minima());
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(*j, R"({"client_id":"kivo-cli","access_token":"tok","expira_em":"0001-01-01T00:00:00Z"})");
  auto vazia = kivo::sessaoEmJSON(Sessao{});
  ASSERT_TRUE(vazia.ok());
  EXPECT_EQ(*vazia, R"({"client_id":"","access_token":"","expira_em":"0001-01-01T00:00:00Z"})");
}

TEST(SessaoJSON, CompletaNaOrdemDosCampos) {
  // Keys come out in the struct's field order, with no spaces between tokens. The empty-text case
  // in Leitura shows that empty optional texts are left out.
  auto j = kivo::sessaoEmJSON(completa());
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(*j,
            R"({"emissor":"https://id.example/realms/kivo","contexto":"ctx-1",)"
            R"("base_api":"https://api.example/api/v1","client_id":"kivo-cli","access_token":"acesso",)"
            R"("refresh_token":"renovacao","expira_em":"2026-03-01T12:34:56.1234567-03:00",)"
            R"("assinante":"Ana \u003cana@example.com\u003e \u0026 cia","nome":"Ana Ção"})");
}

TEST(SessaoJSON, IdaEVoltaIdentica) {
  // `s` is a copy of each session, so overwriting its ExpiraEm on each inner pass leaves minima()
  // and completa() untouched. The instants cover nine fractional digits with a +05:45 offset, no
  // fraction, a single nanosecond with -11:30, and the zero instant.
  for (Sessao s : {minima(), completa()}) {
    for (std::string_view expira : {"2026-03-01T12:34:56.123456789+05:45", "2026-03-01T12:34:56Z",
                                    "1999-12-31T23:59:59.000000001-11:30", "0001-01-01T00:00:00Z"}) {
      s.ExpiraEm = instante(expira);
      auto primeiro = kivo::sessaoEmJSON(s);
      ASSERT_TRUE(primeiro.ok());
      auto lida = kivo::sessaoDeJSON(*primeiro);
      ASSERT_TRUE(lida.ok()) << *primeiro;
      // Checks identico in addition to the whole-session == on the next line, so the parsed
      // instant must match under both comparisons, not only one of them.
      EXPECT_TRUE(lida->ExpiraEm.identico(s.ExpiraEm)) << expira;
      EXPECT_EQ(*lida, s);
      auto segundo = kivo::sessaoEmJSON(*lida);
      ASSERT_TRUE(segundo.ok());
      // Writing the parsed session again must give the first text byte for byte, so a read
      // followed by a write is a fixed point of the format.
      EXPECT_EQ(*segundo, *primeiro);
    }
  }
}

TEST(SessaoJSON, Leitura) {
  // Reading is lenient in one direction: unknown keys are dropped, and a missing or null
  // expira_em, a null text, and a top-level null all read as unset or empty. A zero instant
  // written with an offset comes back in the canonical Z form. It rejects a non-string where a
  // text or instant belongs, a top-level array, empty input and any text after the object.
  struct Caso {
    const char* nome;
    std::string_view json;
    bool ok;
    std::string_view regravado;  // compact form written back, when ok
  } casos[] = {
      {"chave estranha descartada",
       R"({"client_id":"c","access_token":"a","expira_em":"2026-01-02T03:04:05Z","perfil":{"x":[1,2]}})", true,
       R"({"client_id":"c","access_token":"a","expira_em":"2026-01-02T03:04:05Z"})"},
      {"sem expira_em", R"({"client_id":"c","access_token":"a"})", true,
       R"({"client_id":"c","access_token":"a","expira_em":"0001-01-01T00:00:00Z"})"},
      {"expira_em null", R"({"client_id":"c","access_token":"a","expira_em":null})", true,
       R"({"client_id":"c","access_token":"a","expira_em":"0001-01-01T00:00:00Z"})"},
      {"textos null", R"({"emissor":null,"client_id":"c","access_token":"a","nome":null})", true,
       R"({"client_id":"c","access_token":"a","expira_em":"0001-01-01T00:00:00Z"})"},
      {"textos vazios omitidos", R"({"emissor":"","client_id":"c","access_token":"a","refresh_token":""})", true,
       R"({"client_id":"c","access_token":"a","expira_em":"0001-01-01T00:00:00Z"})"},
      {"instante zero com offset", R"({"client_id":"c","access_token":"a","expira_em":"0001-01-01T01:00:00+01:00"})",
       true, R"({"client_id":"c","access_token":"a","expira_em":"0001-01-01T00:00:00Z"})"},
      {"ordem e espaços livres", "\n { \"access_token\" : \"a\" ,\n\t\"client_id\":\"c\" } \n", true,
       R"({"client_id":"c","access_token":"a","expira_em":"0001-01-01T00:00:00Z"})"},
      {"null no topo", "null", true, R"({"client_id":"","access_token":"","expira_em":"0001-01-01T00:00:00Z"})"},
      {"expira_em número", R"({"client_id":"c","access_token":"a","expira_em":1767323045})", false, ""},
      {"expira_em malformado", R"({"client_id":"c","access_token":"a","expira_em":"amanhã"})", false, ""},
      {"expira_em objeto", R"({"client_id":"c","access_token":"a","expira_em":{}})", false, ""},
      {"texto com número", R"({"client_id":7,"access_token":"a"})", false, ""},
      {"texto com booleano", R"({"client_id":"c","access_token":"a","nome":true})", false, ""},
      {"vetor no topo", "[]", false, ""},
      {"vazio", "", false, ""},
      {"texto depois", R"({"client_id":"c","access_token":"a"} {})", false, ""},
  };
  for (const auto& c : casos) {
    auto s = kivo::sessaoDeJSON(c.json);
    EXPECT_EQ(s.ok(), c.ok) << c.nome;
    // Skips the rewrite when parsing failed or was expected to fail, because a mismatch there has
    // already been reported by the EXPECT_EQ above.
    if (!s.ok() || !c.ok) continue;
    auto j = kivo::sessaoEmJSON(*s);
    ASSERT_TRUE(j.ok());
    EXPECT_EQ(*j, c.regravado) << c.nome;
  }
}

// ------------------------------------------------------------------ questions

TEST(Sessao, ValidaEIntermediada) {
  // The table pins down both predicates. Intermediada holds exactly when Contexto and BaseAPI are
  // both non-empty, whatever the other fields hold. Valida also needs non-empty client_id and
  // access_token, plus either an Emissor or an intermediated pair. So a Contexto without BaseAPI,
  // or the reverse, is invalid when there is no Emissor.
  struct Caso {
    const char* nome;
    std::string emissor, contexto, base, client, access;
    bool valida, intermediada;
  } casos[] = {
      {"emissor", "https://id", "", "", "c", "a", true, false},
      {"intermediada", "", "ctx", "https://api", "c", "a", true, true},
      {"intermediada com emissor", "https://id", "ctx", "https://api", "c", "a", true, true},
      {"contexto sem base", "", "ctx", "", "c", "a", false, false},
      {"base sem contexto", "", "", "https://api", "c", "a", false, false},
      {"sem access_token", "https://id", "ctx", "https://api", "c", "", false, true},
      {"sem client_id", "https://id", "ctx", "https://api", "", "a", false, true},
      {"nada", "", "", "", "", "", false, false},
  };
  for (const auto& c : casos) {
    Sessao s;
    s.Emissor = c.emissor;
    s.Contexto = c.contexto;
    s.BaseAPI = c.base;
    s.ClientID = c.client;
    s.AccessToken = c.access;
    EXPECT_EQ(s.Valida(), c.valida) << c.nome;
    EXPECT_EQ(s.Intermediada(), c.intermediada) << c.nome;
  }
}

TEST(Sessao, Vencido) {
  // The half second in `agora` makes every case below test sub-second arithmetic, not whole
  // seconds.
  const Instante agora = instante("2026-03-01T12:00:00.5Z");
  struct Caso {
    const char* expira;  // nullptr: unset
    bool vencido;
  } casos[] = {
      {"2026-03-01T12:01:01.5Z", false},           // 61 s left
      {"2026-03-01T12:01:00.500000001Z", false},   // 60 s and 1 ns left
      {"2026-03-01T12:01:00.5Z", true},            // exactly 60 s
      {"2026-03-01T09:01:00.5-03:00", true},       // the same instant written elsewhere
      {"2026-03-01T15:01:01.5+03:00", false},      // 61 s, another offset
      {"2026-03-01T12:00:59.5Z", true},            // 59 s
      {"2026-03-01T11:00:00Z", true},              // already past
      {nullptr, false},
  };
  // The cases show a session counts as expired once 60 s or less remain, at nanosecond resolution.
  // For example, 12:01:00.500000001 minus 12:00:00.5 is 60 s plus 1 ns, so it is not expired,
  // while exactly 60 s is. The offset used to write the instant does not change the result.
  for (const auto& c : casos) {
    Sessao s = minima();
    if (c.expira) s.ExpiraEm = instante(c.expira);
    EXPECT_EQ(s.Vencido(agora), c.vencido) << (c.expira ? c.expira : "não definido");
  }
  // An unset expiry never counts as expired, even at the last second of year 9999.
  Sessao semExpiracao = minima();
  EXPECT_FALSE(semExpiracao.Vencido(instante("9999-12-31T23:59:59Z")));
}

// ------------------------------------------------------------------ plain vault

TEST(CofreDeArquivo, ArquivoByteAByte) {
  // The parent directory "kivo" does not exist yet, so this also covers Guardar creating it.
  // Guardar returns an error that is false on success, which is why success is asserted with
  // ASSERT_FALSE.
  PastaTemporaria pasta{"kivo-sessao"};
  fs::path caminho = pasta / "kivo" / "sessao.json";
  auto cofre = kivo::NovoCofre(caminho.string());
  EXPECT_EQ(cofre->Onde(), caminho.string());

  ASSERT_FALSE(cofre->Guardar(minima()));
  // The file form uses two-space indentation, ": " after each key, one key per line and a final
  // newline. Key order, omitted empties and escaping are the same as in the compact form.
  EXPECT_EQ(lerArquivo(caminho),
            "{\n"
            "  \"client_id\": \"kivo-cli\",\n"
            "  \"access_token\": \"tok\",\n"
            "  \"expira_em\": \"0001-01-01T00:00:00Z\"\n"
            "}\n");

  Sessao s = completa();
  ASSERT_FALSE(cofre->Guardar(s));
  const std::string esperado =
      "{\n"
      "  \"emissor\": \"https://id.example/realms/kivo\",\n"
      "  \"contexto\": \"ctx-1\",\n"
      "  \"base_api\": \"https://api.example/api/v1\",\n"
      "  \"client_id\": \"kivo-cli\",\n"
      "  \"access_token\": \"acesso\",\n"
      "  \"refresh_token\": \"renovacao\",\n"
      "  \"expira_em\": \"2026-03-01T12:34:56.1234567-03:00\",\n"
      "  \"assinante\": \"Ana \\u003cana@example.com\\u003e \\u0026 cia\",\n"
      "  \"nome\": \"Ana Ção\"\n"
      "}\n";
  EXPECT_EQ(lerArquivo(caminho), esperado);

  auto lida = cofre->Ler();
  ASSERT_TRUE(lida.ok()) << lida.erro().mensagem();
  EXPECT_EQ(*lida, s);
  // Saving the session just read must reproduce the file byte for byte. The check for ".novo"
  // confirms that a successful save leaves no temporary beside the file.
  ASSERT_FALSE(cofre->Guardar(*lida));
  EXPECT_EQ(lerArquivo(caminho), esperado);
  EXPECT_FALSE(fs::exists(caminho.string() + ".novo"));
}

TEST(CofreDeArquivo, ChaveEstranhaSomeAoGuardar) {
  PastaTemporaria pasta{"kivo-sessao"};
  fs::path caminho = pasta / "sessao.json";
  // The file holds an unknown key and a null expira_em. Reading gives an unset expiry, and the
  // next save drops "perfil" and writes the zero instant in its place.
  escreverArquivo(caminho,
                  R"({"emissor":"https://id","client_id":"c","access_token":"a","perfil":"x","expira_em":null})");
  auto cofre = kivo::NovoCofre(caminho.string());
  auto s = cofre->Ler();
  ASSERT_TRUE(s.ok()) << s.erro().mensagem();
  EXPECT_FALSE(s->ExpiraEm.definido);
  ASSERT_FALSE(cofre->Guardar(*s));
  EXPECT_EQ(lerArquivo(caminho),
            "{\n  \"emissor\": \"https://id\",\n  \"client_id\": \"c\",\n  \"access_token\": \"a\",\n"
            "  \"expira_em\": \"0001-01-01T00:00:00Z\"\n}\n");
}

TEST(CofreDeArquivo, ModosDosNovosArquivos) {
  PastaTemporaria pasta{"kivo-sessao"};
  // With umask 0, the modes seen are exactly the ones the vault asks for and not the process
  // mask's result. The mask is restored before any ASSERT, so a failure here cannot leave umask 0
  // for later tests.
  mode_t antigo = umask(0);
  fs::path caminho = pasta / "a" / "b" / "sessao.json";
  auto e = kivo::NovoCofre(caminho.string())->Guardar(minima());
  umask(antigo);
  ASSERT_FALSE(e) << e.mensagem();
  // The file is created 0600, and each missing directory on the way to it is created 0700.
  EXPECT_EQ(modo(caminho), 0600u);
  EXPECT_EQ(modo(pasta / "a"), 0700u);
  EXPECT_EQ(modo(pasta / "a" / "b"), 0700u);

  // An existing directory keeps its mode.
  fs::path outro = pasta / "existente";
  fs::create_directory(outro);
  // The directory already exists, so its 0755 mode must survive a save inside it.
  chmod(outro.c_str(), 0755);
  ASSERT_FALSE(kivo::NovoCofre((outro / "sessao.json").string())->Guardar(minima()));
  EXPECT_EQ(modo(outro), 0755u);
}

TEST(CofreDeArquivo, LeituraSemSessao) {
  PastaTemporaria pasta{"kivo-sessao"};
  const fs::path caminho = pasta / "sessao.json";
  struct Caso {
    const char* nome;
    std::string conteudo;
  } casos[] = {
      {"vazio", ""},
      {"null", "null"},
      {"texto depois do objeto", R"({"emissor":"https://id","client_id":"c","access_token":"a"}x)"},
      {"dois objetos", R"({"emissor":"https://id","client_id":"c","access_token":"a"}{})"},
      {"não é JSON", "emissor=https://id"},
      {"tipo errado", R"({"emissor":"https://id","client_id":"c","access_token":["a"]})"},
      {"expira_em número", R"({"emissor":"https://id","client_id":"c","access_token":"a","expira_em":0})"},
      {"sem access_token", R"({"emissor":"https://id","client_id":"c"})"},
      {"sem client_id", R"({"emissor":"https://id","access_token":"a"})"},
      {"sem emissor nem intermediação", R"({"client_id":"c","access_token":"a","contexto":"x"})"},
  };
  // One vault object is reused for every case, and the success check at the end shows that Ler
  // rereads the file on each call. Empty, malformed and wrongly typed contents, and sessions that
  // fail Valida, are all reported as ErrNenhumaSessao, the same as a missing file or a missing
  // parent directory.
  auto cofre = kivo::NovoCofre(caminho.string());
  for (const auto& c : casos) {
    escreverArquivo(caminho, c.conteudo);
    auto s = cofre->Ler();
    ASSERT_FALSE(s.ok()) << c.nome;
    EXPECT_TRUE(s.erro().e(kivo::ErrNenhumaSessao)) << c.nome << ": " << s.erro().mensagem();
  }
  escreverArquivo(caminho, R"({"emissor":"https://id","client_id":"c","access_token":"a"})");
  EXPECT_TRUE(cofre->Ler().ok());

  for (const fs::path& ausente : {pasta / "nada.json", pasta / "sem" / "pasta" / "sessao.json"}) {
    auto s = kivo::NovoCofre(ausente.string())->Ler();
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.erro().e(kivo::ErrNenhumaSessao)) << ausente;
  }
}

TEST(CofreDeArquivo, DiretorioNoLugarDoArquivoEErroDeLeitura) {
  PastaTemporaria pasta{"kivo-sessao"};
  fs::path caminho = pasta / "sessao.json";
  // A directory where the file should be is an I/O failure and not "no session". The message must
  // name the path so the user can find it.
  fs::create_directory(caminho);
  auto s = kivo::NovoCofre(caminho.string())->Ler();
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.erro().e(kivo::ErrNenhumaSessao));
  EXPECT_NE(s.erro().mensagem().find(caminho.string()), std::string::npos) << s.erro().mensagem();
}

TEST(CofreDeArquivo, SemPermissaoEErroDeLeitura) {
  // Skipped for root, because root ignores permission bits and would read the file. For anyone
  // else, a mode-0 file is a read error distinct from ErrNenhumaSessao.
  if (geteuid() == 0) GTEST_SKIP() << "root lê qualquer arquivo";
  PastaTemporaria pasta{"kivo-sessao"};
  fs::path caminho = pasta / "sessao.json";
  escreverArquivo(caminho, R"({"emissor":"https://id","client_id":"c","access_token":"a"})");
  chmod(caminho.c_str(), 0);
  auto s = kivo::NovoCofre(caminho.string())->Ler();
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.erro().e(kivo::ErrNenhumaSessao));
}

TEST(CofreDeArquivo, ArquivoNovoAntigoEReescrito) {
  PastaTemporaria pasta{"kivo-sessao"};
  fs::path caminho = pasta / "sessao.json";
  fs::path novo = caminho.string() + ".novo";
  // The stale temporary is longer than any session written here. If the save reused it without
  // truncating, trailing 'x' bytes would remain, so the byte-exact check below proves the new file
  // holds only the new text.
  escreverArquivo(novo, std::string(5000, 'x'));  // left by a save that failed half-way
  auto cofre = kivo::NovoCofre(caminho.string());
  ASSERT_FALSE(cofre->Guardar(minima()));
  EXPECT_FALSE(fs::exists(novo));
  EXPECT_EQ(lerArquivo(caminho),
            "{\n  \"client_id\": \"kivo-cli\",\n  \"access_token\": \"tok\",\n"
            "  \"expira_em\": \"0001-01-01T00:00:00Z\"\n}\n");
}

TEST(CofreDeArquivo, RenomeacaoQueFalhaNaoDeixaTemporario) {
  PastaTemporaria pasta{"kivo-sessao"};
  // A non-empty directory where the session file goes: the rename fails.
  fs::path caminho = pasta / "sessao.json";
  // rename cannot replace a non-empty directory. The save must fail with "rename" in its message,
  // remove its temporary, and leave the directory and its contents as they were.
  fs::create_directories(caminho / "dentro");
  auto e = kivo::NovoCofre(caminho.string())->Guardar(completa());
  ASSERT_TRUE(e);
  EXPECT_NE(e.mensagem().find("rename"), std::string::npos) << e.mensagem();
  EXPECT_FALSE(fs::exists(caminho.string() + ".novo"));
  EXPECT_TRUE(fs::is_directory(caminho / "dentro"));
}

TEST(CofreDeArquivo, EscritaQueFalhaNaoTocaNaSessao) {
  PastaTemporaria pasta{"kivo-sessao"};
  fs::path caminho = pasta / "sessao.json";
  auto cofre = kivo::NovoCofre(caminho.string());
  ASSERT_FALSE(cofre->Guardar(completa()));
  const std::string antes = lerArquivo(caminho);
  // A directory named like the temporary makes opening it fail. Guardar reports an error, and the
  // stored session stays byte-identical to before.
  fs::create_directory(caminho.string() + ".novo");  // the temporary file cannot be opened
  Sessao outra = completa();
  outra.AccessToken = "outro";
  EXPECT_TRUE(cofre->Guardar(outra));
  EXPECT_EQ(lerArquivo(caminho), antes);

  // A file where a parent directory should be: nothing is written.
  auto e = kivo::NovoCofre((caminho / "x" / "sessao.json").string())->Guardar(outra);
  EXPECT_TRUE(e);
  EXPECT_EQ(lerArquivo(caminho), antes);
}

TEST(CofreDeArquivo, Apagar) {
  PastaTemporaria pasta{"kivo-sessao"};
  fs::path caminho = pasta / "sessao.json";
  auto cofre = kivo::NovoCofre(caminho.string());
  ASSERT_FALSE(cofre->Guardar(completa()));
  // Apagar succeeds twice, so deleting an absent session is not an error. Afterwards Ler reports
  // ErrNenhumaSessao.
  EXPECT_FALSE(cofre->Apagar());
  EXPECT_FALSE(fs::exists(caminho));
  EXPECT_FALSE(cofre->Apagar());
  EXPECT_TRUE(cofre->Ler().erro().e(kivo::ErrNenhumaSessao));
}

// Two vault objects on one path (as two processes would be): a reader beside a
// writer that keeps replacing the file sees one whole session or the other,
// never a torn or mixed file.
TEST(CofreDeArquivo, LeitorNuncaVeArquivoPelaMetade) {
  PastaTemporaria pasta{"kivo-sessao"};
  const std::string caminho = (pasta / "sessao.json").string();
  // The two sessions differ greatly in size, because longa's token alone is 20000 bytes. A torn
  // file would then have a length neither full text has, which the raw-bytes check below catches.
  Sessao curta = completa();
  curta.Assinante.clear();
  curta.Nome.clear();
  Sessao longa = completa();
  longa.AccessToken = std::string(20000, 'L');
  auto escritor = kivo::NovoCofre(caminho);
  auto leitor = kivo::NovoCofre(caminho);
  ASSERT_FALSE(escritor->Guardar(curta));
  // The exact bytes of each save are captured once here, so every later raw read can be compared
  // against them.
  std::string textoCurta = lerArquivo(caminho);
  ASSERT_FALSE(escritor->Guardar(longa));
  std::string textoLonga = lerArquivo(caminho);

  std::atomic<bool> parar{false};
  std::atomic<int> falhasAoGuardar{0};
  // The writer alternates longa and curta and counts failed saves. Each failure is an error,
  // because every save should succeed even while the reader is active.
  std::thread t([&] {
    for (int i = 0; !parar.load(); ++i) {
      if (escritor->Guardar(i % 2 ? curta : longa)) falhasAoGuardar++;
    }
  });
  int lidas = 0, curtas = 0, longas = 0;
  const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  bool bom = true;
  while (bom && std::chrono::steady_clock::now() < fim) {
    auto s = leitor->Ler();
    if (!s.ok()) {
      ADD_FAILURE() << s.erro().mensagem();
      bom = false;
    } else if (*s == curta) {
      ++curtas;
    } else if (*s == longa) {
      ++longas;
    } else {
      ADD_FAILURE() << "sessão misturada";
      bom = false;
    }
    // Reads the bytes directly, outside the vault, so a file that happens to parse but differs
    // from both saved texts is still caught.
    std::string bruto = lerArquivo(caminho);
    if (bruto != textoCurta && bruto != textoLonga) {
      ADD_FAILURE() << "arquivo de " << bruto.size() << " bytes";
      bom = false;
    }
    ++lidas;
  }
  parar = true;
  t.join();
  EXPECT_EQ(falhasAoGuardar.load(), 0);
  // Both shapes must have been seen within the 700 ms, which shows the reader actually overlapped
  // the writer's replacements.
  EXPECT_GT(curtas, 0);
  EXPECT_GT(longas, 0);
  RecordProperty("leituras", lidas);
}

// The command-line tool saves by writing ".novo" in place and renaming it. A
// save of ours that lands while the tool is half-way through its ".novo" must
// not share that open file with it: the stored session is ours, whole, and
// what the tool goes on writing never reaches it.
TEST(CofreDeArquivo, SalvarNoMeioDaEscritaDaCLINaoMisturaOsTextos) {
  PastaTemporaria pasta{"kivo-sessao"};
  const std::string caminho = (pasta / "sessao.json").string();
  const std::string novo = caminho + ".novo";
  Sessao daCLI = completa();
  daCLI.AccessToken = "da-cli";
  daCLI.Nome = std::string(600, 'n');  // longer than ours: a mix would keep its tail
  // The tool's text is the compact form plus a newline. Half of it is written below, and the file
  // descriptor is held open across our save.
  const std::string textoDaCLI = *kivo::sessaoEmJSON(daCLI) + "\n";
  const size_t metade = textoDaCLI.size() / 2;

  // The flags mirror a tool that truncates and rewrites ".novo" in place, so our save runs while
  // that file is open and half full.
  int fd = ::open(novo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, textoDaCLI.data(), metade), static_cast<ssize_t>(metade));

  auto cofre = kivo::NovoCofre(caminho);
  // Our save has to produce its own whole file even though another writer holds ".novo" open at
  // this moment.
  ASSERT_FALSE(cofre->Guardar(completa()));
  const std::string nosso = lerArquivo(caminho);

  // The tool finishes its write and tries its rename.
  const size_t resto = textoDaCLI.size() - metade;
  EXPECT_EQ(::write(fd, textoDaCLI.data() + metade, resto), static_cast<ssize_t>(resto));
  ::close(fd);
  (void)::rename(novo.c_str(), caminho.c_str());

  // Whatever the tool's rename does, the session file must still hold our text byte for byte, and
  // it must parse back to completa().
  EXPECT_EQ(lerArquivo(caminho), nosso);
  auto lida = cofre->Ler();
  ASSERT_TRUE(lida.ok()) << "arquivo misturado:\n" << lerArquivo(caminho);
  EXPECT_EQ(*lida, completa());
  // Nothing of ours is left beside it.
  for (const auto& e : fs::directory_iterator(pasta.caminho())) {
    EXPECT_EQ(e.path().filename(), "sessao.json");
  }
}

// A reader that catches a file another program is still writing in place (the
// tool's ".novo", put over the session by a rename before it was whole) waits
// for it a little rather than calling the session missing. A file that stays
// bad, or goes away, is answered as before.
TEST(CofreDeArquivo, LerEsperaQuemAindaEscreveNoLugar) {
  enum class Depois { Completa, Remove, Nada };
  struct Caso {
    const char* nome;
    Depois depois;
    bool ok;
  };
  const Caso casos[] = {
      {"o escritor termina", Depois::Completa, true},
      {"o arquivo some", Depois::Remove, false},
      {"fica pela metade", Depois::Nada, false},
  };
  // Each case starts with half a valid session written directly to the session path, as a writer
  // working in place would leave it.
  const std::string texto = *kivo::sessaoEmJSON(completa()) + "\n";
  const size_t metade = texto.size() / 2;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    PastaTemporaria pasta{"kivo-sessao"};
    const std::string caminho = (pasta / "sessao.json").string();
    int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, texto.data(), metade), static_cast<ssize_t>(metade));
    // After 10 ms the writer either finishes the text, unlinks the path while its descriptor is
    // still open, or leaves the half. In each case it closes the descriptor.
    std::thread escritor([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (c.depois == Depois::Completa) {
        (void)!::write(fd, texto.data() + metade, texto.size() - metade);
      } else if (c.depois == Depois::Remove) {
        ::unlink(caminho.c_str());
      }
      ::close(fd);
    });
    const auto inicio = std::chrono::steady_clock::now();
    // Ler starts at once, normally while the file is still half written, so it must wait briefly
    // to reach the finished text in the first case.
    auto lida = kivo::NovoCofre(caminho)->Ler();
    const auto levou = std::chrono::steady_clock::now() - inicio;
    escritor.join();
    if (c.ok) {
      ASSERT_TRUE(lida.ok()) << lida.erro().mensagem();
      EXPECT_EQ(*lida, completa());
    } else {
      ASSERT_FALSE(lida.ok());
      EXPECT_TRUE(lida.erro().e(kivo::ErrNenhumaSessao)) << lida.erro().mensagem();
    }
    // The 500 ms ceiling bounds that wait, including in the two cases where the file never becomes
    // a whole session.
    EXPECT_LT(levou, std::chrono::milliseconds(500));
  }
}

// The same race left to chance: the tool saving in a tight loop beside our
// saves. Right after each of ours the file holds a whole session, ours or the
// tool's, never an empty or half-written one.
TEST(CofreDeArquivo, SalvarAoLadoDaCLIEmLacoDeixaSempreUmaSessaoInteira) {
  PastaTemporaria pasta{"kivo-sessao"};
  const std::string caminho = (pasta / "sessao.json").string();
  const std::string novo = caminho + ".novo";
  Sessao daCLI = completa();
  daCLI.AccessToken = "da-cli";
  daCLI.Nome = std::string(300, 'n');
  // The tool's session differs from ours in token and name, so a read can tell which writer's file
  // it found.
  const std::string textoDaCLI = *kivo::sessaoEmJSON(daCLI) + "\n";
  auto cofre = kivo::NovoCofre(caminho);
  ASSERT_FALSE(cofre->Guardar(completa()));

  std::atomic<bool> parar{false};
  std::atomic<int> salvasDaCLI{0};
  // The tool truncates and writes ".novo" in full, closes it, then renames it over the session
  // file. A failed open just tries again on the next turn.
  std::thread cli([&] {
    while (!parar.load()) {
      int fd = ::open(novo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) continue;
      bool ok = ::write(fd, textoDaCLI.data(), textoDaCLI.size()) == static_cast<ssize_t>(textoDaCLI.size());
      ::close(fd);
      if (ok && ::rename(novo.c_str(), caminho.c_str()) == 0) ++salvasDaCLI;
    }
  });
  int salvas = 0, perdidas = 0, ruins = 0;
  std::string ruim;
  const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < fim && ruins == 0) {
    // The tool's rename may take ".novo" away before ours: that save fails.
    base::Erro e = cofre->Guardar(completa());
    if (e) {
      // rfind with position 0 is a starts-with test. A lost race must fail in the rename of our
      // temporary, with the path followed by a space, and not at any earlier step.
      EXPECT_EQ(e.mensagem().rfind("rename " + novo + " ", 0), 0u) << e.mensagem();
      ++perdidas;
    }
    ++salvas;
    auto lida = cofre->Ler();
    // After each of our saves, a read must give either our session or the tool's. The first
    // failure stops the loop and keeps the raw file for the report.
    if (!lida.ok() || (*lida != completa() && *lida != daCLI)) {
      ++ruins;
      ruim = lerArquivo(caminho);
    }
  }
  parar = true;
  cli.join();
  EXPECT_EQ(ruins, 0) << "depois de " << salvas << " salvas o arquivo tinha " << ruim.size() << " bytes:\n" << ruim;
  // At least one of the tool's renames must have succeeded, which shows the two writers really did
  // race.
  EXPECT_GT(salvasDaCLI.load(), 0);
  RecordProperty("salvas", salvas);
  RecordProperty("perdidas", perdidas);
}

}  // namespace
