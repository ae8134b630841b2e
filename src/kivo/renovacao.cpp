/*
 * Renews a stored session at its OpenID provider. Renovar gets the provider's discovery document
 * through Descobrir, posts a refresh_token grant to the token endpoint with pedirToken, and folds
 * the answer into the session with AplicarToken. Brokered sessions go to RenovarPelaAPI instead.
 * Both network steps go through doHTTP or postar, so a null client means a default one. Every
 * failure returns the session untouched beside the error, and a missing refresh token or an
 * invalid_grant refusal becomes ErrSessaoInvalida.
 */
#include "kivo/renovacao.h"

#include "base/texto.h"
#include "base/url.h"
#include "kivo/troca_de_identidade.h"

#include <utility>

#include "json/json.h"

namespace kivo {
namespace {

// Prefix put before any failure to reach the provider, by Descobrir directly and by pedirToken
// through postar.
const char kFalarComProvedor[] = "kivo: falar com o provedor de identidade: ";

// The extent of the first JSON value of `texto` (with the white space before
// it), so that whatever follows it is never looked at. When the value does not
// end inside `texto`, the whole text.
std::string_view primeiroValor(std::string_view texto) {
  size_t i = 0;
  while (i < texto.size() && (texto[i] == ' ' || texto[i] == '\t' || texto[i] == '\n' || texto[i] == '\r')) ++i;
  // A text of only white space is returned whole and left for the parser to refuse.
  if (i == texto.size()) return texto;
  char c = texto[i];
  // Anything that does not open an object, array or string is taken as a scalar; e.g. for "true
  // junk" the view ends after "true".
  if (c != '{' && c != '[' && c != '"') {
    // A literal or a number ends at white space.
    size_t j = i;
    while (j < texto.size() && texto[j] != ' ' && texto[j] != '\t' && texto[j] != '\n' && texto[j] != '\r') ++j;
    return texto.substr(0, j);
  }
  // Scans with a depth counter and tracks strings so brackets inside them are not counted; for
  // {"a":"}"} x the view ends at the second closing brace.
  int profundidade = 0;
  bool emTexto = false;
  for (size_t j = i; j < texto.size(); ++j) {
    char d = texto[j];
    if (emTexto) {
      if (d == '\\') {
        // Skips the escaped character so an escaped quote does not end the string.
        ++j;
      } else if (d == '"') {
        emTexto = false;
        // A top-level string ends at its closing quote.
        if (profundidade == 0) return texto.substr(0, j + 1);
      }
      continue;
    }
    if (d == '"') {
      emTexto = true;
    } else if (d == '{' || d == '[') {
      ++profundidade;
    } else if (d == '}' || d == ']') {
      // The bracket that brings the depth back to zero closes the value, and the view includes it.
      if (--profundidade <= 0) return texto.substr(0, j + 1);
    }
  }
  // The value never closed, as in a truncated body: the whole text goes to the parser, and
  // Descobrir uses this to spot a read that broke off.
  return texto;
}

// Fills `e` member by member and stops at the first member of the wrong JSON type, leaving the
// earlier members set; grant_types_supported is read as a list of texts.
base::Erro decodificarEndpoints(std::string_view texto, Endpoints& e) {
  auto doc = json::analisar(texto);
  if (!doc) return doc.erro();
  auto obj = json::Objeto::de(doc->raiz());
  if (!obj) return obj.erro();
  if (base::Erro f = obj->texto("issuer", e.Emissor)) return f;
  if (base::Erro f = obj->texto("device_authorization_endpoint", e.Device)) return f;
  if (base::Erro f = obj->texto("token_endpoint", e.Token)) return f;
  if (base::Erro f = obj->texto("revocation_endpoint", e.Revogacao)) return f;
  if (base::Erro f = obj->texto("end_session_endpoint", e.Encerrar)) return f;
  if (base::Erro f = obj->texto("authorization_endpoint", e.Autorizar)) return f;
  if (base::Erro f = obj->texto("userinfo_endpoint", e.UserInfo)) return f;
  if (base::Erro f = obj->texto("jwks_uri", e.JWKS)) return f;
  return obj->textos("grant_types_supported", e.GrantTypes);
}

// Decodes success and error members together, so one decode covers both kinds of token answer; the
// first wrongly typed member fails the whole answer.
base::Erro decodificarToken(std::string_view texto, RespostaDeToken& r) {
  auto doc = json::analisar(texto);
  if (!doc) return doc.erro();
  auto obj = json::Objeto::de(doc->raiz());
  if (!obj) return obj.erro();
  if (base::Erro f = obj->texto("access_token", r.AccessToken)) return f;
  if (base::Erro f = obj->texto("refresh_token", r.RefreshToken)) return f;
  if (base::Erro f = obj->inteiro("expires_in", r.ExpiraEmSeg)) return f;
  if (base::Erro f = obj->texto("token_type", r.TipoDeToken)) return f;
  if (base::Erro f = obj->texto("scope", r.Escopo)) return f;
  if (base::Erro f = obj->texto("error", r.Erro)) return f;
  return obj->texto("error_description", r.ErroDescricao);
}

}  // namespace

base::Resultado<Endpoints> Descobrir(const base::Contexto& ctx, ClienteHTTP* cliente, std::string_view emissor) {
  std::string_view aparado = base::semBarrasFinais(base::aparar(emissor));
  // A blank issuer or one of only slashes is refused before any request; e.g. " / " trims to
  // nothing.
  if (aparado.empty()) return base::Erro::novo("kivo: emissor vazio");
  if (!base::temHost(aparado)) return base::Erro::novo("kivo: emissor " + base::citar(emissor) + " não é um endereço");

  RequisicaoHTTP req;
  req.metodo = "GET";
  // The discovery path is appended to the trimmed issuer, so a trailing slash never doubles it.
  req.url = std::string(aparado) + "/.well-known/openid-configuration";
  req.cabecalhos = {{"Accept", "application/json"}};
  // Only a 200 answer's body is read.
  auto resp = doHTTP(ctx, cliente, req, [](int status) { return status == 200 ? kLimiteDeIdentidade : 0; });
  if (!resp) return base::Erro::comPrefixo(kFalarComProvedor, resp.erro());
  // Any non-200 status is an error naming the discovery address, and its body was never read.
  if (resp->status != 200) {
    return base::Erro::novo("kivo: o provedor de identidade respondeu " + std::to_string(resp->status) + " em " +
                            req.url);
  }

  Endpoints e;
  // Only the first JSON value is decoded, so bytes after it never make the document fail.
  std::string_view valor = primeiroValor(resp->corpo);
  base::Erro falha = decodificarEndpoints(valor, e);
  // A body that broke off before its first value ended fails for that reason.
  if (falha && resp->erroDeLeitura && valor.size() == resp->corpo.size()) falha = resp->erroDeLeitura;
  if (falha) return base::Erro::comPrefixo("kivo: a configuração do provedor não é o JSON esperado: ", falha);

  // The declared issuer must match the one asked for once trailing slashes are stripped from both;
  // e.g. asking for X/ accepts a provider that declares X.
  std::string_view declarado = base::semBarrasFinais(e.Emissor);
  if (declarado != aparado) {
    return base::Erro::novo("kivo: o provedor declara o emissor " + base::citar(e.Emissor) + ", e pedimos " +
                            base::citar(aparado));
  }
  return e;
}

base::Resultado<RespostaDeToken> pedirToken(const base::Contexto& ctx, ClienteHTTP* cliente,
                                            std::string_view endpoint, const Formulario& formulario) {
  // Sends the form URL-encoded. Transport failures come back prefixed with kFalarComProvedor, and
  // a body that broke off comes back as its own read error.
  auto resp = postar(ctx, cliente, std::string(endpoint), "application/x-www-form-urlencoded",
                     base::codificarFormulario(formulario), kFalarComProvedor);
  if (!resp) return resp.erro();

  RespostaDeToken r;
  // Any decode failure, including a body that is not an object, is reported with the status but
  // without the parser's reason.
  if (decodificarToken(resp->corpo, r)) {
    return base::Erro::novo("kivo: o provedor respondeu " + std::to_string(resp->status) +
                            " com um corpo que não é JSON");
  }
  // An error member makes the answer a result whatever the status, so callers can act on codes
  // such as invalid_grant; a 200 without one is a success.
  if (!r.Erro.empty() || resp->status == 200) return r;
  // A non-200 answer that decoded but named no error.
  return base::Erro::novo("kivo: o provedor respondeu " + std::to_string(resp->status));
}

Sessao AplicarToken(Sessao s, const RespostaDeToken& r, const Instante& agora) {
  s.AccessToken = r.AccessToken;
  // A renewal that brings no new refresh token keeps the old one.
  if (!r.RefreshToken.empty()) s.RefreshToken = r.RefreshToken;
  // No known lifetime: the session is not treated as expiring again.
  s.ExpiraEm = r.ExpiraEmSeg > 0 ? expiracaoDepois(agora, r.ExpiraEmSeg) : Instante{};
  return s;
}

Renovada Renovar(const base::Contexto& ctx, ClienteHTTP* cliente, const Sessao& s) {
  // Without a refresh token nothing can be renewed, so the session is reported as invalid at once.
  if (s.RefreshToken.empty()) return {s, ErrSessaoInvalida};
  if (s.Intermediada()) return RenovarPelaAPI(ctx, cliente, s);

  // The provider's configuration is fetched on every renewal to find its token endpoint.
  auto ep = Descobrir(ctx, cliente, s.Emissor);
  if (!ep) return {s, ep.erro()};
  Formulario form{
      {"grant_type", {"refresh_token"}},
      {"client_id", {s.ClientID}},
      {"refresh_token", {s.RefreshToken}},
  };
  auto r = pedirToken(ctx, cliente, ep->Token, form);
  if (!r) return {s, r.erro()};

  if (r->Erro.empty()) {
    // A session without an access token would be refused by every vault and
    // leave the user logged out; keep the old one and say why.
    if (r->AccessToken.empty()) return {s, base::Erro::novo("kivo: o provedor renovou sem mandar access_token")};
    return {AplicarToken(s, *r, Instante::agora()), {}};
  }
  // invalid_grant means the refresh token is no longer accepted and becomes ErrSessaoInvalida; any
  // other error code is quoted in the message.
  if (r->Erro == "invalid_grant") return {s, ErrSessaoInvalida};
  return {s, base::Erro::novo("kivo: o provedor recusou a renovação (" + r->Erro + ")")};
}

}  // namespace kivo
