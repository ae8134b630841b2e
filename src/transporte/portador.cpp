#include "transporte/portador.h"

#include "base/ascii.h"
#include "kivo/credencial.h"

namespace transporte {

std::optional<std::string_view> portador(std::string_view autorizacao) {
  constexpr std::string_view kEsquema = "bearer";
  if (autorizacao.size() <= kEsquema.size() || !base::iguaisSemCaixa(autorizacao.substr(0, kEsquema.size()), kEsquema) ||
      autorizacao[kEsquema.size()] != ' ') {
    return std::nullopt;
  }
  std::string_view token = base::apararASCII(autorizacao.substr(kEsquema.size()));
  if (token.empty() || token.find(' ') != std::string_view::npos) return std::nullopt;
  return token;
}

Admitir admitirCredencialDeAplicacao(std::shared_ptr<const kivo::Client> base) {
  return [base](const base::Contexto&, std::string_view autorizacao) -> Admissao {
    constexpr std::string_view kDesafio = "Bearer realm=\"kivo-mcp\"";
    auto token = portador(autorizacao);
    if (!token) {
      return Admissao{nullptr, std::string(kDesafio),
                      "falta a credencial: envie Authorization: Bearer com a sua credencial de aplicação da Kivo"};
    }
    if (!kivo::EhCredencialDeAplicacao(*token)) {
      return Admissao{nullptr, std::string(kDesafio) + ", error=\"invalid_token\"",
                      "a credencial enviada não é uma credencial de aplicação da Kivo"};
    }
    return Admissao{base->comToken(kivo::StaticToken(std::string(*token))), {}, {}};
  };
}

}  // namespace transporte
