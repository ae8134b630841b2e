/*
 * Parses media types from HTTP headers: essencia drops a type's parameters, and aceitaUmDe
 * compares each comma-separated Accept entry's essence, lower-cased, against a caller's list,
 * which aceitaJSON and aceitaEventos supply.
 */
#include "transporte/midia.h"

#include <string>

#include "base/ascii.h"

namespace transporte {

std::string_view essencia(std::string_view tipo) {
  size_t pv = tipo.find(';');
  return base::apararASCII(tipo.substr(0, pv == std::string_view::npos ? tipo.size() : pv));
}

bool aceitaUmDe(std::string_view aceitar, std::initializer_list<std::string_view> tipos) {
  size_t i = 0;
  // Using `<=` lets the empty piece after a trailing comma be checked; `i` ends at size()+1.
  // "text/html, application/json;q=0.9" yields "text/html", then "application/json".
  while (i <= aceitar.size()) {
    size_t virgula = aceitar.find(',', i);
    if (virgula == std::string_view::npos) virgula = aceitar.size();
    std::string t = base::emMinusculasASCII(essencia(aceitar.substr(i, virgula - i)));
    for (std::string_view tipo : tipos) {
      if (t == tipo) return true;
    }
    i = virgula + 1;
  }
  return false;
}

bool aceitaJSON(std::string_view aceitar) {
  // A blank or missing Accept header accepts JSON.
  if (base::apararASCII(aceitar).empty()) return true;
  return aceitaUmDe(aceitar, {"application/json", "text/event-stream", "*/*", "application/*"});
}

bool aceitaEventos(std::string_view aceitar) { return aceitaUmDe(aceitar, {"text/event-stream"}); }

}  // namespace transporte
