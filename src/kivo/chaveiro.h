#pragma once
// The system keychain: the freedesktop Secret Service through `secret-tool`,
// which keeps the key of the encrypted session vault.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"
#include "base/resultado.h"
#include "kivo/processo.h"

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

}  // namespace kivo
