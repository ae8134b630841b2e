/*
 * Nova checks the options and builds the object. The constructor derives the metadata path and
 * address from the public address and creates a key fetcher for the issuer and a token exchanger
 * that share one HTTP client. verificar decodes the bearer JWS, tries each key the issuer offers,
 * then checks the claims against the issuer and the public address. tokenDaAPI exchanges the
 * verified caller's token at the token endpoint named in the issuer's metadata. metadados and
 * desafio are built only from the stored options.
 */
#include "transporte/autorizacao.h"

#include <chrono>
#include <utility>

#include "base/ascii.h"
#include "base/url.h"
#include "json/json.h"
#include "kivo/troca_de_identidade.h"
#include "transporte/descoberta.h"

namespace transporte {
namespace {

// "scheme://authority" and the path of `url` without trailing "/" (no query:
// the options were checked).
std::pair<std::string, std::string> origemECaminho(std::string_view url) {
  size_t esquema = url.find("://");
  size_t inicio = url.find('/', esquema + 3);
  if (inicio == std::string_view::npos) return {std::string(url), ""};
  return {std::string(url.substr(0, inicio)), std::string(base::semBarrasFinais(url.substr(inicio)))};
}

}  // namespace

Autorizacao::Autorizacao(OpcoesOAuth opcoes, std::shared_ptr<kivo::ClienteHTTP> cliente)
    : opcoes_(std::move(opcoes)) {
  auto [origem, caminho] = origemECaminho(opcoes_.urlPublica);
  // E.g. a public path "/api" gives "/.well-known/oauth-protected-resource/api"; an empty path
  // gives the bare well-known path.
  caminhoDosMetadados_ = "/.well-known/oauth-protected-resource" + caminho;
  urlDosMetadados_ = origem + caminhoDosMetadados_;
  // Must come before the next statement, which moves `cliente` away; the key fetcher keeps its own
  // share of the same client.
  chaves_ = std::make_unique<ChavesDoEmissor>(opcoes_.emissor, cliente);
  troca_ = std::make_unique<TrocaDeToken>(
      OpcoesDaTroca{.clienteId = opcoes_.clienteId,
                    .clienteSegredo = opcoes_.clienteSegredo,
                    .recurso = opcoes_.recursoDaAPI},
      std::move(cliente));
}

base::Resultado<std::unique_ptr<Autorizacao>> Autorizacao::Nova(OpcoesOAuth opcoes,
                                                                std::shared_ptr<kivo::ClienteHTTP> cliente) {
  // This check runs first, so the analisarURL call below is known to parse the public address.
  if (base::Erro e = enderecoSeguro(opcoes.emissor, "o emissor")) return base::Erro::comPrefixo("oauth: ", e);
  if (base::Erro e = enderecoSeguro(opcoes.urlPublica, "a url pública")) return base::Erro::comPrefixo("oauth: ", e);
  // The address goes between quotes in a header: nothing that would end them.
  if (base::analisarURL(opcoes.urlPublica)->temConsulta ||
      opcoes.urlPublica.find_first_of("\"\\ ") != std::string::npos) {
    return base::Erro::novo("oauth: a url pública " + base::citar(opcoes.urlPublica) +
                            " não pode ter consulta, aspas, barra invertida nem espaço");
  }
  if (opcoes.clienteId.empty()) return base::Erro::novo("oauth: falta o id do cliente");
  if (opcoes.clienteSegredo.empty()) return base::Erro::novo("oauth: falta o segredo do cliente");
  // The API's address only needs a host; it is not held to https.
  if (!base::temHost(opcoes.recursoDaAPI)) {
    return base::Erro::novo("oauth: o endereço da API " + base::citar(base::semSenha(opcoes.recursoDaAPI)) +
                            " não é um endereço absoluto");
  }
  if (!cliente) cliente = std::make_shared<kivo::ClienteHTTP>(kivo::kTempoDoClientePadrao);
  // Built with new because the constructor is private.
  return std::unique_ptr<Autorizacao>(new Autorizacao(std::move(opcoes), std::move(cliente)));
}

base::Resultado<Chamador> Autorizacao::verificar(const base::Contexto& ctx, std::string_view portador) const {
  auto jws = decodificarJWS(portador);
  if (!jws) return jws.erro();
  auto chaves = chaves_->chavesPara(ctx, *jws);
  if (!chaves) return chaves.erro();
  bool assinado = false;
  for (const ChavePublica& c : *chaves) {
    // Stops at the first key whose signature checks out; no key matching leaves `assinado` false.
    if ((assinado = assinaturaConfere(*jws, c))) break;
  }
  // The ErrTokenRecusado in the chain marks this as a refused token (401) rather than an
  // unreachable issuer.
  if (!assinado) return base::Erro::envolver("assinatura inválida", ErrTokenRecusado);

  const int64_t agora =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The audience must be the public address exactly as configured; `agora` is whole seconds since
  // the Unix epoch.
  auto r = conferirReivindicacoes(jws->carga, Exigencias{.emissor = opcoes_.emissor, .audiencia = opcoes_.urlPublica},
                                  agora);
  if (!r) return r.erro();
  // The verified token is kept as the subject token of a later exchange, with its "exp".
  return Chamador{std::move(r->sujeito), std::string(portador), r->expira};
}

base::Resultado<std::string> Autorizacao::tokenDaAPI(const base::Contexto& ctx, const Chamador& chamador) const {
  // The token endpoint comes from the issuer's metadata, so a failure to obtain it fails the
  // exchange too.
  auto m = chaves_->metadados(ctx);
  if (!m) return m.erro();
  return troca_->tokenPara(ctx, m->tokenEndpoint, chamador.token, chamador.expira);
}

std::string Autorizacao::metadados() const {
  std::string s;
  json::Escritor w(s);
  w.abrirObjeto();
  w.chave("resource");
  w.texto(opcoes_.urlPublica);
  w.chave("authorization_servers");
  w.abrirVetor();
  w.texto(opcoes_.emissor);
  w.fecharVetor();
  w.chave("bearer_methods_supported");
  w.abrirVetor();
  w.texto("header");
  w.fecharVetor();
  // No scopes configured: the member is left out rather than written empty.
  if (!opcoes_.escopos.empty()) {
    w.chave("scopes_supported");
    w.abrirVetor();
    for (const std::string& e : opcoes_.escopos) w.texto(e);
    w.fecharVetor();
  }
  w.fecharObjeto();
  return s;
}

std::string Autorizacao::desafio(bool tokenEnviado) const {
  // Safe to quote as is because Nova refused quotes, backslashes and spaces in the public address.
  std::string d = "Bearer resource_metadata=\"" + urlDosMetadados_ + "\"";
  if (tokenEnviado) d += ", error=\"invalid_token\"";
  return d;
}

}  // namespace transporte
