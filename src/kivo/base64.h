#pragma once
// Base64 as the keychain entry and the encrypted session file write it.
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace kivo {

// Standard Base64 (RFC 4648 alphabet, padded). Decoding requires the padding
// and skips line breaks.
std::string codificarBase64(std::string_view bytes);
base::Resultado<std::string> decodificarBase64(std::string_view texto);

}  // namespace kivo
