#pragma once
// What kivo-mcp takes from the platform's command-line tool and the
// environment: the tool's configuration file (read, never written), the API
// address and the organization in scope.
#include <string>
#include <string_view>

#include "base/erro.h"
#include "base/resultado.h"

namespace cmd {

// The content of the command-line tool's config.json.
struct configuracaoDaCLI {
  std::string BaseURL;       // base_url
  std::string Organization;  // organization
};

// An environment variable, "" when unset.
std::string variavel(const char* nome);
// A KIVO_ variable: trimmed; "" when unset or only white space.
std::string variavelKivo(const char* nome);

// The user's configuration directory: $XDG_CONFIG_HOME when not empty (it must
// be absolute), else $HOME/.config. Both are taken as they are.
base::Resultado<std::string> diretorioDeConfiguracao();

// KIVO_CONFIG when set, else <configuration directory>/kivo/config.json.
base::Resultado<std::string> caminhoDaConfiguracao();

// Both fields empty on any failure (no path, no file, not a JSON object, a
// member of the wrong type), without a message.
configuracaoDaCLI lerConfiguracaoDaCLI();

// KIVO_API_BASE_URL, else the file's base_url, else the built-in address.
// Not validated here: the client does that.
std::string enderecoDaAPI(std::string_view baseURLDoArquivo);

struct Organizacao {
  std::string id;         // empty: none in scope
  std::string descricao;  // where it came from, for the banner
};

// The first of the --org flag, KIVO_ORGANIZATION and the file's organization
// that is not empty after trimming.
Organizacao organizacaoEmEscopo(std::string_view flagOrg, const configuracaoDaCLI& arquivo);

// An organization holding a control character (any byte below 0x20, or 0x7F)
// would forge lines in the banner and spoil every request's header: refused,
// and the message names only where it came from, never the raw value.
base::Erro verificarOrganizacao(const Organizacao& org);

}  // namespace cmd
