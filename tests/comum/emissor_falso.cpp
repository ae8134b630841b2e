/*
 * Builds a loopback issuer on ServidorHTTP whose routes are fixed in the constructor. JWK set and
 * token answers can be swapped while the server runs. The request counters are computed from the
 * server's log of received requests, not from separate counters.
 */
#include "comum/emissor_falso.h"

#include <utility>

namespace teste {

EmissorFalso::EmissorFalso() {
  // The URL is captured by value, so the discovery route can build its document without touching
  // any member.
  const std::string emissor = srv_.url();
  srv_.roteiro([this, emissor](const Recebida& r) {
    // Discovery needs no lock. Any other path under /.well-known/, such as the RFC 8414 address,
    // falls through to 404.
    if (r.metodo == "GET" && r.caminho == "/.well-known/openid-configuration") {
      return respostaJSON(200, R"({"issuer":")" + emissor + R"(","jwks_uri":")" + emissor + R"(/jwks",)" +
                                   R"("token_endpoint":")" + emissor + R"(/token"})");
    }
    // Taken once and held until the route returns, so `chaves` and `token` cannot change state
    // halfway through an answer.
    std::lock_guard<std::mutex> g(trava_);
    if (r.metodo == "GET" && r.caminho == "/jwks") return respostaJSON(statusDoJWKS_, jwks_);
    // Until `token` has been called there is no function, and POST /token answers 404.
    if (r.metodo == "POST" && r.caminho == "/token" && token_) return token_(r);
    return Resposta{.status = 404, .corpo = "sem roteiro"};
  });
}

void EmissorFalso::chaves(std::string jwks, int status) {
  std::lock_guard<std::mutex> g(trava_);
  jwks_ = std::move(jwks);
  statusDoJWKS_ = status;
}

void EmissorFalso::token(std::function<Resposta(const Recebida&)> f) {
  std::lock_guard<std::mutex> g(trava_);
  token_ = std::move(f);
}

size_t EmissorFalso::contar(const std::string& caminho) const {
  size_t n = 0;
  // Exact path match: "/jwks?x" does not count as "/jwks".
  for (const Recebida& r : srv_.recebidas()) n += r.caminho == caminho;
  return n;
}

size_t EmissorFalso::pedidosDeDescoberta() const {
  size_t n = 0;
  // A prefix match, so requests to both discovery addresses are counted.
  for (const Recebida& r : srv_.recebidas()) n += r.caminho.rfind("/.well-known/", 0) == 0;
  return n;
}

}  // namespace teste
