#pragma once
// An authorization server on loopback for the resource-server tests, written
// from what this server reads of one: OpenID discovery (the RFC 8414 address
// answers 404, as many providers do), the JWK set, and a token endpoint
// whose answers the test scripts (RFC 8693 token exchange).
#include <functional>
#include <mutex>
#include <string>

#include "comum/servidor_http.h"

namespace teste {

class EmissorFalso {
 public:
  EmissorFalso();

  // The issuer: "http://127.0.0.1:PORT".
  std::string url() const { return srv_.url(); }
  // The JWK set served from now on; `status` other than 200 stands for an
  // issuer whose keys are out of reach.
  void chaves(std::string jwks, int status = 200);
  // How the token endpoint answers.
  void token(std::function<Resposta(const Recebida&)> f);

  // Requests received at each address so far.
  size_t pedidosDoJWKS() const { return contar("/jwks"); }
  size_t pedidosDeToken() const { return contar("/token"); }
  size_t pedidosDeDescoberta() const;
  ServidorHTTP& servidor() { return srv_; }

 private:
  size_t contar(const std::string& caminho) const;
  mutable std::mutex trava_;  // guards jwks_, statusDoJWKS_, token_
  std::string jwks_ = R"({"keys":[]})";
  int statusDoJWKS_ = 200;
  std::function<Resposta(const Recebida&)> token_;
  // Last, so that it stops before the members its script reads go.
  ServidorHTTP srv_;
};

}  // namespace teste
