#include "kivo/cofre_cifrado.h"

#include "base/texto.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

extern char** environ;

namespace kivo {

const base::Erro ErrNenhumaChave = base::Erro::novo("kivo: nenhuma chave guardada no chaveiro");
const base::Erro ErrSemChaveiro = base::Erro::novo("kivo: este sistema não tem chaveiro utilizável");

namespace {

constexpr size_t kTamanhoDaChave = 32;
constexpr size_t kTamanhoDoNonce = 12;
constexpr size_t kTamanhoDaEtiqueta = 16;
constexpr size_t kLimiteDeSaida = 1 << 20;  // far beyond any Base64 secret

constexpr std::string_view kServico = "kivo-cli";
constexpr std::string_view kRotulo = "--label=Kivo CLI";

// Overwrites a secret's bytes before the memory is given back.
void apagar(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// Clears a secret held in a local when it goes out of scope.
struct Limpar {
  std::string& s;
  ~Limpar() { apagar(s); }
};

std::string erroDoSistema(std::string_view o, int numero) {
  char buf[256];
  std::string m(o);
  m += ": ";
  m += strerror_r(numero, buf, sizeof buf);
  return m;
}

std::string erroOpenSSL(std::string_view o) {
  unsigned long codigo = ERR_get_error();
  ERR_clear_error();
  std::string m("kivo: ");
  m += o;
  if (codigo != 0) {
    char buf[256];
    ERR_error_string_n(codigo, buf, sizeof buf);
    m += ": ";
    m += buf;
  }
  return m;
}

base::Resultado<std::string> aleatorio(size_t n) {
  std::string s(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n)) != 1) {
    return base::Erro::novo(erroOpenSSL("a fonte aleatória falhou"));
  }
  return s;
}

// An executable regular file named `nome` in an absolute PATH directory. A
// relative directory (or an empty entry, meaning the working directory) is not
// searched: the working directory is no place to pick a keychain program from.
std::string buscarNoPath(std::string_view nome) {
  if (nome.find('/') != std::string_view::npos) return std::string(nome);
  const char* path = getenv("PATH");
  if (path == nullptr) return {};
  std::string_view resto(path);
  while (true) {
    size_t p = resto.find(':');
    std::string_view dir = resto.substr(0, p);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidato(dir);
      candidato += '/';
      candidato += nome;
      struct stat st {};
      if (stat(candidato.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidato.c_str(), X_OK) == 0) {
        return candidato;
      }
    }
    if (p == std::string_view::npos) break;
    resto.remove_prefix(p + 1);
  }
  return {};
}

// Moves a descriptor off 0, 1 and 2 so that duplicating it onto one of them in
// the child always makes a fresh, inheritable descriptor.
int longeDosPadroes(int fd) {
  if (fd > 2) return fd;
  int novo = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return novo;
}

void fechar(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Tubo {
  int ler = -1, escrever = -1;
  ~Tubo() {
    fechar(ler);
    fechar(escrever);
  }
  base::Erro abrir() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return base::Erro::novo(erroDoSistema("kivo: pipe", errno));
    ler = longeDosPadroes(fds[0]);
    escrever = longeDosPadroes(fds[1]);
    if (ler < 0 || escrever < 0) return base::Erro::novo(erroDoSistema("kivo: pipe", errno));
    return {};
  }
};

int64_t msRestantes(std::chrono::steady_clock::time_point prazo) {
  // Rounded up, so that a poll that times out has really reached the deadline.
  auto r = std::chrono::ceil<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now()).count();
  return r < 0 ? 0 : r;
}

void dormir(std::chrono::microseconds d) {
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(d.count() / 1'000'000);
  ts.tv_nsec = static_cast<long>(d.count() % 1'000'000) * 1000;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The exit status of `pid`, waiting until `prazo`; -2 when it is still running then.
int esperarAte(pid_t pid, std::chrono::steady_clock::time_point prazo) {
  std::chrono::microseconds pausa(500);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= prazo) return -2;
    dormir(pausa);
    if (pausa < std::chrono::milliseconds(20)) pausa *= 2;
  }
}

void matarEColher(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// ---------------------------------------------------------------- Base64

std::string codificarBase64(std::string_view bytes) {
  static constexpr char alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  s.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    s += alfabeto[v >> 18 & 63];
    s += alfabeto[v >> 12 & 63];
    s += alfabeto[v >> 6 & 63];
    s += alfabeto[v & 63];
  }
  if (size_t resto = bytes.size() - i; resto > 0) {
    uint32_t v = b(i) << 16 | (resto == 2 ? b(i + 1) << 8 : 0);
    s += alfabeto[v >> 18 & 63];
    s += alfabeto[v >> 12 & 63];
    s += resto == 2 ? alfabeto[v >> 6 & 63] : '=';
    s += '=';
  }
  return s;
}

base::Resultado<std::string> decodificarBase64(std::string_view texto) {
  auto valor = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  auto invalido = [](size_t pos) {
    return base::Erro::novo("illegal base64 data at input byte " + std::to_string(pos));
  };
  // Line breaks carry nothing; every other character counts, and `posicao`
  // keeps each one's offset in the input for the error.
  std::string limpo;
  std::vector<size_t> posicao;
  limpo.reserve(texto.size());
  for (size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '\n' || texto[i] == '\r') continue;
    limpo += texto[i];
    posicao.push_back(i);
  }
  std::string out;
  out.reserve(limpo.size() / 4 * 3);
  for (size_t q = 0; q < limpo.size(); q += 4) {
    if (q + 4 > limpo.size()) return invalido(posicao[q]);  // padding is required
    const bool ultimo = q + 4 == limpo.size();
    int v[4] = {0, 0, 0, 0};
    int preenchimento = 0;
    for (int k = 0; k < 4; ++k) {
      char c = limpo[q + static_cast<size_t>(k)];
      if (c == '=' && ultimo && k >= 2) {
        if (k == 2 && limpo[q + 3] != '=') return invalido(posicao[q + 3]);
        preenchimento = 4 - k;
        break;
      }
      v[k] = valor(c);
      if (v[k] < 0) return invalido(posicao[q + static_cast<size_t>(k)]);
    }
    uint32_t n = static_cast<uint32_t>(v[0]) << 18 | static_cast<uint32_t>(v[1]) << 12;
    if (preenchimento < 2) n |= static_cast<uint32_t>(v[2]) << 6;
    if (preenchimento < 1) n |= static_cast<uint32_t>(v[3]);
    out += static_cast<char>(n >> 16 & 0xFF);
    if (preenchimento < 2) out += static_cast<char>(n >> 8 & 0xFF);
    if (preenchimento < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

// ---------------------------------------------------------------- commands

base::Resultado<saidaDeComando> executarComando(const std::vector<std::string>& argumentos, std::string_view entrada,
                                                std::chrono::milliseconds limite) {
  if (argumentos.empty()) return base::Erro::novo("kivo: comando vazio");
  const std::string programa = buscarNoPath(argumentos[0]);
  if (programa.empty()) {
    return base::Erro::novo("kivo: " + argumentos[0] + " não está no PATH");
  }

  // The whole input goes into the pipe before the child starts and the write
  // end is closed at once: the child reads it and then end of input, and the
  // server never writes to a pipe whose reader may be gone (no SIGPIPE).
  Tubo in, out;
  if (auto e = in.abrir()) return e;
  if (auto e = out.abrir()) return e;
  if (!entrada.empty()) {
    int capacidade = fcntl(in.escrever, F_GETPIPE_SZ);
    if (capacidade >= 0 && static_cast<size_t>(capacidade) < entrada.size()) {
      fcntl(in.escrever, F_SETPIPE_SZ, static_cast<int>(entrada.size()));
      capacidade = fcntl(in.escrever, F_GETPIPE_SZ);
    }
    if (capacidade < 0 || static_cast<size_t>(capacidade) < entrada.size()) {
      return base::Erro::novo("kivo: entrada grande demais para " + argumentos[0]);
    }
    size_t escrito = 0;
    while (escrito < entrada.size()) {
      ssize_t n = ::write(in.escrever, entrada.data() + escrito, entrada.size() - escrito);
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Erro::novo(erroDoSistema("kivo: write", errno));
      }
      escrito += static_cast<size_t>(n);
    }
  }
  fechar(in.escrever);

  // The child gets its own standard input, output and error: the server's fd 0
  // and 1 carry the protocol and must never be touched by it.
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, in.ler, 0);
  posix_spawn_file_actions_adddup2(&acoes, out.escrever, 1);
  posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&acoes, 3);
#endif
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  sigset_t vazio, todos;
  sigemptyset(&vazio);
  sigfillset(&todos);
  sigdelset(&todos, SIGKILL);
  sigdelset(&todos, SIGSTOP);
  posix_spawnattr_setsigmask(&atributos, &vazio);
  posix_spawnattr_setsigdefault(&atributos, &todos);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(argumentos.size() + 1);
  for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const auto prazo = std::chrono::steady_clock::now() + limite;
  int r = posix_spawn(&pid, programa.c_str(), &acoes, &atributos, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  posix_spawnattr_destroy(&atributos);
  fechar(in.ler);
  fechar(out.escrever);
  if (r != 0) return base::Erro::novo(erroDoSistema("kivo: " + argumentos[0], r));

  auto estourou = [&]() {
    matarEColher(pid);
    return base::Erro::novo("kivo: " + argumentos[0] + " não terminou em " + std::to_string(limite.count()) +
                            " ms e foi interrompido");
  };

  saidaDeComando res;
  char buf[4096];
  while (out.ler >= 0) {
    struct pollfd p {out.ler, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(msRestantes(prazo), INT_MAX)));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      matarEColher(pid);
      return base::Erro::novo(erroDoSistema("kivo: poll", e));
    }
    if (n == 0) {
      if (std::chrono::steady_clock::now() >= prazo) return estourou();
      continue;
    }
    ssize_t lidos = ::read(out.ler, buf, sizeof buf);
    if (lidos < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      fechar(out.ler);
      break;
    }
    if (lidos == 0) {
      fechar(out.ler);
      break;
    }
    if (res.saida.size() < kLimiteDeSaida) res.saida.append(buf, static_cast<size_t>(lidos));
  }
  int status = esperarAte(pid, prazo);
  if (status == -2) {
    apagar(res.saida);
    return estourou();
  }
  res.status = status;
  return res;
}

// ---------------------------------------------------------------- keychain

std::shared_ptr<ChaveiroDoSistema> ChaveiroPadrao() {
  if (buscarNoPath("secret-tool").empty()) return nullptr;
  return std::make_shared<chaveiroSecretService>();
}

base::Resultado<std::string> chaveiroSecretService::Ler(const std::string& conta) {
  auto r = executarComando({"secret-tool", "lookup", "servico", std::string(kServico), "conta", conta}, {}, limite_);
  if (!r.ok() || r->status != 0) return ErrNenhumaChave;
  Limpar limpar{r->saida};
  std::string_view texto = base::aparar(r->saida);
  if (texto.empty()) return ErrNenhumaChave;
  return decodificarBase64(texto);
}

base::Erro chaveiroSecretService::Guardar(const std::string& conta, std::string_view segredo) {
  std::string texto = codificarBase64(segredo);
  Limpar limpar{texto};
  auto r = executarComando(
      {"secret-tool", "store", std::string(kRotulo), "servico", std::string(kServico), "conta", conta}, texto,
      limite_);
  if (!r.ok() || r->status != 0) return ErrSemChaveiro;
  return {};
}

base::Erro chaveiroSecretService::Apagar(const std::string& conta) {
  auto r = executarComando({"secret-tool", "clear", "servico", std::string(kServico), "conta", conta}, {}, limite_);
  if (!r.ok() || r->status != 0) return ErrSemChaveiro;
  return {};
}

// ---------------------------------------------------------------- cipher

struct aead {
  unsigned char chave[kTamanhoDaChave];
};

void liberarAEAD::operator()(aead* a) const {
  OPENSSL_cleanse(a->chave, sizeof a->chave);
  delete a;
}

base::Resultado<AEAD> novoAEAD(std::string_view chave) {
  if (chave.size() != kTamanhoDaChave) return base::Erro::novo("kivo: a chave do cofre precisa de 32 bytes");
  AEAD a(new aead);
  std::memcpy(a->chave, chave.data(), kTamanhoDaChave);
  return a;
}

namespace {

struct LiberarContexto {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Contexto = std::unique_ptr<EVP_CIPHER_CTX, LiberarContexto>;

// nonce ‖ ciphertext ‖ tag
base::Resultado<std::string> selar(const aead& a, std::string_view nonce, std::string_view texto) {
  if (texto.size() > static_cast<size_t>(INT_MAX) - kTamanhoDaEtiqueta) {
    return base::Erro::novo("kivo: conteúdo grande demais para cifrar");
  }
  Contexto ctx(EVP_CIPHER_CTX_new());
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, a.chave, iv) != 1) {
    return base::Erro::novo(erroOpenSSL("não consegui preparar o AES-GCM"));
  }
  std::string out(nonce);
  out.resize(nonce.size() + texto.size() + kTamanhoDaEtiqueta);
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + nonce.size();
  int n = 0, fim = 0;
  if (EVP_EncryptUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(texto.data()),
                        static_cast<int>(texto.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + n, &fim) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTamanhoDaEtiqueta, dst + n + fim) != 1) {
    apagar(out);
    return base::Erro::novo(erroOpenSSL("não consegui cifrar"));
  }
  return out;
}

base::Resultado<std::string> abrir(const aead& a, std::string_view nonce, std::string_view selado) {
  const auto falhou = [] { return base::Erro::novo("cipher: message authentication failed"); };
  if (selado.size() < kTamanhoDaEtiqueta) return falhou();
  size_t tamanho = selado.size() - kTamanhoDaEtiqueta;
  if (tamanho > static_cast<size_t>(INT_MAX)) return falhou();
  Contexto ctx(EVP_CIPHER_CTX_new());
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, a.chave, iv) != 1) {
    return base::Erro::novo(erroOpenSSL("não consegui preparar o AES-GCM"));
  }
  std::string out(tamanho, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, fim = 0;
  std::string etiqueta(selado.substr(tamanho));
  if (EVP_DecryptUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(selado.data()),
                        static_cast<int>(tamanho)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTamanhoDaEtiqueta, etiqueta.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + n, &fim) != 1) {
    ERR_clear_error();
    apagar(out);
    return falhou();
  }
  return out;
}

}  // namespace

base::Resultado<std::string> cifrar(std::string_view chave, std::string_view texto) {
  auto a = novoAEAD(chave);
  if (!a.ok()) return a.erro();
  auto nonce = aleatorio(kTamanhoDoNonce);
  if (!nonce.ok()) return nonce.erro();
  auto selado = selar(**a, *nonce, texto);
  if (!selado.ok()) return selado.erro();
  std::string arquivo = codificarBase64(*selado);
  arquivo += '\n';
  return arquivo;
}

base::Resultado<std::string> decifrar(std::string_view chave, std::string_view arquivo) {
  auto bytes = decodificarBase64(base::aparar(arquivo));
  if (!bytes.ok()) return bytes.erro();
  auto a = novoAEAD(chave);
  if (!a.ok()) return a.erro();
  std::string_view b(*bytes);
  if (b.size() < kTamanhoDoNonce) return base::Erro::novo("kivo: conteúdo cifrado curto demais");
  return abrir(**a, b.substr(0, kTamanhoDoNonce), b.substr(kTamanhoDoNonce));
}

// ---------------------------------------------------------------- encrypted vault

std::shared_ptr<Cofre> NovoCofreCifrado(std::string caminho, std::shared_ptr<ChaveiroDoSistema> chaveiro) {
  return std::make_shared<cofreCifrado>(std::move(caminho), std::move(chaveiro));
}

std::string cofreCifrado::Onde() const { return caminho + " (cifrado; a chave está em " + chaveiro->Nome() + ")"; }

base::Erro cofreCifrado::Apagar() {
  std::lock_guard trava(mu);
  return removerArquivo(caminho);
}

base::Erro cofreCifrado::Guardar(Sessao s) {
  std::lock_guard trava(mu);
  return guardarSemTrava(s);
}

base::Resultado<Sessao> cofreCifrado::Ler() {
  std::lock_guard trava(mu);
  // The keychain is asked once, and only when there is a file.
  std::optional<base::Resultado<std::string>> chave;
  auto ler = lerSessaoDoArquivo(caminho, [&](const std::string& conteudo) -> base::Resultado<Sessao> {
    if (!chave) chave = chaveiro->Ler(conta());
    if (chave->ok()) {
      auto texto = decifrar(**chave, conteudo);
      if (texto.ok()) {
        Limpar limparTexto{*texto};
        // Decrypted but not a usable session: that is the answer, no migration.
        return sessaoValida(*texto);
      }
    }
    // No key, or a file this key does not open: perhaps a plain session file.
    auto [s, migrou] = migrarDeClaro(conteudo);
    if (!migrou) return ErrNenhumaSessao;
    return s;
  });
  if (chave && chave->ok()) apagar(**chave);
  return ler;
}

std::pair<Sessao, bool> cofreCifrado::migrarDeClaro(std::string_view bytes) {
  auto s = sessaoValida(bytes);
  if (!s.ok()) return {Sessao{}, false};
  // A failed save leaves the file plain; the next read tries again.
  base::ignorar(guardarSemTrava(*s));
  return {std::move(*s), true};
}

base::Erro cofreCifrado::guardarSemTrava(const Sessao& s) {
  auto lida = chaveiro->Ler(conta());
  std::string chave;
  Limpar limparChave{chave};
  if (lida.ok()) {
    chave = std::move(*lida);
  } else if (lida.erro().e(ErrNenhumaChave)) {
    // The key goes into the keychain before the file is written, so a later
    // failure leaves a key that the next save reuses.
    auto nova = aleatorio(kTamanhoDaChave);
    if (!nova.ok()) return nova.erro();
    chave = std::move(*nova);
    if (auto e = chaveiro->Guardar(conta(), chave)) return e;
  } else {
    return lida.erro();
  }
  auto texto = sessaoEmJSON(s);
  if (!texto.ok()) return texto.erro();
  Limpar limparTexto{*texto};
  auto arquivo = cifrar(chave, *texto);
  if (!arquivo.ok()) return arquivo.erro();
  return substituirArquivo(caminho, *arquivo);
}

}  // namespace kivo
