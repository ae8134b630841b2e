/*
 * Builds a single table from operation ID to handler during static initialization, with each
 * resource group's function adding its own entries, then answers lookups against it. Keys are
 * string views over the literals that KIVO_TRATADOR produces, which stay valid for the whole
 * program. An operation not in the table yields nullptr, and parameters that are absent read as
 * empty strings.
 */
#include "tratadores.h"

namespace sandbox {

std::string Pedido::param(std::string_view nome) const {
  auto it = caminho.find(nome);
  return it != caminho.end() ? it->second : std::string();
}

std::string Pedido::query(std::string_view nome) const {
  auto it = consulta.find(nome);
  return it != consulta.end() ? it->second : std::string();
}

namespace {

TabelaDeTratadores montarTabela() {
  TabelaDeTratadores t;
  for (auto grupo : {TratadoresDeOrganizacoes, TratadoresDeZonasDeAplicacao, TratadoresDeDominios,
                     TratadoresDeUsuarios, TratadoresDeCredenciais, TratadoresDeGateways, TratadoresDeProjetos,
                     TratadoresDaFonteDoProjeto, TratadoresDeObservabilidade, TratadoresDeAmbientes,
                     TratadoresDeServicos, TratadoresDeImplantacoes, TratadoresDeOperacoes}) {
    grupo(t);
  }
  return t;
}

const TabelaDeTratadores kTabela = montarTabela();

}  // namespace

Tratador AcharTratador(std::string_view operacao) {
  auto it = kTabela.find(operacao);
  return it != kTabela.end() ? it->second : nullptr;
}

}  // namespace sandbox
