#pragma once
// A request body that two readers could take for two different requests: a
// gateway in JavaScript or Python keeps the last of two equal member names,
// and this server's decoding also matches names that differ only in letter
// case ({"method":"ping","METHOD":"tools/call"} is a ping to one and a tool
// call to the other). Over a network such a body is refused before anything
// reads it.
#include <optional>
#include <string>

#include "json/json.h"

namespace transporte {

// Where the body `raiz` is ambiguous: the member name and the object holding
// it ("params.arguments"), in the envelope, params, params.arguments or
// params._meta; none when every name there stands apart.
std::optional<std::string> ambiguidade(const json::Valor& raiz);

}  // namespace transporte
