#pragma once
// What the handlers answer with: JSON bodies with their status, problem
// documents, lists and cursor pages, and the 404 for a record that a path
// parameter names and that does not exist.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dados.h"
#include "problemas.h"
#include "tratadores.h"

namespace sandbox {

// `v` as the JSON body of a 200, 201 or 202 answer.
Resposta ok(const Valor& v);
Resposta criado(const Valor& v);
Resposta aceito(const Valor& v);
// A 204: no body, no content type.
Resposta semConteudo();
// A problem document, rendered by the router.
Resposta falha(Problema p);
Resposta naoEncontrado(const Recurso& r, std::string_view id);
Resposta campoInvalido(std::string campo, std::string mensagem);

// A whole list as one page: {"items": [...], "next_cursor": null}.
Valor lista(Valor::Itens itens);
Valor::Itens copias(const std::vector<Valor*>& v);
Valor::Itens invertidas(Valor::Itens v);
// Cursor paging: the cursor is the offset of the next page, as opaque text.
Resposta pagina(const Valor::Itens& itens, const Pedido& p, int64_t limitePadrao);

// The record a path parameter names, for the handlers that first need it to
// exist: `f` runs with the record and its id, or the answer is a 404 naming
// the parameter's value.
template <class F>
Resposta comRegistro(Colecao& colecao, const Recurso& recurso, const Pedido& p, std::string_view parametro, F&& f) {
  Valor* v = colecao.achar(p.param(parametro));
  if (v == nullptr) return naoEncontrado(recurso, p.param(parametro));
  return f(v, v->textoDe("id"));
}

template <class F>
Resposta comProjeto(Dados& d, const Pedido& p, F&& f) {
  return comRegistro(d.projetos, kProjeto, p, "projectId", f);
}

// An environment's variables and secrets live under the scope "environment/<id>".
template <class F>
Resposta comAmbiente(Dados& d, const Pedido& p, F&& f) {
  return comRegistro(d.ambientes, kAmbiente, p, "environmentId",
                     [&](Valor* amb, const std::string& id) { return f(amb, "environment/" + id); });
}

template <class F>
Resposta comServico(Dados& d, const Pedido& p, F&& f) {
  return comRegistro(d.servicos, kServico, p, "serviceId", f);
}

template <class F>
Resposta comImplantacao(Dados& d, const Pedido& p, F&& f) {
  return comRegistro(d.implantacoes, kImplantacao, p, "deploymentId", f);
}

}  // namespace sandbox
