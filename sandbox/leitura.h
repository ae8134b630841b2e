#pragma once
// Reading what a request carries: an integer in a query parameter, and the
// members of its JSON body.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dados.h"

namespace sandbox {

// The integer `t` holds, all of it, or `padrao`.
int64_t numero(std::string_view t, int64_t padrao);

// The text members of an array (others skipped); none for nullptr.
std::vector<std::string> textosDe(const Valor* v);

// Copies every member of `corpo` named in `chaves` onto `destino`.
void copiar(Valor& destino, const Valor& corpo, std::initializer_list<std::string_view> chaves);

}  // namespace sandbox
