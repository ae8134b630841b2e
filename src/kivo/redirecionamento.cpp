/*
 * Decides whether and how a redirect is followed: proximoSalto applies the scheme rule, then the
 * origin rule, and only then builds the next Salto from the current one, while the two header
 * predicates let the transfer drop headers by that Salto's flags.
 */
#include "kivo/redirecionamento.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/url.h"

namespace kivo {

namespace {

// Whether the statuses turn the request into a GET without a body.
bool viraGET(int status) { return status == 301 || status == 302 || status == 303; }

}  // namespace

base::Erro recusaDeRedirecionamento(std::string_view de, std::string_view para) {
  std::string esquema = base::emMinusculasASCII(para.substr(0, std::min(para.find(':'), para.find('/'))));
  if (esquema != "http" && esquema != "https") {
    // The words libcurl uses for a scheme it does not follow.
    return base::Erro::novo("Protocol \"" + esquema + "\" not supported or disabled in libcurl");
  }
  if (base::origemDe(de).esquema == "https" && esquema == "http") {
    return base::Erro::novo("redirecionamento de https para http recusado: " + base::citar(base::semSenha(para)));
  }
  return {};
}

base::Erro recusaForaDaOrigem(std::string_view metodo, std::string_view primeira, std::string_view para) {
  if (metodo == "GET" || metodo == "HEAD" || base::origemDe(para) == base::origemDe(primeira)) return {};
  return base::Erro::novo("redirecionamento de " + std::string(metodo) + " para outra origem recusado: " +
                          base::citar(base::semSenha(para)));
}

base::Resultado<Salto> proximoSalto(const Salto& atual, int status, std::string para,
                                    std::string_view metodoOriginal, std::string_view urlOriginal) {
  if (base::Erro e = recusaDeRedirecionamento(atual.url, para)) return e;
  if (base::Erro e = recusaForaDaOrigem(metodoOriginal, urlOriginal, para)) return e;
  Salto s = atual;
  // For example a 303 after a POST becomes a GET with no body, a HEAD stays a HEAD, and a 307 or
  // 308 keeps both method and body.
  if (viraGET(status)) {
    if (s.metodo != "GET" && s.metodo != "HEAD") s.metodo = "GET";
    s.corpo = nullptr;
    s.comCabecalhosDeCorpo = false;
  }
  s.url = std::move(para);
  // The comparison is with the first address, not the current one, so credentials return after a
  // hop through another origin.
  s.comCredenciais = base::origemDe(s.url) == base::origemDe(urlOriginal);
  return s;
}

bool descreveOCorpo(std::string_view nome) {
  return base::iguaisSemCaixa(nome, "Content-Type") || base::iguaisSemCaixa(nome, "Content-Encoding") ||
         base::iguaisSemCaixa(nome, "Content-Language") || base::iguaisSemCaixa(nome, "Content-Location");
}

bool soParaAOrigem(std::string_view nome) {
  return base::iguaisSemCaixa(nome, "Authorization") || base::iguaisSemCaixa(nome, "Cookie") ||
         base::iguaisSemCaixa(nome, "X-Kivo-Organization");
}

}  // namespace kivo
