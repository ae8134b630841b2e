#pragma once
// The per-operation handlers of the sandbox, one per catalog row, found by
// operation ID. The router has already checked the credential, the
// organization, the idempotency key and the shape of the query and body.
#include <cstdint>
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
  int64_t ultimoEvento = 0;  // a stream's Last-Event-ID: events up to it were seen; 0 when none

  std::string param(std::string_view nome) const;
  std::string query(std::string_view nome) const;  // empty when absent
};

// The rest of a stream, called under the data lock each time the stream
// looks again: appends what is new to `saida` and says whether the stream
// is over.
using Continuacao = std::function<bool(Dados& d, std::string& saida)>;

struct Resposta {
  int status = 200;
  std::string tipo = "application/json";  // empty for 204
  std::string corpo;
  std::optional<Problema> problema;  // rendered by the router, which knows the request id
  Continuacao continuacao;           // set: the body goes on over time after `corpo` (fluxo.h)
};

using Tratador = Resposta (*)(Dados&, const Pedido&);

// The handler of an operation, or nullptr when it has none.
Tratador AcharTratador(std::string_view operacao);

// The handlers by operation ID. Each resource group, in a file of its own,
// adds its handlers to the table; AcharTratador looks them up there.
using TabelaDeTratadores = std::map<std::string_view, Tratador>;
#define KIVO_TRATADOR(nome) {#nome, &nome}

void TratadoresDeOrganizacoes(TabelaDeTratadores& t);
void TratadoresDeZonasDeAplicacao(TabelaDeTratadores& t);
void TratadoresDeDominios(TabelaDeTratadores& t);
void TratadoresDeUsuarios(TabelaDeTratadores& t);
void TratadoresDeCredenciais(TabelaDeTratadores& t);
void TratadoresDeGateways(TabelaDeTratadores& t);
void TratadoresDeProjetos(TabelaDeTratadores& t);
void TratadoresDaFonteDoProjeto(TabelaDeTratadores& t);
void TratadoresDeObservabilidade(TabelaDeTratadores& t);
void TratadoresDeAmbientes(TabelaDeTratadores& t);
void TratadoresDeServicos(TabelaDeTratadores& t);
void TratadoresDeImplantacoes(TabelaDeTratadores& t);
void TratadoresDeOperacoes(TabelaDeTratadores& t);

}  // namespace sandbox
