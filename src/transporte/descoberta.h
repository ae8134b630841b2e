#pragma once
// The authorization server's metadata, fetched from its well-known address:
// OAuth 2.0 Authorization Server Metadata (RFC 8414) first, then OpenID
// Connect Discovery, in the order that covers issuers with and without a
// path. A document is used only when its "issuer" is exactly the issuer it
// was asked for.
#include <string>
#include <string_view>
#include <vector>

#include "base/contexto.h"
#include "base/resultado.h"
#include "kivo/http.h"

namespace transporte {

struct MetadadosDoEmissor {
  std::string emissor;        // issuer
  std::string jwksUri;        // jwks_uri
  std::string tokenEndpoint;  // token_endpoint
};

// Whether `url` is an absolute address an issuer's endpoint may have: https,
// or http on a loopback host (127.0.0.0/8, ::1, localhost); a host; no
// fragment. The error says what is wrong, naming `oQue`.
base::Erro enderecoSeguro(std::string_view url, std::string_view oQue);

// The addresses tried for `emissor`, in order. Without a path:
// <emissor>/.well-known/oauth-authorization-server, then
// <emissor>/.well-known/openid-configuration. With a path /p: the two with
// the well-known part inserted before /p, then <emissor>/.well-known/openid-configuration.
std::vector<std::string> enderecosDeDescoberta(std::string_view emissor);

// Fetches the metadata. An address that answers anything but a 200 with a
// document for this issuer is passed over for the next; a failure to reach
// the server ends the search. `jwks_uri` and `token_endpoint` must be there
// and pass `enderecoSeguro`.
base::Resultado<MetadadosDoEmissor> descobrirEmissor(const base::Contexto& ctx, kivo::ClienteHTTP* cliente,
                                                     std::string_view emissor);

}  // namespace transporte
