/*
 * Finds the issuer's metadata. enderecosDeDescoberta lists the well-known addresses in order.
 * descobrirEmissor fetches each with a size limit, reads it with lerDocumento, and returns the
 * first whose issuer matches exactly and whose two endpoints pass enderecoSeguro. Why each address
 * was passed over is gathered into the final error. Autorizacao::Nova also uses enderecoSeguro to
 * check its own addresses.
 */
#include "transporte/descoberta.h"

#include <string>
#include <utility>

#include "base/url.h"
#include "json/json.h"
#include "kivo/troca_de_identidade.h"

namespace transporte {
namespace {

// Metadata documents are small; a longer answer is cut and fails to decode.
constexpr size_t kLimiteDoDocumento = 256 * 1024;

// A textual test on the host; no name is resolved.
bool hostDeLoopback(std::string_view host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// "scheme://authority" and the path after it (query excluded), or an empty
// pair when `url` has no "://".
std::pair<std::string_view, std::string_view> origemECaminho(std::string_view url) {
  size_t esquema = url.find("://");
  if (esquema == std::string_view::npos) return {};
  size_t inicio = url.find_first_of("/?", esquema + 3);
  if (inicio == std::string_view::npos) return {url, {}};
  std::string_view caminho = url.substr(inicio);
  caminho = caminho.substr(0, caminho.find('?'));
  return {url.substr(0, inicio), caminho};
}

// A member that is missing or not a string stays empty. An empty issuer then fails to match, and
// empty endpoints fail enderecoSeguro.
base::Resultado<MetadadosDoEmissor> lerDocumento(std::string_view corpo) {
  auto doc = json::analisar(corpo);
  if (!doc || doc->raiz().tipo() != json::Tipo::Objeto) return base::Erro::novo("não é um objeto JSON");
  MetadadosDoEmissor m;
  const json::Valor raiz = doc->raiz();
  auto texto = [&](std::string_view nome, std::string& destino) {
    auto v = json::ultimoExato(raiz, nome);
    if (v && v->tipo() == json::Tipo::Texto) destino = std::string(v->texto());
  };
  texto("issuer", m.emissor);
  texto("jwks_uri", m.jwksUri);
  texto("token_endpoint", m.tokenEndpoint);
  return m;
}

}  // namespace

base::Erro enderecoSeguro(std::string_view url, std::string_view oQue) {
  auto u = base::analisarURL(url);
  const std::string nome(oQue);
  // Checked in order: parsed with a non-empty host, no fragment, then the scheme.
  if (!u || !u->temAutoridade || u->host.empty()) {
    return base::Erro::novo(nome + " " + base::citar(base::semSenha(url)) + " não é um endereço absoluto");
  }
  if (u->temFragmento) return base::Erro::novo(nome + " " + base::citar(base::semSenha(url)) + " tem fragmento");
  if (u->esquema == "https") return {};
  if (u->esquema == "http" && hostDeLoopback(base::origemDe(url).host)) return {};
  return base::Erro::novo(nome + " " + base::citar(base::semSenha(url)) +
                          " precisa ser https (http só em loopback)");
}

std::vector<std::string> enderecosDeDescoberta(std::string_view emissor) {
  auto [origem, caminho] = origemECaminho(emissor);
  std::string_view semBarra = base::semBarrasFinais(caminho);
  const std::string o(origem), c(semBarra);
  if (c.empty()) {
    return {o + "/.well-known/oauth-authorization-server", o + "/.well-known/openid-configuration"};
  }
  return {o + "/.well-known/oauth-authorization-server" + c, o + "/.well-known/openid-configuration" + c,
          o + c + "/.well-known/openid-configuration"};
}

base::Resultado<MetadadosDoEmissor> descobrirEmissor(const base::Contexto& ctx, kivo::ClienteHTTP* cliente,
                                                     std::string_view emissor) {
  if (base::Erro e = enderecoSeguro(emissor, "o emissor")) return base::Erro::comPrefixo("descoberta: ", e);
  std::string motivos;
  for (const std::string& url : enderecosDeDescoberta(emissor)) {
    kivo::RequisicaoHTTP req;
    req.metodo = "GET";
    req.url = url;
    req.cabecalhos = {{"Accept", "application/json"}};
    // Only a 200 has its body read (up to the limit); any other status reads none.
    auto resp = kivo::doHTTP(ctx, cliente, req, [](int status) { return status == 200 ? kLimiteDoDocumento : 0; });
    // A failure to reach the server ends the search at once instead of trying the next address.
    if (!resp) return base::Erro::comPrefixo("descoberta: falar com o emissor: ", resp.erro());

    std::string motivo;
    if (resp->status != 200) {
      motivo = "respondeu " + std::to_string(resp->status);
    } else if (auto m = lerDocumento(resp->corpo); !m) {
      // A body cut at the limit is reported by its read error rather than the decoder's message.
      motivo = resp->erroDeLeitura ? resp->erroDeLeitura.mensagem() : "o documento " + m.erro().mensagem();
    } else if (m->emissor != emissor) {
      // A document for another issuer is never used (a mix-up otherwise).
      motivo = "declara outro emissor, " + base::citar(m->emissor);
    } else if (base::Erro e = enderecoSeguro(m->jwksUri, "jwks_uri")) {
      // An unsafe endpoint in a document for the right issuer ends the search, unlike a mismatch,
      // which moves on.
      return base::Erro::comPrefixo("descoberta: ", e);
    } else if (base::Erro e = enderecoSeguro(m->tokenEndpoint, "token_endpoint")) {
      return base::Erro::comPrefixo("descoberta: ", e);
    } else {
      return std::move(*m);
    }
    // Reasons are joined as "<url> <reason>; …" for the final error.
    if (!motivos.empty()) motivos += "; ";
    motivos += url + " " + motivo;
  }
  return base::Erro::novo("descoberta: nenhum documento do emissor " + base::citar(emissor) + ": " + motivos);
}

}  // namespace transporte
