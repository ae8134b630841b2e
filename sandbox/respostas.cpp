/*
 * Builds the Resposta values that handlers return: JSON bodies with a status, empty 204 answers,
 * and failures that carry the Problema so the router can render it with the request id. The list
 * helpers copy matched records out of a collection and can reverse them. pagina cuts a full list
 * into pages by offset cursor.
 */
#include "respostas.h"

#include <algorithm>
#include <utility>

#include "leitura.h"

namespace sandbox {

namespace {

Resposta responder(int status, const Valor& v) {
  Resposta r;
  r.status = status;
  r.corpo = v.json();
  return r;
}

}  // namespace

Resposta ok(const Valor& v) { return responder(200, v); }
Resposta criado(const Valor& v) { return responder(201, v); }
Resposta aceito(const Valor& v) { return responder(202, v); }

Resposta semConteudo() {
  Resposta r;
  r.status = 204;
  r.tipo.clear();
  return r;
}

Resposta falha(Problema p) {
  Resposta r;
  r.status = p.status;
  r.problema = std::move(p);
  return r;
}

Resposta naoEncontrado(const Recurso& r, std::string_view id) { return falha(NaoEncontrado(r, id)); }

Resposta campoInvalido(std::string campo, std::string mensagem) {
  return falha(Invalido({{std::move(campo), std::move(mensagem)}}));
}

Valor lista(Valor::Itens itens) {
  return Valor::objeto({{"items", Valor::vetor(std::move(itens))}, {"next_cursor", nullptr}});
}

Valor::Itens copias(const std::vector<Valor*>& v) {
  Valor::Itens r;
  for (const Valor* i : v) r.push_back(*i);
  return r;
}

Valor::Itens invertidas(Valor::Itens v) {
  std::reverse(v.begin(), v.end());
  return v;
}

Resposta pagina(const Valor::Itens& itens, const Pedido& p, int64_t limitePadrao) {
  // The limit is clamped to 1..1000, so limit=5000 becomes 1000 and limit=0 becomes 1.
  int64_t limite = std::clamp<int64_t>(numero(p.query("limit"), limitePadrao), 1, 1000);
  int64_t inicio = 0;
  std::string cursor = p.query("cursor");
  if (!cursor.empty()) {
    // A cursor must be "c" followed by a number, so "c40" starts at index 40. Any other text falls
    // back to -1 and is refused on the cursor field.
    inicio = cursor.starts_with("c") ? numero(std::string_view(cursor).substr(1), -1) : -1;
    if (inicio < 0) return campoInvalido("cursor", "cursor desconhecido; use o next_cursor de uma página anterior");
  }
  Valor::Itens pedaco;
  int64_t total = static_cast<int64_t>(itens.size());
  for (int64_t i = inicio; i < total && i < inicio + limite; ++i) pedaco.push_back(itens[static_cast<size_t>(i)]);
  Valor r = Valor::objeto({{"items", Valor::vetor(std::move(pedaco))}});
  // For example, with 45 items, a limit of 20 and cursor c20: 40 < 45, so next_cursor is "c40".
  // From c40, 60 >= 45, so next_cursor is null.
  r.definir("next_cursor", inicio + limite < total ? Valor("c" + std::to_string(inicio + limite)) : Valor());
  return ok(r);
}

}  // namespace sandbox
