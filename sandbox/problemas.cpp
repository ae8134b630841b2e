/*
 * Turns failures into the API's problem documents. Each constructor below fills a Problema with an
 * HTTP status, a fixed code and Portuguese title, detail and action, folding in only the values it
 * is passed. Documento then writes one out as JSON, adding the request id it is given. The
 * constructors share no state, so their order does not matter.
 */
#include "problemas.h"

#include "base/erro.h"
#include "json/json.h"

namespace sandbox {

// Keys come out in a fixed order. operation_id and existing_user appear only when non-empty, while
// action and fields are always written, as "" and [] when unset.
std::string Documento(const Problema& p, std::string_view requestId) {
  std::string s;
  json::Escritor e(s);
  e.abrirObjeto();
  e.chave("code");
  e.texto(p.code);
  e.chave("title");
  e.texto(p.title);
  e.chave("detail");
  e.texto(p.detail);
  e.chave("action");
  e.texto(p.action);
  if (!p.operationId.empty()) {
    e.chave("operation_id");
    e.texto(p.operationId);
  }
  e.chave("request_id");
  e.texto(requestId);
  e.chave("retryable");
  e.booleano(p.retryable);
  if (!p.existingUser.empty()) {
    e.chave("existing_user");
    // existing_user is spliced in as raw JSON, so it must already hold a JSON value. The writer's
    // result is discarded.
    base::ignorar(e.bruto(p.existingUser));
  }
  e.chave("fields");
  e.abrirVetor();
  for (const auto& f : p.fields) {
    e.abrirObjeto();
    e.chave("field");
    e.texto(f.field);
    e.chave("message");
    e.texto(f.message);
    e.fecharObjeto();
  }
  e.fecharVetor();
  e.fecharObjeto();
  return s;
}

namespace {

// "projeto" → "Projeto" (ASCII first letters are all this needs).
std::string maiuscula(std::string_view t) {
  std::string s(t);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

}  // namespace

Problema NaoEncontrado(const Recurso& r, std::string_view id) {
  Problema p;
  p.status = 404;
  // Code and wording agree in gender with the resource: a resource whose codigo is X with feminino
  // set gives X_NAO_ENCONTRADA and "... não encontrada".
  p.code = std::string(r.codigo) + (r.feminino ? "_NAO_ENCONTRADA" : "_NAO_ENCONTRADO");
  p.title = maiuscula(r.nome) + (r.feminino ? " não encontrada" : " não encontrado");
  // An organization is not "in this organization": it is out of the credential's reach.
  bool organizacao = r.codigo == kOrganizacao.codigo;
  p.detail = std::string(r.feminino ? "Nenhuma " : "Nenhum ") + std::string(r.nome) +
             " com o identificador " + base::citar(id) +
             (organizacao ? " ao alcance desta credencial." : " nesta organização.");
  p.action = "Confira o identificador; as listagens mostram os que existem.";
  return p;
}

Problema Invalido(std::vector<CampoInvalido> campos) {
  Problema p;
  p.status = 400;
  p.code = "VALIDACAO_FALHOU";
  p.title = "Dados inválidos";
  p.detail = "Um ou mais campos da requisição não foram aceitos.";
  p.action = "Corrija os campos indicados e repita a chamada.";
  p.fields = std::move(campos);
  return p;
}

Problema CorpoIlegivel(std::string_view motivo) {
  Problema p;
  p.status = 400;
  p.code = "CORPO_INVALIDO";
  p.title = "Corpo da requisição inválido";
  p.detail = "O corpo não é um objeto JSON válido: " + std::string(motivo);
  p.action = "Envie um objeto JSON.";
  return p;
}

Problema NaoAutenticado() {
  Problema p;
  p.status = 401;
  p.code = "NAO_AUTENTICADO";
  p.title = "Credencial ausente ou inválida";
  p.detail = "A requisição não trouxe um token Bearer aceito.";
  p.action = "Entre de novo ou confira o token configurado.";
  return p;
}

Problema SemAcessoAOrganizacao(std::string_view org) {
  Problema p;
  p.status = 403;
  p.code = "ORGANIZACAO_SEM_ACESSO";
  p.title = "Sem acesso à organização";
  p.detail = "A credencial não dá acesso à organização " + base::citar(org) + ".";
  p.action = "Confira a organização configurada.";
  return p;
}

Problema IdempotenciaAusente() {
  Problema p;
  p.status = 400;
  p.code = "IDEMPOTENCIA_AUSENTE";
  p.title = "Chave de idempotência ausente";
  p.detail = "Toda requisição POST precisa do cabeçalho Idempotency-Key.";
  p.action = "Envie uma chave única por operação no cabeçalho Idempotency-Key.";
  // The missing header is reported in fields, just like any rejected body field.
  p.fields = {{"Idempotency-Key", "obrigatório"}};
  return p;
}

Problema IdempotenciaConflitante(std::string_view chave) {
  Problema p;
  p.status = 422;
  p.code = "IDEMPOTENCIA_CONFLITANTE";
  p.title = "Chave de idempotência reutilizada";
  p.detail = "A chave " + base::citar(chave) + " já foi usada com outra requisição.";
  p.action = "Gere uma chave nova para cada operação diferente.";
  return p;
}

Problema RotaDesconhecida(std::string_view metodo, std::string_view caminho) {
  Problema p;
  p.status = 404;
  p.code = "ROTA_NAO_ENCONTRADA";
  p.title = "Rota não encontrada";
  p.detail = "Nenhuma operação da API atende " + std::string(metodo) + " " + std::string(caminho) + ".";
  p.action = "Confira o caminho da chamada.";
  return p;
}

Problema MetodoNaoPermitido(std::string_view metodo, std::string_view caminho) {
  Problema p;
  p.status = 405;
  p.code = "METODO_NAO_PERMITIDO";
  p.title = "Método não permitido";
  p.detail = "O caminho " + std::string(caminho) + " não aceita " + std::string(metodo) + ".";
  p.action = "Use um dos métodos do cabeçalho Allow.";
  return p;
}

Problema NaoImplementada(std::string_view operacao) {
  Problema p;
  p.status = 501;
  p.code = "NAO_IMPLEMENTADA";
  p.title = "Operação não implementada";
  // No action is set, so Documento writes action as an empty string.
  p.detail = "O ambiente local não responde a " + std::string(operacao) + ".";
  return p;
}

Problema Conflito(std::string code, std::string title, std::string detail, std::string action) {
  Problema p;
  // The only constructor whose code and wording come from the caller; every conflict it builds has
  // status 409.
  p.status = 409;
  p.code = std::move(code);
  p.title = std::move(title);
  p.detail = std::move(detail);
  p.action = std::move(action);
  return p;
}

}  // namespace sandbox
