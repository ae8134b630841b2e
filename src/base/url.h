#pragma once
// URLs: parsing (with the same refusals as the platform's other tools),
// percent-encoding of path segments, query components and forms, the join of
// a base address with a call's path, and the forms of an address that may be
// shown or compared. Every character class here is ASCII: the locale never
// decides what a URL holds.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace base {

// A parsed URL, in the parts the callers look at.
struct URL {
  std::string esquema;  // lower case; empty when the address has none
  std::string resto;    // everything after "scheme:", without the fragment
  bool temAutoridade = false;
  std::string host;     // of the authority, with its port, without the user
  bool temConsulta = false;   // a "?", even with nothing after it
  bool temFragmento = false;  // a "#", even with nothing after it
};

// Parses `bruto`. The error reads `parse "<bruto>": <cause>`.
Resultado<URL> analisarURL(std::string_view bruto);

// Whether `url` parses and has a non-empty host: "https://id.example/realm"
// does, a bare word or "host:8080" (a scheme and an opaque part) does not.
bool temHost(std::string_view url);

// Whether `texto` holds a control byte (below 0x20, or 0x7f).
bool temControle(std::string_view texto);

// `s` without any trailing "/".
std::string_view semBarrasFinais(std::string_view s);

// One path segment, percent-encoded ("/" included).
std::string escaparSegmento(std::string_view texto);

// One query component: unreserved bytes as they are, space as "+", the rest
// percent-encoded.
std::string escaparComponente(std::string_view texto);

// Names to their values, in ascending byte order of the names.
using Consulta = std::map<std::string, std::vector<std::string>>;
// The query encoding: name=value pairs joined by "&", names sorted. A form
// (application/x-www-form-urlencoded) is encoded exactly the same way.
std::string codificarConsulta(const Consulta& consulta);
inline std::string codificarFormulario(const Consulta& formulario) { return codificarConsulta(formulario); }

// A path as it goes on the wire: escapes already present stay as they are;
// only bytes that cannot travel in a path are escaped. A control byte is
// refused ("caractere de controle no caminho ...").
Resultado<std::string> caminhoParaEnvio(std::string_view caminho);

// The address of one call: `base` (scheme://host[:port][/path][?query]) with
// `caminho` appended to its path, both made fit to travel, and `consulta`
// (already encoded) as the query; when `consulta` is empty the base keeps its
// own query.
Resultado<std::string> juntarURL(std::string_view base, std::string_view caminho, std::string_view consulta);

// The address as it may appear in a message: a password becomes "xxxxx".
std::string semSenha(std::string_view url);

// Scheme, host and port of an absolute address, lower case, the port filled
// in from the scheme when absent (80 for http, 443 for https). Two addresses
// with the same origin reach the same server.
struct Origem {
  std::string esquema;
  std::string host;  // without brackets for IPv6
  std::string porta;
  bool operator==(const Origem&) const = default;
};
Origem origemDe(std::string_view url);

}  // namespace base
