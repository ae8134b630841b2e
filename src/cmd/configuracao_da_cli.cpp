/*
 * Reads the platform tool's settings from the environment and its config.json and resolves the API
 * address and organization, each by a fixed order of precedence. lerConfiguracaoDaCLI gives empty
 * fields on any failure, so the resolvers fall back to their later sources or to the built-in
 * address.
 */
#include "cmd/configuracao_da_cli.h"

#include <cstdint>
#include <cstdlib>

#include "base/arquivo.h"
#include "base/texto.h"
#include "json/json.h"

#ifndef KIVO_API_PADRAO
#error "KIVO_API_PADRAO must be defined by the build"
#endif

namespace cmd {

std::string variavel(const char* nome) {
  const char* v = std::getenv(nome);
  return v == nullptr ? std::string() : std::string(v);
}

std::string variavelKivo(const char* nome) { return std::string(base::aparar(variavel(nome))); }

base::Resultado<std::string> diretorioDeConfiguracao() {
  std::string xdg = variavel("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    // Only an absolute path is taken; a relative one fails instead of falling back to $HOME.
    if (xdg[0] != '/') return base::Erro::novo("path in $XDG_CONFIG_HOME is relative");
    return xdg;
  }
  std::string home = variavel("HOME");
  if (home.empty()) return base::Erro::novo("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config";
}

base::Resultado<std::string> caminhoDaConfiguracao() {
  // KIVO_CONFIG is taken as given, with no check that it is absolute or that the file exists.
  if (std::string c = variavelKivo("KIVO_CONFIG"); !c.empty()) return c;
  auto dir = diretorioDeConfiguracao();
  if (!dir) return dir.erro();
  return *dir + "/kivo/config.json";
}

configuracaoDaCLI lerConfiguracaoDaCLI() {
  auto caminho = caminhoDaConfiguracao();
  // Each failure below (no path, unreadable file, bad JSON, not an object) returns both fields
  // empty, without a message.
  if (!caminho) return {};
  auto conteudo = base::lerArquivo(*caminho);
  if (!conteudo) return {};
  auto doc = json::analisar(*conteudo);
  if (!doc) return {};
  auto obj = json::Objeto::de(doc->raiz());
  if (!obj) return {};
  configuracaoDaCLI c;
  // A member of the wrong type spoils the whole file, the other member too.
  if (obj->texto("base_url", c.BaseURL) || obj->texto("organization", c.Organization)) return {};
  return c;
}

std::string enderecoDaAPI(std::string_view baseURLDoArquivo) {
  if (std::string v = variavelKivo("KIVO_API_BASE_URL"); !v.empty()) return v;
  if (auto v = base::aparar(baseURLDoArquivo); !v.empty()) return std::string(v);
  // KIVO_API_PADRAO is a string macro that the build must define; the #error above stops
  // compilation without it.
  return KIVO_API_PADRAO;
}

Organizacao organizacaoEmEscopo(std::string_view flagOrg, const configuracaoDaCLI& arquivo) {
  // The banner shows the second field as the organization's source: the flag first, then the
  // variable, then the saved choice; all empty gives an empty id.
  if (auto v = base::aparar(flagOrg); !v.empty()) return {std::string(v), "--org"};
  if (std::string v = variavelKivo("KIVO_ORGANIZATION"); !v.empty()) {
    return {v, "variável KIVO_ORGANIZATION"};
  }
  if (auto v = base::aparar(arquivo.Organization); !v.empty()) {
    return {std::string(v), "escolha gravada por `kivo orgs use`"};
  }
  return {};
}

// An empty id has no bytes to check and passes; the message quotes only org.descricao, never the
// id.
base::Erro verificarOrganizacao(const Organizacao& org) {
  for (unsigned char c : org.id) {
    if (c < 0x20 || c == 0x7f) {
      return base::Erro::novo("a organização em escopo (" + org.descricao + ") contém um caractere de controle");
    }
  }
  return {};
}

}  // namespace cmd
