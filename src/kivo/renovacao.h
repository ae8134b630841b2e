#pragma once
// Renewal of a stored session: OpenID Connect discovery and the OAuth 2.0
// refresh-token grant at the provider that issued it, or the platform's own
// renewal for a brokered session. Nothing is cached: every renewal asks the
// provider for its configuration again.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/contexto.h"
#include "base/resultado.h"
#include "base/url.h"
#include "kivo/dispositivo_kivo.h"
#include "kivo/http.h"
#include "kivo/sessao.h"

namespace kivo {

// The provider's metadata, in the part that is decoded.
struct Endpoints {
  std::string Emissor;                  // issuer
  std::string Device;                   // device_authorization_endpoint
  std::string Token;                    // token_endpoint
  std::string Revogacao;                // revocation_endpoint
  std::string Encerrar;                 // end_session_endpoint
  std::string Autorizar;                // authorization_endpoint
  std::string UserInfo;                 // userinfo_endpoint
  std::string JWKS;                     // jwks_uri
  std::vector<std::string> GrantTypes;  // grant_types_supported
};

// The token endpoint's answer: success and error members together.
struct RespostaDeToken {
  std::string AccessToken;    // access_token
  std::string RefreshToken;   // refresh_token
  int64_t ExpiraEmSeg = 0;    // expires_in
  std::string TipoDeToken;    // token_type
  std::string Escopo;         // scope
  std::string Erro;           // error
  std::string ErroDescricao;  // error_description
};

// A form: names to their values.
using Formulario = base::Consulta;

// Renews `s`: through the platform when it is brokered, else at its provider.
// On failure the session comes back as it was, beside the error.
// `cliente` null: a default client with a 30-second limit per exchange.
Renovada Renovar(const base::Contexto& ctx, ClienteHTTP* cliente, const Sessao& s);

// The provider's metadata, checked to declare the issuer asked for.
base::Resultado<Endpoints> Descobrir(const base::Contexto& ctx, ClienteHTTP* cliente, std::string_view emissor);

// POSTs the form to the token endpoint. An answer with an `error` member is a
// result whatever its status; so is any 200 that decodes.
base::Resultado<RespostaDeToken> pedirToken(const base::Contexto& ctx, ClienteHTTP* cliente,
                                            std::string_view endpoint, const Formulario& formulario);

// The session with the answer applied at `agora`: new access token, refresh
// token replaced only when one came, expiry unset unless expires_in > 0.
Sessao AplicarToken(Sessao s, const RespostaDeToken& r, const Instante& agora);

}  // namespace kivo
