#pragma once
// The system keychain (the freedesktop Secret Service through `secret-tool`)
// and the encrypted session vault whose AES-256-GCM key lives in it.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"
#include "base/resultado.h"
#include "kivo/base64.h"
#include "kivo/processo.h"
#include "kivo/sessao.h"

namespace kivo {

// "kivo: nenhuma chave guardada no chaveiro"
extern const base::Erro ErrNenhumaChave;
// "kivo: este sistema não tem chaveiro utilizável"
extern const base::Erro ErrSemChaveiro;

// Small secrets kept in the user's desktop keychain, one per account name.
// Secrets are bytes held in a std::string.
class ChaveiroDoSistema {
 public:
  virtual ~ChaveiroDoSistema() = default;
  virtual base::Erro Apagar(const std::string& conta) = 0;
  virtual base::Erro Guardar(const std::string& conta, std::string_view segredo) = 0;
  // The secret, ErrNenhumaChave when there is none, or a decoding error.
  virtual base::Resultado<std::string> Ler(const std::string& conta) = 0;
  virtual std::string Nome() const = 0;
  // Begins a new round of use: one read of the vault with the save that may
  // follow it (a start-up, or one API call).
  virtual void NovaRodada() {}
};

// The Secret Service through `secret-tool` (attributes servico=kivo-cli and
// conta=<account>, label "Kivo CLI", the secret as one Base64 line). Each
// command is bounded by `limite`: one that outlives it is killed and counts as
// failed (a Secret Service that holds its bus name but never answers would
// otherwise keep secret-tool waiting for its D-Bus timeouts). Once one has,
// the rest of the round fails at once without running: a hanging keychain
// costs a start-up or a call one bound, not one per command.
class chaveiroSecretService : public ChaveiroDoSistema {
 public:
  static constexpr std::chrono::milliseconds kLimitePadrao{10'000};
  explicit chaveiroSecretService(std::chrono::milliseconds limite = kLimitePadrao) : limite_(limite) {}

  base::Erro Apagar(const std::string& conta) override;
  base::Erro Guardar(const std::string& conta, std::string_view segredo) override;
  base::Resultado<std::string> Ler(const std::string& conta) override;
  std::string Nome() const override { return "Secret Service (secret-tool)"; }
  void NovaRodada() override { estourou_ = false; }

 private:
  // The command's run, or a failure without running it once the round has
  // seen a command outlive its bound.
  base::Resultado<saidaDeComando> executar(const std::vector<std::string>& argumentos, std::string_view entrada);

  std::chrono::milliseconds limite_;
  std::atomic<bool> estourou_{false};
};

// A Secret Service keychain when an executable `secret-tool` is on PATH;
// nullptr otherwise. Whether a service answers is found out at first use.
std::shared_ptr<ChaveiroDoSistema> ChaveiroPadrao();

// The session file encrypted with AES-256-GCM under a key kept in the keychain
// under the account "sessao:" + caminho. A plain session file is read and
// rewritten encrypted.
class cofreCifrado : public Cofre {
 public:
  cofreCifrado(std::string caminho, std::shared_ptr<ChaveiroDoSistema> chaveiro)
      : caminho(std::move(caminho)), chaveiro(std::move(chaveiro)) {}
  cofreCifrado(const cofreCifrado&) = delete;
  cofreCifrado& operator=(const cofreCifrado&) = delete;

  // Removes the session file; the key stays in the keychain.
  base::Erro Apagar() override;
  base::Erro Guardar(Sessao s) override;
  base::Resultado<Sessao> Ler() override;
  std::string Onde() const override;

  std::string conta() const { return "sessao:" + caminho; }

 private:
  // The save itself; the caller holds `mu` (it is not re-entrant).
  base::Erro guardarSemTrava(const Sessao& s);
  // A plain session file: the session and true after an attempt to rewrite it
  // encrypted (whose outcome does not matter); false when it is not a Valida one.
  std::pair<Sessao, bool> migrarDeClaro(std::string_view bytes);

  const std::string caminho;
  const std::shared_ptr<ChaveiroDoSistema> chaveiro;
  std::mutex mu;
};

std::shared_ptr<Cofre> NovoCofreCifrado(std::string caminho, std::shared_ptr<ChaveiroDoSistema> chaveiro);

// Opaque handle of the AES-256-GCM cipher for one key.
struct aead;
struct liberarAEAD {
  void operator()(aead* a) const;
};
using AEAD = std::unique_ptr<aead, liberarAEAD>;

// "kivo: a chave do cofre precisa de 32 bytes" unless the key has 32 bytes.
base::Resultado<AEAD> novoAEAD(std::string_view chave);
// Base64(nonce ‖ ciphertext ‖ tag) followed by a line feed.
base::Resultado<std::string> cifrar(std::string_view chave, std::string_view texto);
// The plaintext of a file written by cifrar (white space around it ignored).
base::Resultado<std::string> decifrar(std::string_view chave, std::string_view arquivo);

}  // namespace kivo
