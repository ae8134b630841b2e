#pragma once
// Variables and secrets, kept per scope: "organization/<id>", a project's id,
// or "environment/<id>". A secret's value is never answered, only its
// metadata.
#include <string>

#include "dados.h"
#include "tratadores.h"

namespace sandbox {

Resposta listarVariaveis(Dados& d, const std::string& escopo);
// Creates or updates the variable named by the path parameter "key".
Resposta gravarVariavel(Dados& d, const std::string& escopo, const Pedido& p);
Resposta apagarVariavel(Dados& d, const std::string& escopo, const Pedido& p);
Resposta listarSegredos(Dados& d, const std::string& escopo);
// Creates the secret named by "key", or gives it a new version.
Resposta gravarSegredo(Dados& d, const std::string& escopo, const Pedido& p);
Resposta apagarSegredo(Dados& d, const std::string& escopo, const Pedido& p);

}  // namespace sandbox
