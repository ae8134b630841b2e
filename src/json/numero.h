#pragma once
// The re-encoding of a JSON number: its text read as a double and written in
// the shortest ECMAScript form that reads back to it, and the check that the
// written text still denotes the value of the text the number came as. Not
// for use outside src/json.
#include <string_view>

#include "base/erro.h"

namespace json::interno {

// Writes at `o` the re-encoding of `t`, a text that follows the JSON number
// grammar, and moves `o` past it; 40 bytes of room at `o` suffice. Fails, with
// `o` where it was, when the value is beyond the range of a double, or when
// the written text would denote another value than `t` (a large id, more
// digits than a double holds, a value below the smallest).
base::Erro escreverNumero(std::string_view t, char*& o);

}  // namespace json::interno
