/*
 * Finds the command-line tool's session file and turns it into kivo-mcp's credential.
 * caminhoDaSessao picks the directory from KIVO_CONFIG, else from the configuration directory, and
 * builds the path with juntarCaminho and limparCaminho, which clean it lexically.
 * credencialDeSessao opens that path through an encrypted vault when a keychain exists, else a
 * plain one. It reads the session once, and the vault then goes into the token source that later
 * calls use.
 */
#include "cmd/sessao_da_cli.h"

#include <memory>
#include <utility>

#include "cmd/configuracao_da_cli.h"
#include "kivo/cofre_cifrado.h"
#include "kivo/fonte_de_sessao.h"
#include "kivo/sessao.h"

namespace cmd {
namespace {

const char kSemSessao[] =
    "nenhuma credencial: não há sessão guardada e KIVO_TOKEN não está definida.\n"
    "Para um agente, crie uma credencial de aplicação no console (Membros →\n"
    "Credenciais) e defina KIVO_TOKEN com ela. Para uso pessoal, rode\n"
    "`kivo auth login`.";

}  // namespace

// Purely lexical, so symlinks are not resolved. Traces: "a//b/./c/../d" gives "a/b/d", "../x/.."
// gives "..", and "/.." gives "/".
std::string limparCaminho(std::string_view p) {
  if (p.empty()) return ".";
  const bool raiz = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  size_t r = 0, pontoPonto = 0;  // pontoPonto: where ".." can no longer eat
  if (raiz) {
    out += '/';
    r = pontoPonto = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      // Drops the last element: its bytes back to the previous '/', then that '/' too unless it is
      // the root's.
      if (out.size() > pontoPonto) {
        out.pop_back();
        while (out.size() > pontoPonto && out.back() != '/') out.pop_back();
        if (out.size() > pontoPonto && out.back() == '/') out.pop_back();
      } else if (!raiz) {
        if (!out.empty()) out += '/';
        out += "..";
        pontoPonto = out.size();
      }
    } else {
      // Every element except the first gets a separator; a rooted out equal to "/" already ends in
      // one.
      if ((raiz && out.size() != 1) || (!raiz && !out.empty())) out += '/';
      while (r < n && p[r] != '/') out += p[r++];
    }
  }
  // Only a relative path that cancels out entirely, such as "a/..", ends empty here.
  if (out.empty()) return ".";
  return out;
}

std::string juntarCaminho(const std::vector<std::string_view>& elementos) {
  std::string r;
  bool algum = false;
  for (std::string_view e : elementos) {
    if (e.empty()) continue;
    if (algum) r += '/';
    r += e;
    algum = true;
  }
  // With no non-empty element the result is "", not limparCaminho's ".".
  return algum ? limparCaminho(r) : std::string();
}

base::Resultado<std::string> caminhoDaSessao() {
  // Beside the command-line tool's configuration file, whether or not it exists.
  if (std::string config = variavelKivo("KIVO_CONFIG"); !config.empty()) {
    size_t barra = config.rfind('/');
    // Keeps the directory with its trailing '/'. "/etc/kivo/c.json" gives "/etc/kivo/sessao.json";
    // a bare "c.json" gives an empty directory, cleaned to ".", and the join then cleans down to
    // "sessao.json".
    std::string_view diretorio = barra == std::string::npos ? std::string_view() : std::string_view(config).substr(0, barra + 1);
    return juntarCaminho({limparCaminho(diretorio), "sessao.json"});
  }
  auto dir = diretorioDeConfiguracao();
  if (!dir) return base::Erro::comPrefixo("não consegui descobrir o diretório de configuração: ", dir.erro());
  return juntarCaminho({*dir, "kivo", "sessao.json"});
}

base::Resultado<CredencialDeSessao> credencialDeSessao() {
  auto caminho = caminhoDaSessao();
  if (!caminho) return caminho.erro();

  std::shared_ptr<kivo::Cofre> cofre;
  if (auto chaveiro = kivo::ChaveiroPadrao()) {
    cofre = kivo::NovoCofreCifrado(*caminho, std::move(chaveiro));
  } else {
    cofre = kivo::NovoCofre(*caminho);
  }
  // Checked once: a usable session must be stored. Its expiry does not matter
  // here; the first call renews an expired one. (With the encrypted vault this
  // read also rewrites a plain session file encrypted.)
  if (auto lida = cofre->Ler(); !lida) return base::Erro::novo(kSemSessao);

  std::string descricao = "sessão em " + cofre->Onde();
  return CredencialDeSessao{kivo::FonteDeSessao(std::move(cofre)), std::move(descricao)};
}

}  // namespace cmd
