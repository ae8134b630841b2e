#pragma once
// Media types of the HTTP transport: what a Content-Type is at its core and
// what an Accept header lets through.
#include <initializer_list>
#include <string_view>

namespace transporte {

// A media type's essence ("application/json; charset=utf-8" -> "application/json").
std::string_view essencia(std::string_view tipo);
// Whether the Accept value names one of `tipos` (lower case), parameters aside
// and letter case ignored.
bool aceitaUmDe(std::string_view aceitar, std::initializer_list<std::string_view> tipos);
// Accept lets a JSON answer through: absent, or naming JSON, an event stream
// (a client that takes both) or a wildcard.
bool aceitaJSON(std::string_view aceitar);
// Whether the client takes an event stream for its answer.
bool aceitaEventos(std::string_view aceitar);

}  // namespace transporte
