/*
 * Parses a request's Authorization header and builds the two admission policies. Both first
 * extract the bearer token, then either check it as a platform application credential or verify it
 * with the issuer. An admitted request gets a copy of `base` that calls the API with that
 * credential.
 */
#include "transporte/portador.h"

#include "base/ascii.h"
#include "kivo/credencial.h"

namespace transporte {

namespace {

// The b64token alphabet, excluding the trailing "=" padding.
bool caractereDeToken(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '+' || c == '/';
}

}  // namespace

// A returned view points into `valor` and is valid only while that text lives.
std::optional<std::string_view> portadorDoCabecalho(std::string_view valor) {
  constexpr std::string_view kEsquema = "bearer";
  // The scheme must be followed directly by a space: "Bearer" alone and "Bearer:x" are rejected,
  // while "bearer  abc==" gives "abc==".
  if (valor.size() <= kEsquema.size() || !base::iguaisSemCaixa(valor.substr(0, kEsquema.size()), kEsquema) ||
      valor[kEsquema.size()] != ' ') {
    return std::nullopt;
  }
  std::string_view token = valor.substr(kEsquema.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  // b64token: its characters, then any number of "=".
  size_t i = 0;
  while (i < token.size() && caractereDeToken(token[i])) ++i;
  // A token made only of "=", or empty once trimmed, is rejected; an inner space also fails the
  // end check.
  if (i == 0) return std::nullopt;
  while (i < token.size() && token[i] == '=') ++i;
  if (i != token.size()) return std::nullopt;
  return token;
}

Admitir admitirCredencialDeAplicacao(std::shared_ptr<const kivo::Client> base) {
  // A missing token gets the bare challenge; a malformed credential gets error="invalid_token"
  // added.
  return [base](const base::Contexto&, std::string_view autorizacao) -> Admissao {
    constexpr std::string_view kDesafio = "Bearer realm=\"kivo-mcp\"";
    auto token = portadorDoCabecalho(autorizacao);
    if (!token) {
      return Admissao{nullptr, std::string(kDesafio),
                      "falta a credencial: envie Authorization: Bearer com a sua credencial de aplicação da Kivo"};
    }
    if (!kivo::EhCredencialDeAplicacao(*token)) {
      return Admissao{nullptr, std::string(kDesafio) + ", error=\"invalid_token\"",
                      "a credencial enviada não é uma credencial de aplicação da Kivo"};
    }
    // The token is copied because the view dies with the header.
    return Admissao{base->comToken(kivo::StaticToken(std::string(*token))), {}, {}};
  };
}

Admitir admitirPorOAuth(std::shared_ptr<const Autorizacao> autorizacao, std::shared_ptr<const kivo::Client> base) {
  return [autorizacao, base](const base::Contexto& ctx, std::string_view cabecalho) -> Admissao {
    auto token = portadorDoCabecalho(cabecalho);
    if (!token) {
      return Admissao{nullptr, autorizacao->desafio(false),
                      "falta o token de acesso: envie Authorization: Bearer com um token do emissor"};
    }
    auto chamador = autorizacao->verificar(ctx, *token);
    if (!chamador) {
      // Only an explicit refusal is a 401 with the challenge; any other verification failure is a
      // 503 without one, so the client retries instead of re-authenticating.
      if (chamador.erro().e(ErrTokenRecusado)) {
        return Admissao{nullptr, autorizacao->desafio(true), "token recusado: " + chamador.erro().mensagem()};
      }
      Admissao a{nullptr, {}, "o emissor não pôde ser consultado; tente de novo em instantes"};
      a.status = 503;
      return a;
    }
    // The verified caller is moved into the source, which asks the issuer's exchange for a
    // platform token each time the client needs one.
    auto fonte = [autorizacao, quem = std::move(*chamador)](const base::Contexto& c) {
      return autorizacao->tokenDaAPI(c, quem);
    };
    return Admissao{base->comToken(std::move(fonte)), {}, {}};
  };
}

}  // namespace transporte
