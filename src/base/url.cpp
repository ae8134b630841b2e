/*
 * Parses URLs with fixed ASCII rules, builds the error texts with the password masked,
 * percent-encodes segments, query components and paths, joins a base address with a call's path
 * and query, and extracts an address's origin. analisarURL splits off the fragment, reads the
 * scheme, then checks the authority, path and fragment with the helpers above it, stopping at the
 * first complaint. The helpers that work on raw addresses (autoridadeDe, semSenha, origemDe) slice
 * the text directly and do not parse it first.
 */
#include "base/url.h"

#include "base/ascii.h"

#include "base/erro.h"

namespace base {

namespace {

constexpr const char kHex[] = "0123456789ABCDEF";

bool letra(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digito(unsigned char c) { return c >= '0' && c <= '9'; }
bool alfanumerico(unsigned char c) { return letra(c) || digito(c); }
bool hex(unsigned char c) { return digito(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool controle(unsigned char c) { return c < 0x20 || c == 0x7f; }

// High nibble, then low, in upper case: a space (0x20) becomes "%20", 0xC3 becomes "%C3".
void porcento(std::string& r, unsigned char c) {
  r += '%';
  r += kHex[c >> 4];
  r += kHex[c & 15];
}

// The address goes through semSenha before quoting, so a password never reaches an error message.
Erro erroDeURL(std::string_view url, const std::string& motivo) {
  return Erro::novo("parse " + citar(semSenha(url)) + ": " + motivo);
}

// Checks the %-escapes (and, for a host, the characters) of one part.
// Gives the complaint, or "" when the part is fine.
std::string verificarEscapes(std::string_view s, bool host) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Fewer than two characters after '%' also fails; e.g. "%4" at the end is quoted as "%4".
      if (i + 2 >= s.size() || !hex(s[i + 1]) || !hex(s[i + 2])) {
        return "invalid URL escape " + citar(s.substr(i, 3));
      }
      // In a host only escaped bytes past ASCII (or "%25") may appear.
      if (host && digito(s[i + 1]) && s[i + 1] < '8' && s.substr(i, 3) != "%25") {
        return "invalid URL escape " + citar(s.substr(i, 3));
      }
      i += 3;
      continue;
    }
    if (host && c < 0x80 && !alfanumerico(c) &&
        std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) == std::string_view::npos) {
      return "invalid character " + citar(s.substr(i, 1)) + " in host name";
    }
    ++i;
  }
  return {};
}

// ":" followed by digits, or nothing at all.
bool portaOpcionalValida(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (unsigned char c : p.substr(1)) {
    if (!digito(c)) return false;
  }
  return true;
}

// A bracketed host takes its port after the last ']', so colons inside an IPv6 literal are not
// mistaken for a port. Otherwise the last ':' starts it: "h:80x" fails, and "h:" passes with an
// empty port.
std::string verificarHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t fecha = host.rfind(']');
    if (fecha == std::string_view::npos) return "missing ']' in host";
    std::string_view porta = host.substr(fecha + 1);
    if (!portaOpcionalValida(porta)) return "invalid port " + citar(porta) + " after host";
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view porta = host.substr(i);
    if (!portaOpcionalValida(porta)) return "invalid port " + citar(porta) + " after host";
  }
  return verificarEscapes(host, true);
}

std::string verificarAutoridade(std::string_view autoridade) {
  // The last '@' ends the user part, so a '@' inside the user part is allowed and does not cut the
  // host short.
  size_t arroba = autoridade.rfind('@');
  std::string_view host = arroba == std::string_view::npos ? autoridade : autoridade.substr(arroba + 1);
  if (std::string m = verificarHost(host); !m.empty()) return m;
  if (arroba == std::string_view::npos) return {};
  for (unsigned char c : autoridade.substr(0, arroba)) {
    if (alfanumerico(c)) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(static_cast<char>(c)) == std::string_view::npos) {
      return "net/url: invalid userinfo";
    }
  }
  return verificarEscapes(autoridade.substr(0, arroba), false);
}

// The authority of an absolute address ("user@host:port"), or "".
std::string_view autoridadeDe(std::string_view url) {
  // The authority runs from after "://" to the first '/', '?' or '#', or to the end.
  size_t esquema = url.find("://");
  if (esquema == std::string_view::npos) return {};
  size_t inicio = esquema + 3;
  size_t fim = url.find_first_of("/?#", inicio);
  return url.substr(inicio, fim == std::string_view::npos ? url.npos : fim - inicio);
}

}  // namespace

Resultado<URL> analisarURL(std::string_view bruto) {
  size_t cerquilha = bruto.find('#');
  std::string_view u = bruto.substr(0, cerquilha);
  // The control check covers the fragment too, but the error quotes only the part before '#'.
  if (temControle(bruto)) return erroDeURL(u, "net/url: invalid control character in URL");
  URL r;
  std::string_view resto = u;
  // The scheme: a letter, then letters, digits, "+", "-" or "." up to ":".
  for (size_t i = 0; i < u.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(u[i]);
    if (letra(c)) continue;
    if (digito(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return erroDeURL(u, "missing protocol scheme");
      r.esquema = std::string(u.substr(0, i));
      resto = u.substr(i + 1);
    }
    break;
  }
  for (char& c : r.esquema) c = minusculaASCII(c);

  std::string_view semConsulta = resto.substr(0, resto.find('?'));
  // Without a scheme, a relative path whose first segment holds ':' is refused: "1a:b" (the digit
  // stops the scheme scan) fails here.
  if ((semConsulta.empty() || semConsulta[0] != '/') && r.esquema.empty()) {
    std::string_view segmento = semConsulta.substr(0, semConsulta.find('/'));
    if (segmento.find(':') != std::string_view::npos) {
      return erroDeURL(u, "first path segment in URL cannot contain colon");
    }
  }
  std::string_view caminho = semConsulta;
  // Only with a scheme does "///" start an (empty) authority; without one it stays a path. The
  // authority ends at the first '/', which begins the path; the query is already cut off.
  if (semConsulta.substr(0, 2) == "//" && (!r.esquema.empty() || semConsulta.substr(0, 3) != "///")) {
    std::string_view autoridade = semConsulta.substr(2);
    size_t barra = autoridade.find('/');
    caminho = barra == std::string_view::npos ? std::string_view() : autoridade.substr(barra);
    autoridade = autoridade.substr(0, barra);
    if (std::string m = verificarAutoridade(autoridade); !m.empty()) return erroDeURL(u, m);
    r.temAutoridade = true;
    size_t arroba = autoridade.rfind('@');
    // The host keeps its port but drops the user part, again split at the last '@'.
    r.host = std::string(arroba == std::string_view::npos ? autoridade : autoridade.substr(arroba + 1));
  }
  if (std::string m = verificarEscapes(caminho, false); !m.empty()) return erroDeURL(u, m);
  if (cerquilha != std::string_view::npos) {
    // The fragment is checked on bruto, since u no longer holds it.
    if (std::string m = verificarEscapes(bruto.substr(cerquilha + 1), false); !m.empty()) {
      return erroDeURL(bruto, m);
    }
  }
  r.resto = std::string(resto);
  // semConsulta is shorter than resto exactly when resto holds a '?', even with nothing after it.
  r.temConsulta = semConsulta.size() != resto.size();
  r.temFragmento = cerquilha != std::string_view::npos;
  return r;
}

bool temHost(std::string_view url) {
  auto r = analisarURL(url);
  return r.ok() && r->temAutoridade && !r->host.empty();
}

bool temControle(std::string_view texto) {
  for (unsigned char c : texto) {
    if (controle(c)) return true;
  }
  return false;
}

std::string_view semBarrasFinais(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// '/' is not in the kept set, so it becomes "%2F"; '%' is also encoded, so existing escapes are
// encoded again.
std::string escaparSegmento(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (unsigned char c : texto) {
    if (alfanumerico(c) || std::string_view("-._~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos) {
      r += static_cast<char>(c);
    } else {
      porcento(r, c);
    }
  }
  return r;
}

// A literal '+' becomes "%2B", so it cannot be read back as a space.
std::string escaparComponente(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (unsigned char c : texto) {
    if (alfanumerico(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      r += static_cast<char>(c);
    } else if (c == ' ') {
      r += '+';
    } else {
      porcento(r, c);
    }
  }
  return r;
}

// Each value repeats its name, and a name with no values adds nothing: {"a":["1","2"],"b":["x y"]}
// gives "a=1&a=2&b=x+y".
std::string codificarConsulta(const Consulta& consulta) {
  std::string r;
  for (const auto& [nome, valores] : consulta) {  // std::map: ascending byte order
    std::string n = escaparComponente(nome);
    for (const auto& v : valores) {
      if (!r.empty()) r += '&';
      r += n;
      r += '=';
      r += escaparComponente(v);
    }
  }
  return r;
}

// '%' is left as it is, which keeps existing escapes; '?' and '#' are escaped because they would
// end the path.
Resultado<std::string> caminhoParaEnvio(std::string_view caminho) {
  std::string r;
  r.reserve(caminho.size());
  for (unsigned char c : caminho) {
    if (controle(c)) return Erro::novo("caractere de controle no caminho " + citar(caminho));
    if (c >= 0x80 || std::string_view(" \"#<>?\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      porcento(r, c);
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

Resultado<std::string> juntarURL(std::string_view base, std::string_view caminho, std::string_view consulta) {
  size_t interrogacao = base.find('?');
  std::string_view consultaDaBase = interrogacao == std::string_view::npos ? "" : base.substr(interrogacao + 1);
  base = base.substr(0, interrogacao);
  // With "://", the path starts at the first '/' after the authority; otherwise just after the
  // first ':'. With no ':' at all, npos + 1 wraps to 0 and the whole base counts as path.
  size_t inicioDoCaminho = base.find("://");
  inicioDoCaminho =
      inicioDoCaminho == std::string_view::npos ? base.find(':') + 1 : base.find('/', inicioDoCaminho + 3);
  if (inicioDoCaminho == std::string_view::npos) inicioDoCaminho = base.size();
  auto doCaminho = caminhoParaEnvio(std::string(base.substr(inicioDoCaminho)) + std::string(caminho));
  if (!doCaminho) return doCaminho.erro();
  std::string url = std::string(base.substr(0, inicioDoCaminho)) + *doCaminho;
  if (!consulta.empty()) {
    url += "?" + std::string(consulta);
  } else if (!consultaDaBase.empty()) {
    url += "?" + std::string(consultaDaBase);
  }
  return url;
}

std::string semSenha(std::string_view url) {
  std::string_view autoridade = autoridadeDe(url);
  size_t arroba = autoridade.rfind('@');
  if (arroba == std::string_view::npos) return std::string(url);
  std::string_view usuario = autoridade.substr(0, arroba);
  size_t doisPontos = usuario.find(':');
  if (doisPontos == std::string_view::npos) return std::string(url);
  size_t inicio = static_cast<size_t>(autoridade.data() - url.data());
  std::string r(url.substr(0, inicio));
  r += usuario.substr(0, doisPontos);
  r += ":xxxxx";
  r += url.substr(inicio + arroba);
  return r;
}

Origem origemDe(std::string_view url) {
  Origem o;
  size_t fimDoEsquema = url.find("://");
  if (fimDoEsquema == std::string_view::npos) return o;
  o.esquema = std::string(url.substr(0, fimDoEsquema));
  for (char& c : o.esquema) c = minusculaASCII(c);
  std::string_view autoridade = autoridadeDe(url);
  size_t arroba = autoridade.rfind('@');
  if (arroba != std::string_view::npos) autoridade.remove_prefix(arroba + 1);
  std::string_view porta;
  if (!autoridade.empty() && autoridade.front() == '[') {
    size_t fecha = autoridade.find(']');
    std::string_view depois = fecha == std::string_view::npos ? std::string_view() : autoridade.substr(fecha + 1);
    if (!depois.empty() && depois.front() == ':') porta = depois.substr(1);
    // Without a closing ']', everything after the '[' is taken as the host.
    autoridade = autoridade.substr(1, fecha == std::string_view::npos ? autoridade.npos : fecha - 1);
  } else if (size_t dp = autoridade.rfind(':'); dp != std::string_view::npos) {
    porta = autoridade.substr(dp + 1);
    autoridade = autoridade.substr(0, dp);
  }
  o.host = std::string(autoridade);
  for (char& c : o.host) c = minusculaASCII(c);
  o.porta = std::string(porta);
  if (o.porta.empty()) o.porta = o.esquema == "https" ? "443" : o.esquema == "http" ? "80" : "";
  return o;
}

}  // namespace base
