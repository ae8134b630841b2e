#pragma once
// This server as an OAuth 2.1 resource server, for the HTTP transport: the
// bearer token of each request verified (a JWT from the configured issuer,
// for this server's canonical address), the platform token for that caller
// obtained by token exchange (the caller's own token is never passed on),
// the Protected Resource Metadata document (RFC 9728) and the
// WWW-Authenticate challenge of a 401.
//
// Thread-safe: any number of requests may verify and exchange at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/contexto.h"
#include "base/resultado.h"
#include "kivo/http.h"
#include "transporte/jwks.h"
#include "transporte/jwt.h"
#include "transporte/troca_de_token.h"

namespace transporte {

struct OpcoesOAuth {
  std::string emissor;     // the issuer (--emissor), exactly as its tokens' "iss"
  std::string urlPublica;  // this server's canonical address (--url-publica): the audience required
  std::string clienteId, clienteSegredo;  // this server as a confidential client, for the exchange
  std::string recursoDaAPI;               // the platform API's address, asked for in the exchange
  std::vector<std::string> escopos;       // scopes_supported of the metadata; none: left out
};

// A caller whose token was verified.
struct Chamador {
  std::string sujeito;  // "sub"
  std::string token;    // the verified access token (the exchange's subject token)
  int64_t expira = 0;   // its "exp", seconds since the Unix epoch
};

class Autorizacao {
 public:
  // Checks the options: issuer and public address absolute, https (http only
  // on loopback), without query or fragment; client id and secret present;
  // the API's address absolute. Nothing is fetched yet: the issuer is
  // discovered on the first request. `cliente` null: one client of the
  // default kind (30 s per exchange) for all.
  static base::Resultado<std::unique_ptr<Autorizacao>> Nova(OpcoesOAuth opcoes,
                                                            std::shared_ptr<kivo::ClienteHTTP> cliente);

  // The bearer token of one request verified. A refusal of the token has
  // ErrTokenRecusado in its chain and a short reason as its message (for
  // the log); one without it is the issuer being out of reach (a 503 rather
  // than a 401). No message holds the token.
  base::Resultado<Chamador> verificar(const base::Contexto& ctx, std::string_view portador) const;

  // The platform token for that caller, from the cache or a new exchange.
  base::Resultado<std::string> tokenDaAPI(const base::Contexto& ctx, const Chamador& chamador) const;

  // Protected Resource Metadata (RFC 9728), JSON: resource, authorization_servers,
  // bearer_methods_supported ["header"], scopes_supported when there are scopes.
  std::string metadados() const;
  // The path it is served at: /.well-known/oauth-protected-resource followed
  // by the public address's path.
  const std::string& caminhoDosMetadados() const { return caminhoDosMetadados_; }
  // The WWW-Authenticate value of a 401: Bearer with resource_metadata, and
  // error="invalid_token" when the request carried a token.
  std::string desafio(bool tokenEnviado) const;

 private:
  Autorizacao(OpcoesOAuth opcoes, std::shared_ptr<kivo::ClienteHTTP> cliente);

  const OpcoesOAuth opcoes_;
  std::string caminhoDosMetadados_;
  std::string urlDosMetadados_;
  // Both thread-safe on their own (each says which lock guards what).
  std::unique_ptr<ChavesDoEmissor> chaves_;
  std::unique_ptr<TrocaDeToken> troca_;
};

}  // namespace transporte
