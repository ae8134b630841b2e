/*
 * Checks how API failures become kivo::Error payloads inside base::Erro values. erroDaResposta
 * reads a JSON problem document when the content type and fields qualify. Otherwise it builds a
 * generic HTTP_<status> error that carries the body as detail. erroDePrazo turns a timed-out call
 * into a retryable PRAZO_ESTOURADO error that keeps the transport failure as its cause. Errors
 * match by code through any wrapping, and texto and primeiros flatten optional strings and cut
 * text by bytes.
 */
#include "kivo/erros.h"

#include <gtest/gtest.h>

#include "base/contexto.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;

// Header names are written in lowercase. An empty tipo or requestId leaves that header out, so
// cases can check its absence.
RespostaHTTP resposta(int status, std::string tipo, std::string corpo, std::string requestId = "") {
  RespostaHTTP r;
  r.status = status;
  if (!tipo.empty()) r.cabecalhos.emplace_back("content-type", std::move(tipo));
  if (!requestId.empty()) r.cabecalhos.emplace_back("x-request-id", std::move(requestId));
  r.corpo = std::move(corpo);
  return r;
}

// Returns the Error payload in e and flags the test when there is none. The static empty Error
// gives a reference to return in that case, so the remaining expectations still run.
const Error& doErro(const base::Erro& e) {
  const Error* p = e.encontrar<Error>();
  EXPECT_NE(p, nullptr) << e.mensagem();
  static const Error vazio;
  return p != nullptr ? *p : vazio;
}

// mensagem() is "<code>: <title>". It adds " — <detail>" only for a non-empty detail and "
// (request <id>)" when RequestID is set. Detail() and Action() give "" when unset, and Retryable()
// reads an optional flag that counts as false when absent.
TEST(Error, MensagemDeUmaLinha) {
  Error e;
  e.problema.Code = "NAO_ENCONTRADO";
  e.problema.Title = "Projeto não existe";
  EXPECT_EQ(e.mensagem(), "NAO_ENCONTRADO: Projeto não existe");
  e.problema.Detail = "";  // present but empty: no dash
  EXPECT_EQ(e.mensagem(), "NAO_ENCONTRADO: Projeto não existe");
  e.problema.Detail = "o id p1 não existe";
  e.RequestID = "req-9";
  EXPECT_EQ(e.mensagem(), "NAO_ENCONTRADO: Projeto não existe \u2014 o id p1 não existe (request req-9)");
  e.problema.Detail.reset();
  EXPECT_EQ(e.mensagem(), "NAO_ENCONTRADO: Projeto não existe (request req-9)");

  EXPECT_EQ(e.Detail(), "");
  EXPECT_EQ(e.Action(), "");
  EXPECT_FALSE(e.Retryable());
  e.problema.Retryable = false;
  EXPECT_FALSE(e.Retryable());
  e.problema.Retryable = true;
  EXPECT_TRUE(e.Retryable());
  e.problema.OperationID = "op-1";
  EXPECT_EQ(e.OperationID(), "op-1");
}

// comCodigo builds a target that matches any Error with the same code, compared byte for byte,
// through wrapping. Status and other fields play no part.
TEST(Error, ReconhecidoPeloCodigoAtravesDoEmbrulho) {
  base::Erro e = erroDaResposta(resposta(409, "application/json", R"({"code":"CONFLITO","title":"Já existe"})"));
  base::Erro embrulhado = base::Erro::comPrefixo("mcp: chamada falhou: ", e);
  EXPECT_TRUE(embrulhado.e(comCodigo("CONFLITO")));
  EXPECT_FALSE(embrulhado.e(comCodigo("conflito")));  // byte for byte
  EXPECT_FALSE(embrulhado.e(comCodigo("HTTP_409")));
  // Two Errors with the same code match whatever their other fields.
  base::Erro outro = erroDaResposta(resposta(400, "application/json", R"({"code":"CONFLITO","title":"Outro"})"));
  EXPECT_TRUE(embrulhado.e(outro));
  // An error without an Error inside never matches a code.
  EXPECT_FALSE(base::Erro::novo("CONFLITO").e(comCodigo("CONFLITO")));
  EXPECT_EQ(embrulhado.encontrar<Error>()->Status, 409);
}

TEST(ErroDePrazo, CodigoDetalheECausa) {
  base::Erro falhaDeEnvio = base::Erro::envolver("Get \"http://x/api/v1/p\": context deadline exceeded",
                                                 base::ErrPrazoEstourado);
  // The path keeps its percent escapes and the duration appears in compact form, as 30s or 300ms.
  base::Erro e = erroDePrazo("GET", "/projects/a%2Fb", 30s, falhaDeEnvio);
  EXPECT_EQ(e.mensagem(),
            "PRAZO_ESTOURADO: A API não respondeu a tempo \u2014 A chamada GET /projects/a%2Fb passou de 30s.");
  const Error& err = doErro(e);
  // A deadline error has status 0 and no request id. It is retryable and matches both its code
  // and, through its cause, ErrPrazoEstourado.
  EXPECT_EQ(err.Status, 0);
  EXPECT_EQ(err.RequestID, "");
  EXPECT_TRUE(err.Retryable());
  EXPECT_TRUE(e.e(comCodigo("PRAZO_ESTOURADO")));
  EXPECT_TRUE(e.e(base::ErrPrazoEstourado));
  EXPECT_EQ(e.causa(), falhaDeEnvio);
  base::Erro curto = erroDePrazo("POST", "/x", 300ms, falhaDeEnvio);
  EXPECT_EQ(doErro(curto).Detail(), "A chamada POST /x passou de 300ms.");
}

// A body is read as a document only when the content type, ignoring ";" parameters and surrounding
// spaces, is exactly lowercase application/json. The body must also decode as one object with a
// string code, a non-empty title and correctly typed optional members, with nothing after it.
// Otherwise the error is HTTP_<status> with title "A API respondeu <status>". Its detail is the
// body cut to 500 bytes, or "Sem corpo." when empty, and only 429, 502, 503 and 504 are retryable.
TEST(ErroDaResposta, DocumentoOuErroGenerico) {
  const std::string doc = R"({"code":"VALIDACAO","title":"Entrada inválida","detail":"nome curto","request_id":"doc-1"})";
  const std::string html2000 = "<html>" + std::string(1994, 'x');
  struct Caso {
    const char* nome;
    RespostaHTTP r;
    std::string codigo, titulo, detalhe, requestId;
    bool retentavel;
  } casos[] = {
      {"documento", resposta(422, "application/json", doc, "hdr-1"), "VALIDACAO", "Entrada inválida", "nome curto",
       "doc-1", false},
      {"charset depois do ponto e vírgula", resposta(422, "application/json; charset=utf-8", doc), "VALIDACAO",
       "Entrada inválida", "nome curto", "doc-1", false},
      {"espaços em volta", resposta(422, "  application/json ;x=y", doc), "VALIDACAO", "Entrada inválida",
       "nome curto", "doc-1", false},
      {"problem+json não é documento", resposta(422, "application/problem+json", doc), "HTTP_422",
       "A API respondeu 422", doc, "", false},
      {"caixa conta", resposta(422, "Application/JSON", doc, "hdr-2"), "HTTP_422", "A API respondeu 422", doc,
       "hdr-2", false},
      {"sem tipo", resposta(400, "", doc), "HTTP_400", "A API respondeu 400", doc, "", false},
      {"título vazio", resposta(400, "application/json", R"({"code":"X","title":""})"), "HTTP_400",
       "A API respondeu 400", R"({"code":"X","title":""})", "", false},
      {"código ausente", resposta(400, "application/json", R"({"title":"T"})"), "HTTP_400", "A API respondeu 400",
       R"({"title":"T"})", "", false},
      {"request_id vazio usa o cabeçalho",
       resposta(404, "application/json", R"({"code":"C","title":"T","request_id":""})", "hdr-3"), "C", "T", "",
       "hdr-3", false},
      {"request_id ausente usa o cabeçalho", resposta(404, "application/json", R"({"code":"C","title":"T"})", "hdr-4"),
       "C", "T", "", "hdr-4", false},
      {"502 sem corpo", resposta(502, "", ""), "HTTP_502", "A API respondeu 502", "Sem corpo.", "", true},
      {"json vazio", resposta(503, "application/json", ""), "HTTP_503", "A API respondeu 503", "Sem corpo.", "", true},
      {"429", resposta(429, "text/plain", "devagar"), "HTTP_429", "A API respondeu 429", "devagar", "", true},
      {"504", resposta(504, "text/plain", "x"), "HTTP_504", "A API respondeu 504", "x", "", true},
      {"500 com página longa", resposta(500, "text/html", html2000), "HTTP_500", "A API respondeu 500",
       html2000.substr(0, 500), "", false},
      {"503 com documento sem retryable", resposta(503, "application/json", R"({"code":"C","title":"T"})"), "C", "T",
       "", "", false},
      {"documento com retryable", resposta(409, "application/json", R"({"code":"C","title":"T","retryable":true})"),
       "C", "T", "", "", true},
      {"dados depois do documento", resposta(400, "application/json", doc + " lixo"), "HTTP_400",
       "A API respondeu 400", doc + " lixo", "", false},
      {"tipo errado num campo", resposta(400, "application/json", R"({"code":5,"title":"T"})"), "HTTP_400",
       "A API respondeu 400", R"({"code":5,"title":"T"})", "", false},
      {"tipo errado em retryable", resposta(400, "application/json", R"({"code":"C","title":"T","retryable":"sim"})"),
       "HTTP_400", "A API respondeu 400", R"({"code":"C","title":"T","retryable":"sim"})", "", false},
      {"lista na raiz", resposta(400, "application/json", "[1]"), "HTTP_400", "A API respondeu 400", "[1]", "", false},
      {"null na raiz", resposta(400, "application/json", "null"), "HTTP_400", "A API respondeu 400", "null", "",
       false},
      {"nomes sem caixa", resposta(400, "application/json", R"({"CODE":"C","Title":"T","Detail":"d"})"), "C", "T",
       "d", "", false},
  };
  // A non-empty request_id in the document wins over the x-request-id header. Every case must also
  // give an error with no cause whose message equals the payload's own mensagem().
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    base::Erro e = erroDaResposta(c.r);
    ASSERT_TRUE(e);
    const Error& err = doErro(e);
    EXPECT_EQ(err.problema.Code, c.codigo);
    EXPECT_EQ(err.problema.Title, c.titulo);
    EXPECT_EQ(err.Detail(), c.detalhe);
    EXPECT_EQ(err.RequestID, c.requestId);
    EXPECT_EQ(err.Retryable(), c.retentavel);
    EXPECT_EQ(err.Status, c.r.status);
    EXPECT_EQ(e.mensagem(), err.mensagem());
    EXPECT_FALSE(e.causa());
  }
}

// The generic error sets Detail and Retryable explicitly but leaves Action, RequestID and
// ExistingUser absent and Fields empty.
TEST(ErroDaResposta, GenericoSemCamposDoDocumento) {
  base::Erro e = erroDaResposta(resposta(404, "", ""));
  EXPECT_EQ(e.mensagem(), "HTTP_404: A API respondeu 404 \u2014 Sem corpo.");
  const Error& err = doErro(e);
  EXPECT_TRUE(err.problema.Detail.has_value());
  EXPECT_TRUE(err.problema.Retryable.has_value());
  EXPECT_FALSE(err.problema.Action.has_value());
  EXPECT_FALSE(err.problema.RequestID.has_value());
  EXPECT_FALSE(err.problema.ExistingUser.has_value());
  EXPECT_TRUE(err.Fields().empty());
}

// Unknown members are skipped, nested ones included. With no request_id in the document, the
// header fills RequestID. A null role stays absent, and notification is kept as its raw JSON text,
// inner spacing and all.
TEST(ErroDaResposta, DocumentoCompleto) {
  const std::string corpo = R"({
    "code": "USUARIO_EXISTE", "title": "Usuário já existe", "action": "Convide-o",
    "operation_id": "op-7", "help": "https://ajuda", "desconhecido": {"a": [1, 2]},
    "fields": [{"field": "email", "message": "em uso"}, {"field": "nome", "message": "curto"}],
    "existing_user": {"id": "u1", "username": "ana", "email": "ana@x", "enabled": true,
      "email_verified": false, "access": {"user_id": "u1", "state": "active", "role": null,
      "project_ids": ["p1", "p2"], "notification": {"sent" :  true}}}
  })";
  base::Erro e = erroDaResposta(resposta(409, "application/json", corpo, "hdr"));
  const Error& err = doErro(e);
  EXPECT_EQ(err.problema.Code, "USUARIO_EXISTE");
  EXPECT_EQ(err.Action(), "Convide-o");
  EXPECT_EQ(err.OperationID(), "op-7");
  EXPECT_EQ(texto(err.problema.Help), "https://ajuda");
  EXPECT_EQ(err.RequestID, "hdr");
  ASSERT_EQ(err.Fields().size(), 2u);
  EXPECT_EQ(err.Fields()[1].Field, "nome");
  EXPECT_EQ(err.Fields()[1].Message, "curto");
  ASSERT_TRUE(err.problema.ExistingUser);
  const RealmUser& u = *err.problema.ExistingUser;
  EXPECT_EQ(u.Username, "ana");
  EXPECT_EQ(u.Email, "ana@x");
  EXPECT_FALSE(u.FirstName.has_value());
  EXPECT_EQ(u.Enabled, true);
  EXPECT_EQ(u.EmailVerified, false);
  EXPECT_FALSE(u.PasswordSetupPending.has_value());
  EXPECT_EQ(u.Access.State, "active");
  EXPECT_FALSE(u.Access.Role.has_value());
  EXPECT_EQ(u.Access.ProjectIds, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(u.Access.Notification, R"({"sent" :  true})");
}

// The detail alone is kLimiteDeErro bytes, so the whole body runs past the limit. Cut there, the
// string never closes and the document fails to decode. The generic error then keeps the first 500
// bytes of the body as detail.
TEST(ErroDaResposta, LeNoMaximoUmMiB) {
  // A document that only ends past 1 MiB does not decode once cut there.
  std::string corpo = R"({"code":"C","title":"T","detail":")" + std::string(kLimiteDeErro, 'a') + R"("})";
  base::Erro e = erroDaResposta(resposta(400, "application/json", corpo));
  const Error& err = doErro(e);
  EXPECT_EQ(err.problema.Code, "HTTP_400");
  EXPECT_EQ(err.Detail(), corpo.substr(0, 500));
}

// texto turns an absent optional into "". primeiros keeps at most n bytes and returns shorter
// input whole.
TEST(Auxiliares, TextoEPrimeiros) {
  EXPECT_EQ(texto(std::nullopt), "");
  EXPECT_EQ(texto(std::string("a")), "a");
  EXPECT_EQ(primeiros("abcdef", 3), "abc");
  EXPECT_EQ(primeiros("ab", 3), "ab");
  // The cut is by bytes and may split a character.
  EXPECT_EQ(primeiros("\u00e9", 1), "\xc3");
}

}  // namespace
}  // namespace kivo
