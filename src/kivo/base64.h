#pragma once
// Base64 as the keychain entry and the encrypted session file write it, and
// the URL-safe form without padding that JSON Web Tokens use.
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace kivo {

// Standard Base64 (RFC 4648 alphabet, padded). Decoding requires the padding
// and skips line breaks.
std::string codificarBase64(std::string_view bytes);
base::Resultado<std::string> decodificarBase64(std::string_view texto);

// Base64url without padding (RFC 4648 section 5), as the parts of a compact
// JWS are written. Decoding is strict, so that one value has one text: it
// refuses "=", line breaks and any byte outside the alphabet, a length that
// leaves a lone character, and unused low bits that are not zero.
std::string codificarBase64URL(std::string_view bytes);
base::Resultado<std::string> decodificarBase64URL(std::string_view texto);

}  // namespace kivo
