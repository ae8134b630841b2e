#include "cmd/configuracao_da_cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "json/json.h"

#ifndef KIVO_API_PADRAO
#error "KIVO_API_PADRAO must be defined by the build"
#endif

namespace cmd {

namespace {

// Length of the white-space character (UTF-8) that starts at `s[i]`, or 0.
size_t espacoEm(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && i + 1 < s.size()) {
    auto d = static_cast<unsigned char>(s[i + 1]);
    return (d == 0x85 || d == 0xA0) ? 2 : 0;
  }
  if ((c & 0xF0) != 0xE0 || i + 2 >= s.size()) return 0;
  auto d = static_cast<unsigned char>(s[i + 1]), e = static_cast<unsigned char>(s[i + 2]);
  if ((d & 0xC0) != 0x80 || (e & 0xC0) != 0x80) return 0;
  uint32_t cp = ((c & 0x0Fu) << 12) | ((d & 0x3Fu) << 6) | (e & 0x3Fu);
  bool espaco = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return espaco ? 3 : 0;
}

// Length of the white-space character that ends `s`, or 0.
size_t espacoNoFim(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    size_t i = s.size() - n;
    // Only a lead byte can start a character.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    return espacoEm(s, i) == n ? n : 0;
  }
  return 0;
}

base::Resultado<std::string> lerArquivo(const std::string& caminho) {
  int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Erro::novo("open " + caminho + " falhou");
  std::string conteudo;
  char bloco[16384];
  for (;;) {
    ssize_t n = ::read(fd, bloco, sizeof bloco);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return base::Erro::novo("read " + caminho + " falhou");
    }
    if (n == 0) break;
    conteudo.append(bloco, static_cast<size_t>(n));
  }
  ::close(fd);
  return conteudo;
}

}  // namespace

std::string_view aparar(std::string_view s) {
  while (!s.empty()) {
    size_t n = espacoEm(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t n = espacoNoFim(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string variavel(const char* nome) {
  const char* v = std::getenv(nome);
  return v == nullptr ? std::string() : std::string(v);
}

std::string variavelKivo(const char* nome) { return std::string(aparar(variavel(nome))); }

base::Resultado<std::string> diretorioDeConfiguracao() {
  std::string xdg = variavel("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    if (xdg[0] != '/') return base::Erro::novo("path in $XDG_CONFIG_HOME is relative");
    return xdg;
  }
  std::string home = variavel("HOME");
  if (home.empty()) return base::Erro::novo("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config";
}

base::Resultado<std::string> caminhoDaConfiguracao() {
  if (std::string c = variavelKivo("KIVO_CONFIG"); !c.empty()) return c;
  auto dir = diretorioDeConfiguracao();
  if (!dir) return dir.erro();
  return *dir + "/kivo/config.json";
}

configuracaoDaCLI lerConfiguracaoDaCLI() {
  auto caminho = caminhoDaConfiguracao();
  if (!caminho) return {};
  auto conteudo = lerArquivo(*caminho);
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
  if (auto v = aparar(baseURLDoArquivo); !v.empty()) return std::string(v);
  return KIVO_API_PADRAO;
}

Organizacao organizacaoEmEscopo(std::string_view flagOrg, const configuracaoDaCLI& arquivo) {
  if (auto v = aparar(flagOrg); !v.empty()) return {std::string(v), "--org"};
  if (std::string v = variavelKivo("KIVO_ORGANIZATION"); !v.empty()) {
    return {v, "variável KIVO_ORGANIZATION"};
  }
  if (auto v = aparar(arquivo.Organization); !v.empty()) {
    return {std::string(v), "escolha gravada por `kivo orgs use`"};
  }
  return {};
}

}  // namespace cmd
