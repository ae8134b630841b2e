#include "kivo/cofre_cifrado.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <optional>

#include "base/arquivo.h"
#include "base/texto.h"

namespace kivo {

const base::Erro ErrNenhumaChave = base::Erro::novo("kivo: nenhuma chave guardada no chaveiro");
const base::Erro ErrSemChaveiro = base::Erro::novo("kivo: este sistema não tem chaveiro utilizável");

namespace {

constexpr size_t kTamanhoDaChave = 32;
constexpr size_t kTamanhoDoNonce = 12;
constexpr size_t kTamanhoDaEtiqueta = 16;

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

}  // namespace

// ---------------------------------------------------------------- keychain

std::shared_ptr<ChaveiroDoSistema> ChaveiroPadrao() {
  if (buscarNoPath("secret-tool").empty()) return nullptr;
  return std::make_shared<chaveiroSecretService>();
}

base::Resultado<saidaDeComando> chaveiroSecretService::executar(const std::vector<std::string>& argumentos,
                                                                 std::string_view entrada) {
  if (estourou_) return base::Erro::envolver("kivo: o chaveiro já não respondeu a tempo", ErrComandoEstourou);
  auto r = executarComando(argumentos, entrada, limite_);
  if (!r.ok() && r.erro().e(ErrComandoEstourou)) estourou_ = true;
  return r;
}

base::Resultado<std::string> chaveiroSecretService::Ler(const std::string& conta) {
  auto r = executar({"secret-tool", "lookup", "servico", std::string(kServico), "conta", conta}, {});
  if (!r.ok() || r->status != 0) return ErrNenhumaChave;
  Limpar limpar{r->saida};
  std::string_view texto = base::aparar(r->saida);
  if (texto.empty()) return ErrNenhumaChave;
  return decodificarBase64(texto);
}

base::Erro chaveiroSecretService::Guardar(const std::string& conta, std::string_view segredo) {
  std::string texto = codificarBase64(segredo);
  Limpar limpar{texto};
  auto r = executar({"secret-tool", "store", std::string(kRotulo), "servico", std::string(kServico), "conta", conta},
                    texto);
  if (!r.ok() || r->status != 0) return ErrSemChaveiro;
  return {};
}

base::Erro chaveiroSecretService::Apagar(const std::string& conta) {
  auto r = executar({"secret-tool", "clear", "servico", std::string(kServico), "conta", conta}, {});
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
  return base::removerArquivo(caminho);
}

base::Erro cofreCifrado::Guardar(Sessao s) {
  std::lock_guard trava(mu);
  return guardarSemTrava(s);
}

base::Resultado<Sessao> cofreCifrado::Ler() {
  std::lock_guard trava(mu);
  // Every start-up and every call begins with this read: a keychain that hung
  // in an earlier one is asked again, once.
  chaveiro->NovaRodada();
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
  return base::substituirArquivo(caminho, *arquivo);
}

}  // namespace kivo
