#pragma once
// The credential a request to the HTTP transport brings: its Authorization
// header. Without an OpenID issuer the caller's own platform application
// credential is taken, as KIVO_TOKEN is on standard input and output.
#include <memory>
#include <optional>
#include <string_view>

#include "kivo/cliente.h"
#include "transporte/http.h"

namespace transporte {

// The token of "Bearer <token>" (scheme in any letter case, one or more
// spaces); none for any other form.
std::optional<std::string_view> portador(std::string_view autorizacao);

// Admits a request whose bearer is a platform application credential: its
// calls go out with it, through `base` (the address, organization and
// connections of every caller).
Admitir admitirCredencialDeAplicacao(std::shared_ptr<const kivo::Client> base);

}  // namespace transporte
