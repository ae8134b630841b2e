/*
 * Carries out the identity-side HTTP exchanges. doHTTP uses the caller's client or builds a
 * default one for the call. postar wraps doHTTP for a POST that asks for JSON, checking the
 * address first and turning transport and read failures into errors.
 */
#include "kivo/troca_de_identidade.h"

#include <utility>

#include "base/url.h"

namespace kivo {

base::Resultado<RespostaHTTP> doHTTP(const base::Contexto& ctx, ClienteHTTP* cliente, const RequisicaoHTTP& req,
                                     const std::function<size_t(int)>& limite) {
  if (cliente != nullptr) return cliente->enviar(ctx, req, limite);
  // A new default client is built for each exchange when none is given.
  ClienteHTTP padrao(kTempoDoClientePadrao);
  return padrao.enviar(ctx, req, limite);
}

base::Resultado<Postagem> postar(const base::Contexto& ctx, ClienteHTTP* cliente, std::string url,
                                 std::string_view tipo, std::string corpo, std::string_view falarCom) {
  if (base::temControle(url)) {
    return base::Erro::novo("kivo: o endereço " + base::citar(url) + " tem caractere de controle");
  }
  RequisicaoHTTP req;
  req.metodo = "POST";
  req.url = std::move(url);
  req.cabecalhos = {{"Content-Type", std::string(tipo)}, {"Accept", "application/json"}};
  req.corpo = std::move(corpo);

  auto resp = doHTTP(ctx, cliente, req, [](int) { return kLimiteDeIdentidade; });
  if (!resp) return base::Erro::comPrefixo(falarCom, resp.erro());
  // A body that broke off is returned without the falarCom prefix.
  if (resp->erroDeLeitura) return resp->erroDeLeitura;
  return Postagem{std::move(resp->corpo), resp->status};
}

}  // namespace kivo
