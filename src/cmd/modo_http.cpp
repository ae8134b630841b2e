/*
 * Turns the HTTP settings into a ModoHTTP, taking each from its flag or, when the flag is blank,
 * from a KIVO_ variable. An empty address means no HTTP mode (an empty optional), and in that case
 * the origins, public URL and issuer are not read. The address is parsed first, then the
 * comma-separated origins, then the public URL, then the issuer, which needs the public URL.
 * conferirHTTP is the parse-time check of the flag table and accepts a blank value.
 */
#include "cmd/modo_http.h"

#include "base/erro.h"
#include "base/texto.h"
#include "base/url.h"
#include "cmd/configuracao_da_cli.h"

namespace cmd {

namespace {

// The flag's value when given, else the variable's; `fonte` names which.
std::string escolher(const std::string& flag, const char* flagNome, const char* variavel, std::string& fonte) {
  // A flag holding only whitespace falls through to the variable, whose value is not trimmed here.
  // fonte becomes "-name" or the variable name, for use in messages.
  if (std::string_view v = base::aparar(flag); !v.empty()) {
    fonte = std::string("-") + flagNome;
    return std::string(v);
  }
  fonte = variavel;
  return variavelKivo(variavel);
}

// An http(s) address with a host.
base::Erro conferirURL(const std::string& valor, const std::string& fonte, bool soOrigem) {
  auto u = base::analisarURL(valor);
  if (!u || (u->esquema != "http" && u->esquema != "https") || u->host.empty() || u->temConsulta ||
      u->temFragmento) {
    return base::Erro::novo(fonte + ": endereço inválido " + base::citar(valor) +
                            (soOrigem ? "; aceito: esquema://host[:porta]" : "; aceito: um endereço http(s) com host"));
  }
  // An origin is accepted only when everything after the scheme is "//" plus the host, so any
  // path, even a lone "/", is refused.
  if (soOrigem && u->resto != "//" + u->host) {
    return base::Erro::novo(fonte + ": uma origem não tem caminho: " + base::citar(valor));
  }
  return {};
}

}  // namespace

// Blank means HTTP mode stays off. Otherwise the parser's own message is returned, and empty means
// accepted.
std::string conferirHTTP(std::string_view valor) {
  valor = base::aparar(valor);
  if (valor.empty()) return {};
  auto e = transporte::lerEnderecoDeEscuta(valor);
  return e ? std::string() : e.erro().mensagem();
}

base::Resultado<std::optional<ModoHTTP>> modoHTTP(const Flags& flags) {
  std::string fonte;
  std::string endereco = escolher(flags.http, "http", "KIVO_HTTP", fonte);
  if (endereco.empty()) return std::optional<ModoHTTP>();
  ModoHTTP m;
  auto e = transporte::lerEnderecoDeEscuta(endereco);
  // The KIVO_HTTP prefix is added only when the address came from the variable.
  if (!e) return base::Erro::novo(fonte == "KIVO_HTTP" ? "KIVO_HTTP: " + e.erro().mensagem() : e.erro().mensagem());
  m.endereco = std::move(*e);

  std::string origens = escolher(flags.origens, "origens", "KIVO_ORIGENS", fonte);
  // "a,,b, " yields a and b, because empty items are skipped. The first item that fails the origin
  // check ends with its error, and an empty list leaves origens empty.
  for (std::string_view resto = origens; !resto.empty();) {
    size_t virgula = resto.find(',');
    std::string_view item = base::aparar(resto.substr(0, virgula));
    resto = virgula == std::string_view::npos ? std::string_view() : resto.substr(virgula + 1);
    if (item.empty()) continue;
    std::string o(item);
    if (base::Erro erro = conferirURL(o, fonte, true)) return erro;
    m.origens.push_back(std::move(o));
  }

  m.urlPublica = escolher(flags.urlPublica, "url-publica", "KIVO_URL_PUBLICA", fonte);
  if (!m.urlPublica.empty()) {
    if (base::Erro erro = conferirURL(m.urlPublica, fonte, false)) return erro;
  }
  m.emissor = escolher(flags.emissor, "emissor", "KIVO_EMISSOR", fonte);
  if (!m.emissor.empty()) {
    if (base::Erro erro = conferirURL(m.emissor, fonte, false)) return erro;
    // A public URL alone is allowed, but an issuer without one is refused.
    if (m.urlPublica.empty()) {
      return base::Erro::novo("--emissor exige --url-publica (o endereço canônico que os tokens nomeiam em aud)");
    }
  }
  return std::optional<ModoHTTP>(std::move(m));
}

}  // namespace cmd
