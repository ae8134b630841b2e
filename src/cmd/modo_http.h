#pragma once
// Serving over HTTP instead of standard input and output: --http ENDEREÇO
// (KIVO_HTTP), with the Origin values let in (--origens, KIVO_ORIGENS), the
// server's canonical address (--url-publica, KIVO_URL_PUBLICA) and the OpenID
// issuer whose access tokens it accepts (--emissor, KIVO_EMISSOR). A flag
// wins over its variable; a flag left empty or blank counts as absent.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"
#include "cmd/flags.h"
#include "transporte/endereco.h"

namespace cmd {

struct ModoHTTP {
  transporte::EnderecoDeEscuta endereco;
  std::vector<std::string> origens;
  std::string urlPublica;
  std::string emissor;  // empty: application credentials
};

// The check of --http's value while the command line is parsed.
std::string conferirHTTP(std::string_view valor);

// None when neither --http nor KIVO_HTTP asks for HTTP.
base::Resultado<std::optional<ModoHTTP>> modoHTTP(const Flags& flags);

}  // namespace cmd
