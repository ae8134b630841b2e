// Asynchronous operations: their state, events and cancellation.
#include "tratadores.h"

#include <string>
#include <utility>

#include "andamento.h"
#include "leitura.h"
#include "respostas.h"

namespace sandbox {

namespace {

Resposta getOperation(Dados& d, const Pedido& p) {
  Valor* op = d.operacoes.achar(p.param("operationId"));
  if (op == nullptr) return naoEncontrado(kOperacao, p.param("operationId"));
  // Work goes on between one look and the next; a deployment's play jumps
  // ahead to its next step.
  if (!adiantarAndamento(d, *op)) d.avancar(*op);
  return ok(*op);
}

Resposta listOperationEvents(Dados& d, const Pedido& p) {
  Valor* op = d.operacoes.achar(p.param("operationId"));
  if (op == nullptr) return naoEncontrado(kOperacao, p.param("operationId"));
  // A missing or non-numeric after_sequence reads as 0, which lists every event whose sequence is
  // above 0.
  int64_t depois = numero(p.query("after_sequence"), 0);
  Valor::Itens itens;
  for (const auto& e : d.eventos[op->textoDe("id")]) {
    // Each stored event must carry an integer sequence, since the lookup's result is dereferenced
    // without a check.
    if (e.membro("sequence")->inteiro() > depois) itens.push_back(e);
  }
  return ok(lista(std::move(itens)));
}

Resposta cancelOperation(Dados& d, const Pedido& p) {
  Valor* op = d.operacoes.achar(p.param("operationId"));
  if (op == nullptr) return naoEncontrado(kOperacao, p.param("operationId"));
  std::string estado = op->textoDe("status");
  // Only pending and running operations can be cancelled. Any other state answers 409 with the
  // operation's id in the problem document and leaves the operation unchanged.
  if (estado != "pending" && estado != "running") {
    Problema pr = Conflito("OPERACAO_JA_CONCLUIDA", "Operação já concluída",
                           "A operação terminou com o estado " + estado + " e não pode mais ser cancelada.");
    pr.operationId = op->textoDe("id");
    return falha(std::move(pr));
  }
  d.cancelar(*op);
  return ok(*op);
}

}  // namespace

void TratadoresDeOperacoes(TabelaDeTratadores& t) {
  t.insert({
      KIVO_TRATADOR(getOperation), KIVO_TRATADOR(listOperationEvents), KIVO_TRATADOR(cancelOperation),
  });
}

}  // namespace sandbox
