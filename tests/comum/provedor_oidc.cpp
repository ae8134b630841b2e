/*
 * Starts the node-based OpenID provider as a child Processo and reads its issuer from its first
 * output line. Each later output line is read as one token-request record. `iniciar` checks its
 * prerequisites and returns a reason instead of failing, so tests can skip where node or the npm
 * packages are absent.
 */
#include "comum/provedor_oidc.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace teste {

// Checks PATH entries in order and returns the first executable match. Empty entries are skipped
// rather than taken as the current directory.
std::optional<std::string> programaNoPath(const std::string& nome) {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string c = dir + "/" + nome;
    if (::access(c.c_str(), X_OK) == 0) return c;
  }
  return std::nullopt;
}

// A SIGTERM lets node shut down cleanly within up to 5 s. If it is still running, the Processo
// destructor then kills it.
ProvedorOIDC::~ProvedorOIDC() {
  if (p_ && p_->iniciado()) {
    p_->sinalizar(SIGTERM);
    (void)p_->esperar(std::chrono::seconds(5));
  }
}

std::string ProvedorOIDC::iniciar(const std::string& refreshInicial, const std::string& cliente) {
  // KIVO_FONTE is the source tree root; the script and its node_modules are looked up under
  // tests/idp.
  const std::string pasta = std::string(KIVO_FONTE) + "/tests/idp";
  auto node = programaNoPath("node");
  if (!node) return "node não está no PATH: o provedor OpenID real não pode rodar";
  if (!std::filesystem::exists(pasta + "/node_modules/oauth2-mock-server")) {
    return "tests/idp/node_modules ausente: rode scripts/instalar-dependencias (npm ci em tests/idp)";
  }
  OpcoesDeProcesso op;
  op.argumentos = {pasta + "/provedor.mjs", refreshInicial, cliente};
  op.ambiente = ambienteMinimo();
  // Run from its own folder, so node resolves the packages installed there.
  op.diretorio = pasta;
  p_.emplace(*node, std::move(op));
  if (!p_->iniciado()) return "node não iniciou: " + p_->falha();
  // The first stdout line must be the issuer URL within 30 s. Anything else, or nothing, is
  // reported along with stderr.
  auto linha = p_->lerLinha(std::chrono::seconds(30));
  if (!linha || linha->rfind("http://127.0.0.1:", 0) != 0) {
    return "o provedor não disse seu emissor; stderr: " + p_->erros();
  }
  emissor_ = *linha;
  return {};
}

std::optional<std::string> ProvedorOIDC::proximoPedido(std::chrono::milliseconds prazo) {
  // Before `iniciar`, there is no process and the answer is none.
  return p_ ? p_->lerLinha(prazo) : std::nullopt;
}

}  // namespace teste
