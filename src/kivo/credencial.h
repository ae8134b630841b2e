#pragma once
// Telling an application credential (made in the console for an agent) from
// any other bearer token. Only the banner's description depends on it.
#include <string_view>

namespace kivo {

// The fixed six-character prefix of application credentials (a build constant).
extern const std::string_view kPrefixoDeCredencial;

// True when `texto`, without surrounding white space, is at least six bytes
// long and begins with the prefix, compared byte for byte, case included.
bool EhCredencialDeAplicacao(std::string_view texto);

}  // namespace kivo
