#pragma once
// The credential a request to the HTTP transport brings: its Authorization
// header. Without an OpenID issuer the caller's own platform application
// credential is taken, as KIVO_TOKEN is on standard input and output; with
// one, the caller's access token is verified and exchanged for a platform
// token of its own, never passed on.
#include <memory>
#include <optional>
#include <string_view>

#include "kivo/cliente.h"
#include "transporte/autorizacao.h"
#include "transporte/http.h"

namespace transporte {

// The token of an Authorization header value "Bearer <token>" (the scheme
// without regard to case, RFC 6750's token syntax), or none.
std::optional<std::string_view> portadorDoCabecalho(std::string_view valor);

// Admits a request whose bearer is a platform application credential: its
// calls go out with it, through `base` (the address, organization and
// connections of every caller).
Admitir admitirCredencialDeAplicacao(std::shared_ptr<const kivo::Client> base);

// Admits a request whose bearer is an access token of the issuer for this
// server: its calls go out with the platform token the exchange gives for
// it (made on its first call, then cached). A token refused is a 401 with
// the challenge that points to the metadata; an issuer out of reach, a 503.
Admitir admitirPorOAuth(std::shared_ptr<const Autorizacao> autorizacao, std::shared_ptr<const kivo::Client> base);

}  // namespace transporte
