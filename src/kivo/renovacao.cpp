#include "kivo/renovacao.h"

#include "base/texto.h"
#include "kivo/cliente.h"

#include <cctype>
#include <optional>
#include <utility>

#include "json/json.h"

namespace kivo {
namespace {

const char kFalarComProvedor[] = "kivo: falar com o provedor de identidade: ";

bool alfanumerico(unsigned char c) { return std::isalnum(c) != 0; }
bool hex(unsigned char c) { return std::isxdigit(c) != 0; }
int valorHex(unsigned char c) { return std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10); }

// Every "%" followed by two hexadecimal digits.
bool escapesValidos(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size()) return false;
    if (!hex(s[i + 1]) || !hex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// ":" followed by digits, or nothing at all.
bool portaOpcionalValida(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (unsigned char c : p.substr(1)) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

// A host as URLs allow it: letters, digits, the sub-delimiters, escapes of
// bytes past ASCII (or "%25"), and any byte past ASCII itself.
bool hostValido(std::string_view h) {
  static const std::string_view kPermitidos = "!$&'()*+,;=:[]<>\"-_.~";
  for (size_t i = 0; i < h.size(); ++i) {
    auto c = static_cast<unsigned char>(h[i]);
    if (c == '%') {
      if (i + 2 >= h.size() || !hex(h[i + 1]) || !hex(h[i + 2])) return false;
      if (valorHex(h[i + 1]) < 8 && h.substr(i, 3) != "%25") return false;
      i += 2;
      continue;
    }
    if (c >= 0x80 || alfanumerico(c) || kPermitidos.find(static_cast<char>(c)) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

// The host of an authority ("user@host:port"), or none when it is malformed.
std::optional<std::string> hostDaAutoridade(std::string_view autoridade) {
  size_t arroba = autoridade.rfind('@');
  std::string_view host = autoridade;
  if (arroba != std::string_view::npos) {
    std::string_view usuario = autoridade.substr(0, arroba);
    static const std::string_view kPermitidos = "-._:~!$&'()*+,;=%@";
    for (unsigned char c : usuario) {
      if (!alfanumerico(c) && kPermitidos.find(static_cast<char>(c)) == std::string_view::npos) return std::nullopt;
    }
    if (!escapesValidos(usuario)) return std::nullopt;
    host = autoridade.substr(arroba + 1);
  }
  if (!host.empty() && host[0] == '[') {
    size_t fecha = host.rfind(']');
    if (fecha == std::string_view::npos) return std::nullopt;
    if (!portaOpcionalValida(host.substr(fecha + 1))) return std::nullopt;
  } else if (size_t dp = host.rfind(':'); dp != std::string_view::npos) {
    if (!portaOpcionalValida(host.substr(dp))) return std::nullopt;
  }
  if (!hostValido(host)) return std::nullopt;
  return std::string(host);
}

// The extent of the first JSON value of `texto` (with the white space before
// it), so that whatever follows it is never looked at. When the value does not
// end inside `texto`, the whole text.
std::string_view primeiroValor(std::string_view texto) {
  size_t i = 0;
  while (i < texto.size() && (texto[i] == ' ' || texto[i] == '\t' || texto[i] == '\n' || texto[i] == '\r')) ++i;
  if (i == texto.size()) return texto;
  char c = texto[i];
  if (c != '{' && c != '[' && c != '"') {
    // A literal or a number ends at white space.
    size_t j = i;
    while (j < texto.size() && texto[j] != ' ' && texto[j] != '\t' && texto[j] != '\n' && texto[j] != '\r') ++j;
    return texto.substr(0, j);
  }
  int profundidade = 0;
  bool emTexto = false;
  for (size_t j = i; j < texto.size(); ++j) {
    char d = texto[j];
    if (emTexto) {
      if (d == '\\') {
        ++j;
      } else if (d == '"') {
        emTexto = false;
        if (profundidade == 0) return texto.substr(0, j + 1);
      }
      continue;
    }
    if (d == '"') {
      emTexto = true;
    } else if (d == '{' || d == '[') {
      ++profundidade;
    } else if (d == '}' || d == ']') {
      if (--profundidade <= 0) return texto.substr(0, j + 1);
    }
  }
  return texto;
}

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

bool temHost(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  // The fragment and the query play no part in the host; an escape in the
  // fragment must still be well formed.
  size_t cerquilha = url.find('#');
  if (cerquilha != std::string_view::npos) {
    if (!escapesValidos(url.substr(cerquilha + 1))) return false;
    url = url.substr(0, cerquilha);
  }
  // The scheme: a letter, then letters, digits, "+", "-" or "." up to ":".
  std::string_view resto = url;
  bool temEsquema = false;
  for (size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;  // missing scheme
      temEsquema = true;
      resto = url.substr(i + 1);
    }
    break;
  }
  if (size_t q = resto.find('?'); q != std::string_view::npos) resto = resto.substr(0, q);
  // Without "//" there is no authority: an opaque URL ("host:8080"), a bare
  // word or a path has no host.
  if (resto.substr(0, 2) != "//" || (!temEsquema && resto.substr(0, 3) == "///")) return false;
  resto.remove_prefix(2);
  size_t barra = resto.find('/');
  std::string_view autoridade = resto.substr(0, barra);
  std::string_view caminho = barra == std::string_view::npos ? std::string_view() : resto.substr(barra);
  auto host = hostDaAutoridade(autoridade);
  if (!host || !escapesValidos(caminho)) return false;
  return !host->empty();
}

std::string codificarFormulario(const Formulario& formulario) {
  // A form is encoded exactly as a URL query: sorted names, space as "+".
  return codificarConsulta(formulario);
}

base::Resultado<Endpoints> Descobrir(const base::Contexto& ctx, ClienteHTTP* cliente, std::string_view emissor) {
  std::string_view aparado = semBarrasFinais(base::aparar(emissor));
  if (aparado.empty()) return base::Erro::novo("kivo: emissor vazio");
  if (!temHost(aparado)) return base::Erro::novo("kivo: emissor " + base::citar(emissor) + " não é um endereço");

  RequisicaoHTTP req;
  req.metodo = "GET";
  req.url = std::string(aparado) + "/.well-known/openid-configuration";
  req.cabecalhos = {{"Accept", "application/json"}};
  // Only a 200 answer's body is read.
  auto resp = doHTTP(ctx, cliente, req, [](int status) { return status == 200 ? kLimiteDeIdentidade : 0; });
  if (!resp) return base::Erro::comPrefixo(kFalarComProvedor, resp.erro());
  if (resp->status != 200) {
    return base::Erro::novo("kivo: o provedor de identidade respondeu " + std::to_string(resp->status) + " em " +
                            req.url);
  }

  Endpoints e;
  std::string_view valor = primeiroValor(resp->corpo);
  base::Erro falha = decodificarEndpoints(valor, e);
  // A body that broke off before its first value ended fails for that reason.
  if (falha && resp->erroDeLeitura && valor.size() == resp->corpo.size()) falha = resp->erroDeLeitura;
  if (falha) return base::Erro::comPrefixo("kivo: a configuração do provedor não é o JSON esperado: ", falha);

  std::string_view declarado = semBarrasFinais(e.Emissor);
  if (declarado != aparado) {
    return base::Erro::novo("kivo: o provedor declara o emissor " + base::citar(e.Emissor) + ", e pedimos " +
                            base::citar(aparado));
  }
  return e;
}

base::Resultado<RespostaDeToken> pedirToken(const base::Contexto& ctx, ClienteHTTP* cliente,
                                            std::string_view endpoint, const Formulario& formulario) {
  RequisicaoHTTP req;
  req.metodo = "POST";
  req.url = std::string(endpoint);
  req.cabecalhos = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  req.corpo = codificarFormulario(formulario);
  if (base::Erro e = urlComControle(req.url)) return e;

  auto resp = doHTTP(ctx, cliente, req, [](int) { return kLimiteDeIdentidade; });
  if (!resp) return base::Erro::comPrefixo(kFalarComProvedor, resp.erro());
  if (resp->erroDeLeitura) return resp->erroDeLeitura;

  RespostaDeToken r;
  if (decodificarToken(resp->corpo, r)) {
    return base::Erro::novo("kivo: o provedor respondeu " + std::to_string(resp->status) +
                            " com um corpo que não é JSON");
  }
  if (!r.Erro.empty() || resp->status == 200) return r;
  return base::Erro::novo("kivo: o provedor respondeu " + std::to_string(resp->status));
}

Sessao AplicarToken(Sessao s, const RespostaDeToken& r, const Instante& agora) {
  s.AccessToken = r.AccessToken;
  if (!r.RefreshToken.empty()) s.RefreshToken = r.RefreshToken;
  // No known lifetime: the session is not treated as expiring again.
  s.ExpiraEm = r.ExpiraEmSeg > 0 ? expiracaoDepois(agora, r.ExpiraEmSeg) : Instante{};
  return s;
}

Renovada Renovar(const base::Contexto& ctx, ClienteHTTP* cliente, const Sessao& s) {
  if (s.RefreshToken.empty()) return {s, ErrSessaoInvalida};
  if (s.Intermediada()) return RenovarPelaAPI(ctx, cliente, s);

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
  if (r->Erro == "invalid_grant") return {s, ErrSessaoInvalida};
  return {s, base::Erro::novo("kivo: o provedor recusou a renovação (" + r->Erro + ")")};
}

}  // namespace kivo
