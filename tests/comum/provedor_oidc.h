#pragma once
// A real OpenID Connect provider on loopback for the tests: oauth2-mock-server
// run with node by tests/idp/provedor.mjs. It serves discovery and the
// refresh-token grant, rotates refresh tokens, and prints one JSON line per
// token request it receives.
#include <chrono>
#include <optional>
#include <string>

#include "comum/processo.h"

namespace teste {

// The full path of an executable on PATH, if any.
std::optional<std::string> programaNoPath(const std::string& nome);

class ProvedorOIDC {
 public:
  ProvedorOIDC() = default;
  ~ProvedorOIDC();  // stops it

  // Starts it, accepting `refreshInicial` for client `cliente`. Gives an empty
  // text when it runs, or why it cannot run here (for GTEST_SKIP).
  std::string iniciar(const std::string& refreshInicial, const std::string& cliente);

  // "http://127.0.0.1:PORT", without trailing slash.
  const std::string& emissor() const { return emissor_; }
  // The provider's record of the next token request (none within `prazo`).
  std::optional<std::string> proximoPedido(std::chrono::milliseconds prazo);
  std::string erros() const { return p_ ? p_->erros() : ""; }

 private:
  std::optional<Processo> p_;
  std::string emissor_;
};

}  // namespace teste
