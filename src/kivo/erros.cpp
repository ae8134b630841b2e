/*
 * Decodes the API's JSON problem documents into Problem and carries them as Error payloads inside
 * base::Erro. erroDaResposta reads at most kLimiteDeErro bytes of a refused answer. When the
 * Content-Type is application/json and the body decodes to a problem with both a code and a title,
 * that problem becomes the error; otherwise a generic HTTP_<status> problem is built from the
 * status and the first 500 bytes. comoErro and erroDePrazo take their message from
 * Error::mensagem, comCodigo uses only the code, and Error::corresponde makes errors match by code
 * alone.
 */
#include "kivo/erros.h"

#include "base/duracao.h"
#include "base/texto.h"

#include <cstdint>

#include "json/json.h"

namespace kivo {

namespace {

// The most bytes of a non-problem body copied into the generic Detail.
constexpr size_t kDetalheGenerico = 500;

// Optional members keep "absent" apart from "empty".
base::Erro textoOpcional(const json::Objeto& o, std::string_view chave, std::optional<std::string>& destino) {
  std::string v;
  bool presente = false;
  if (base::Erro e = o.texto(chave, v, presente)) return e;
  // Only a present member assigns, so an absent one leaves destino as it was, normally nullopt.
  if (presente) destino = std::move(v);
  return {};
}

base::Erro booleanoOpcional(const json::Objeto& o, std::string_view chave, std::optional<bool>& destino) {
  bool v = false;
  bool presente = false;
  if (base::Erro e = o.booleano(chave, v, presente)) return e;
  // The same rule for booleans: an absent member leaves destino untouched.
  if (presente) destino = v;
  return {};
}

base::Erro decodificarAcesso(const json::Objeto& o, UserAccess& a) {
  if (base::Erro e = o.texto("user_id", a.UserID)) return e;
  if (base::Erro e = o.texto("state", a.State)) return e;
  if (base::Erro e = textoOpcional(o, "role", a.Role)) return e;
  if (base::Erro e = o.textos("project_ids", a.ProjectIds)) return e;
  if (base::Erro e = textoOpcional(o, "granted_at", a.GrantedAt)) return e;
  if (base::Erro e = textoOpcional(o, "granted_by", a.GrantedBy)) return e;
  // The notification member is copied raw, and its outcome does not affect the result.
  o.bruto("notification", a.Notification);
  return {};
}

base::Erro decodificarUsuario(const json::Objeto& o, RealmUser& u) {
  if (base::Erro e = o.texto("id", u.ID)) return e;
  if (base::Erro e = o.texto("username", u.Username)) return e;
  if (base::Erro e = textoOpcional(o, "email", u.Email)) return e;
  if (base::Erro e = textoOpcional(o, "first_name", u.FirstName)) return e;
  if (base::Erro e = textoOpcional(o, "last_name", u.LastName)) return e;
  if (base::Erro e = textoOpcional(o, "name", u.Name)) return e;
  if (base::Erro e = booleanoOpcional(o, "enabled", u.Enabled)) return e;
  if (base::Erro e = booleanoOpcional(o, "email_verified", u.EmailVerified)) return e;
  if (base::Erro e = booleanoOpcional(o, "password_setup_pending", u.PasswordSetupPending)) return e;
  if (base::Erro e = textoOpcional(o, "created_at", u.CreatedAt)) return e;
  // When "access" is absent, decodificarAcesso still runs, against an empty object. When it is
  // present, it must be an object.
  json::Objeto acesso;
  if (const json::Valor* v = o.membro("access")) {
    auto r = json::Objeto::de(*v);
    if (!r) return r.erro();
    acesso = std::move(*r);
  }
  return decodificarAcesso(acesso, u.Access);
}

base::Erro decodificarProblema(std::string_view bytes, Problem& p) {
  auto doc = json::analisar(bytes);
  if (!doc) return doc.erro();
  auto raiz = json::Objeto::de(doc->raiz());
  if (!raiz) return raiz.erro();
  const json::Objeto& o = *raiz;
  if (base::Erro e = o.texto("code", p.Code)) return e;
  if (base::Erro e = o.texto("title", p.Title)) return e;
  if (base::Erro e = textoOpcional(o, "detail", p.Detail)) return e;
  if (base::Erro e = textoOpcional(o, "action", p.Action)) return e;
  if (base::Erro e = textoOpcional(o, "operation_id", p.OperationID)) return e;
  if (base::Erro e = textoOpcional(o, "request_id", p.RequestID)) return e;
  if (base::Erro e = booleanoOpcional(o, "retryable", p.Retryable)) return e;
  if (base::Erro e = textoOpcional(o, "help", p.Help)) return e;
  // existing_user and fields are skipped both when absent and when null.
  if (const json::Valor* v = o.membro("existing_user"); v != nullptr && !v->nulo()) {
    auto u = json::Objeto::de(*v);
    if (!u) return u.erro();
    RealmUser usuario;
    if (base::Erro e = decodificarUsuario(*u, usuario)) return e;
    p.ExistingUser = std::move(usuario);
  }
  if (const json::Valor* v = o.membro("fields"); v != nullptr && !v->nulo()) {
    // A non-list fields fails the whole decode, so erroDaResposta falls back to the generic
    // problem.
    if (v->tipo() != json::Tipo::Vetor) return base::Erro::novo("json: fields não é uma lista");
    for (size_t i = 0; i < v->tamanho(); ++i) {
      auto item = json::Objeto::de(v->elemento(i));
      if (!item) return item.erro();
      ProblemFieldsItem f;
      if (base::Erro e = item->texto("field", f.Field)) return e;
      if (base::Erro e = item->texto("message", f.Message)) return e;
      p.Fields.push_back(std::move(f));
    }
  }
  return {};
}

}  // namespace

// An absent optional text reads as the empty string.
std::string texto(const std::optional<std::string>& t) { return t ? *t : std::string(); }

// Clamps n to the view's size; for example, primeiros("abc", 500) is "abc".
std::string_view primeiros(std::string_view b, size_t n) { return b.substr(0, std::min(n, b.size())); }

std::string Error::Detail() const { return texto(problema.Detail); }
std::string Error::Action() const { return texto(problema.Action); }
// An absent retryable counts as false.
bool Error::Retryable() const { return problema.Retryable.value_or(false); }
std::string Error::OperationID() const { return texto(problema.OperationID); }

// For example, Code "X", Title "Y", Detail "d" and RequestID "r" give "X: Y — d (request r)". The
// detail and request parts are omitted when empty.
std::string Error::mensagem() const {
  std::string m = problema.Code + ": " + problema.Title;
  std::string detalhe = Detail();
  if (!detalhe.empty()) m += " \u2014 " + detalhe;
  if (!RequestID.empty()) m += " (request " + RequestID + ")";
  return m;
}

// Only the code is compared: status, title and request id are ignored, and a payload that is not
// an Error never matches.
bool Error::corresponde(const base::Carga& alvo) const {
  const auto* outro = dynamic_cast<const Error*>(&alvo);
  return outro != nullptr && outro->problema.Code == problema.Code;
}

base::Erro comoErro(std::shared_ptr<const Error> e, base::Erro causa) {
  // The message is taken before e is moved into the payload.
  std::string m = e->mensagem();
  return base::Erro::comCarga(std::move(m), std::move(e), std::move(causa));
}

// A bare Error holding only the code, with the code as its message. It serves as a match target
// through corresponde.
base::Erro comCodigo(std::string codigo) {
  auto e = std::make_shared<Error>();
  e->problema.Code = std::move(codigo);
  std::string m = e->problema.Code;
  return base::Erro::comCarga(std::move(m), std::move(e));
}

base::Erro erroDaResposta(const RespostaHTTP& resposta) {
  // The header's request id is the fallback when the problem body gives none.
  std::string idDoCabecalho = resposta.cabecalho("X-Request-Id");
  std::string_view lido = primeiros(resposta.corpo, kLimiteDeErro);

  std::string tipoDoCabecalho = resposta.cabecalho("Content-Type");
  std::string_view tipo = tipoDoCabecalho;
  // Parameters after ';' are dropped, so "application/json; charset=utf-8" counts. The comparison
  // is exact, so "Application/JSON" does not.
  tipo = tipo.substr(0, tipo.find(';'));
  bool documento = base::aparar(tipo) == "application/json" && !lido.empty();

  auto e = std::make_shared<Error>();
  e->Status = resposta.status;
  if (documento) {
    Problem p;
    // A decode failure, or an empty code or title, falls through to the generic problem. The
    // partly filled p is discarded.
    if (!decodificarProblema(lido, p) && !p.Code.empty() && !p.Title.empty()) {
      // The body's request_id is preferred unless it is absent or empty.
      e->RequestID = p.RequestID && !p.RequestID->empty() ? *p.RequestID : idDoCabecalho;
      e->problema = std::move(p);
      return comoErro(std::move(e));
    }
  }
  // For example, a 502 with no body gives Code "HTTP_502", Title "A API respondeu 502", Detail
  // "Sem corpo." and Retryable true.
  std::string status = std::to_string(resposta.status);
  e->problema.Code = "HTTP_" + status;
  e->problema.Title = "A API respondeu " + status;
  e->problema.Detail = lido.empty() ? std::string("Sem corpo.") : std::string(primeiros(lido, kDetalheGenerico));
  int s = resposta.status;
  // Only 429, 502, 503 and 504 are retryable; a 500, for example, is not.
  e->problema.Retryable = s == 429 || s == 502 || s == 503 || s == 504;
  e->RequestID = idDoCabecalho;
  return comoErro(std::move(e));
}

base::Erro erroDePrazo(std::string_view metodo, std::string_view caminho, std::chrono::nanoseconds prazo,
                       base::Erro causa) {
  // Status stays 0, since no answer arrived. The send failure is kept as the cause, and the error
  // is always retryable.
  auto e = std::make_shared<Error>();
  e->problema.Code = "PRAZO_ESTOURADO";
  e->problema.Title = "A API não respondeu a tempo";
  e->problema.Detail =
      "A chamada " + std::string(metodo) + " " + std::string(caminho) + " passou de " + base::duracaoCompacta(prazo) + ".";
  e->problema.Retryable = true;
  return comoErro(std::move(e), std::move(causa));
}

}  // namespace kivo
