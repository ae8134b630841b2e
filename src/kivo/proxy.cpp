/*
 * Reads the tunnel proxy from the environment and builds the error for a proxy that refused
 * CONNECT; that error carries a RecusaDoProxy holding the proxy and the status.
 */
#include "kivo/proxy.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "base/url.h"

namespace kivo {

std::string proxyDoTunel(const std::function<const char*(const char*)>& ler) {
  std::string proxy;
  // The first set, non-empty value wins; an empty one is skipped, so HTTPS_PROXY counts when
  // https_proxy is set but empty.
  for (const char* nome : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = ler ? ler(nome) : std::getenv(nome);
    if (v != nullptr && *v != '\0') {
      proxy = v;
      break;
    }
  }
  if (proxy.empty()) return proxy;
  if (proxy.find("://") == std::string::npos) proxy.insert(0, "http://");
  return base::semSenha(proxy);
}

base::Erro recusaDoProxy(std::string proxy, int status) {
  auto carga = std::make_shared<RecusaDoProxy>();
  carga->proxy = std::move(proxy);
  carga->status = status;
  std::string quem = carga->proxy.empty() ? std::string("o proxy") : "o proxy " + base::citar(carga->proxy);
  std::string mensagem = quem + " recusou o túnel: CONNECT respondeu " + std::to_string(status);
  return base::Erro::comCarga(std::move(mensagem), std::move(carga));
}

}  // namespace kivo
