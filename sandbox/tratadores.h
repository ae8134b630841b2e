#pragma once
// The per-operation handlers of the sandbox, one per catalog row, found by
// operation ID. The router has already checked the credential, the
// organization, the idempotency key and the shape of the query and body.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "dados.h"
#include "kivo/operacoes.h"
#include "problemas.h"

namespace sandbox {

// One matched request.
struct Pedido {
  const kivo::APIOperation* op = nullptr;
  std::map<std::string, std::string, std::less<>> caminho;   // path parameters, decoded
  std::map<std::string, std::string, std::less<>> consulta;  // query parameters, defaults filled in
  Valor corpo;                                                // the JSON body (an object), or null

  std::string param(std::string_view nome) const;
  std::string query(std::string_view nome) const;  // empty when absent
};

struct Resposta {
  int status = 200;
  std::string tipo = "application/json";  // empty for 204
  std::string corpo;
  std::optional<Problema> problema;  // rendered by the router, which knows the request id
};

using Tratador = Resposta (*)(Dados&, const Pedido&);

// The handler of an operation, or nullptr when it has none.
Tratador AcharTratador(std::string_view operacao);

}  // namespace sandbox
