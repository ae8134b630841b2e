#pragma once
// The encrypted session vault: the session file sealed with AES-256-GCM
// (kivo/cifra) under a key kept in the system keychain (kivo/chaveiro).
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/erro.h"
#include "base/resultado.h"
#include "kivo/chaveiro.h"
#include "kivo/sessao.h"

namespace kivo {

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

}  // namespace kivo
