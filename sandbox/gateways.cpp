// API gateways with their domains, routes, route policies and API keys.
#include "tratadores.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "leitura.h"
#include "respostas.h"

namespace sandbox {

namespace {

// Describes fixed options and limits for the organization, without reading any stored gateway.
Resposta getGatewayCapabilities(Dados& d, const Pedido&) {
  return ok(Valor::objeto({{"organization_id", d.org()},
                           {"classes", Valor::vetor({"shared"})},
                           {"auth_modes", Valor::vetor({"none", "api_key", "jwt"})},
                           {"rate_limit_scopes", Valor::vetor({"route", "client_ip", "api_key"})},
                           {"max_gateways", 3},
                           {"max_routes_per_gateway", 50},
                           {"dns_modes", Valor::vetor({"delegated_zone", "customer_managed"})}}));
}

Resposta listGateways(Dados& d, const Pedido&) { return ok(lista(d.gateways.itens)); }

// The class defaults to "shared". "dedicated" is refused with a 403 problem, and any other class
// text is stored as given.
Resposta createGateway(Dados& d, const Pedido& p) {
  std::string classe = p.corpo.textoDe("class").empty() ? "shared" : p.corpo.textoDe("class");
  if (classe == "dedicated") {
    Problema pr;
    pr.status = 403;
    pr.code = "RECURSO_FORA_DO_PLANO";
    pr.title = "Recurso fora do plano";
    pr.detail = "Gateways dedicados não estão disponíveis no plano team.";
    pr.action = "Use a classe shared ou mude de plano.";
    return falha(std::move(pr));
  }
  std::string id = d.novoId("gw");
  // Without a name, the gateway is named after its own id. The endpoint is id + ".edge.kivo.app",
  // which domains later use as their verification value.
  std::string nome = p.corpo.textoDe("name").empty() ? id : p.corpo.textoDe("name");
  return criado(d.gateways.inserir(Valor::objeto({{"id", id},
                                                  {"organization_id", d.org()},
                                                  {"name", nome},
                                                  {"class", classe},
                                                  {"status", "provisioning"},
                                                  {"endpoint", id + ".edge.kivo.app"},
                                                  {"created_at", Dados::instante()}})));
}

Resposta getGateway(Dados& d, const Pedido& p) {
  Valor* g = d.gateways.achar(p.param("gatewayId"));
  if (g == nullptr) return naoEncontrado(kGateway, p.param("gatewayId"));
  // A new gateway is ready the next time someone looks.
  if (g->textoDe("status") == "provisioning") {
    // The copy is taken before the status changes, so the first look still answers "provisioning"
    // and every later look answers "active".
    Valor atual = *g;
    g->definir("status", "active");
    return ok(atual);
  }
  return ok(*g);
}

// The gateway is removed first. Then every domain, route and key whose "gateway_id" matches it
// goes too. std::erase_if needs C++20.
Resposta deleteGateway(Dados& d, const Pedido& p) {
  std::string id = p.param("gatewayId");
  if (!d.gateways.remover(id)) return naoEncontrado(kGateway, id);
  for (Colecao* c : {&d.dominios, &d.rotas, &d.chaves}) {
    std::erase_if(c->itens, [&](const Valor& v) { return v.textoDe("gateway_id") == id; });
  }
  return semConteudo();
}

// The gateway must exist, so an unknown gateway is a 404 rather than an empty list. The same holds
// for routes and keys.
Resposta listGatewayDomains(Dados& d, const Pedido& p) {
  if (d.gateways.achar(p.param("gatewayId")) == nullptr) return naoEncontrado(kGateway, p.param("gatewayId"));
  return ok(lista(copias(d.dominios.onde("gateway_id", p.param("gatewayId")))));
}

// A hostname needs at least one dot and no space, so an empty one is refused. It must also be
// unique across all gateways, not just this one.
Resposta createGatewayDomain(Dados& d, const Pedido& p) {
  Valor* g = d.gateways.achar(p.param("gatewayId"));
  if (g == nullptr) return naoEncontrado(kGateway, p.param("gatewayId"));
  std::string host = p.corpo.textoDe("hostname");
  if (host.find('.') == std::string::npos || host.find(' ') != std::string::npos) {
    return campoInvalido("hostname", "nome de host inválido");
  }
  if (!d.dominios.onde("hostname", host).empty()) {
    return falha(Conflito("DOMINIO_JA_EXISTE", "Domínio já cadastrado", "O domínio " + host + " já está em uso."));
  }
  // The DNS mode defaults to "customer_managed". "delegated_zone" asks for an NS record, and every
  // other mode asks for a CNAME pointing at the gateway's endpoint.
  std::string modo = p.corpo.textoDe("dns_mode").empty() ? "customer_managed" : p.corpo.textoDe("dns_mode");
  return criado(d.dominios.inserir(Valor::objeto(
      {{"id", d.novoId("gwd")},
       {"gateway_id", g->textoDe("id")},
       {"hostname", host},
       {"dns_mode", modo},
       {"status", "pending_verification"},
       {"verification", Valor::objeto({{"type", modo == "delegated_zone" ? "NS" : "CNAME"},
                                       {"name", host},
                                       {"value", g->textoDe("endpoint")}})},
       {"created_at", Dados::instante()}})));
}

// A domain of another gateway counts as not found. A domain that any route still names cannot be
// deleted.
Resposta deleteGatewayDomain(Dados& d, const Pedido& p) {
  Valor* dom = d.dominios.achar(p.param("domainId"));
  if (dom == nullptr || dom->textoDe("gateway_id") != p.param("gatewayId")) return naoEncontrado(kDominio, p.param("domainId"));
  if (!d.rotas.onde("domain_id", p.param("domainId")).empty()) {
    return falha(Conflito("DOMINIO_EM_USO", "Domínio em uso", "Há rotas que usam o domínio " + dom->textoDe("hostname") + ".",
                          "Apague ou mude as rotas antes."));
  }
  d.dominios.remover(p.param("domainId"));
  return semConteudo();
}

// Verification always succeeds: it sets "verified" and stamps verified_at, whatever DNS holds.
Resposta verifyGatewayDomain(Dados& d, const Pedido& p) {
  Valor* dom = d.dominios.achar(p.param("domainId"));
  if (dom == nullptr || dom->textoDe("gateway_id") != p.param("gatewayId")) return naoEncontrado(kDominio, p.param("domainId"));
  dom->definir("status", "verified");
  dom->definir("verified_at", Dados::instante());
  return ok(*dom);
}

Resposta listGatewayRoutes(Dados& d, const Pedido& p) {
  if (d.gateways.achar(p.param("gatewayId")) == nullptr) return naoEncontrado(kGateway, p.param("gatewayId"));
  return ok(lista(copias(d.rotas.onde("gateway_id", p.param("gatewayId")))));
}

// Checks the domain and service that a route names.
std::optional<Resposta> alvosDaRota(Dados& d, const std::string& gateway, const Valor& corpo) {
  // Only members present in the body are checked, and all failures are gathered into one Invalido.
  // The domain must belong to this gateway, while the service may be any known service. A path
  // must start with "/".
  std::vector<CampoInvalido> campos;
  if (const Valor* dom = corpo.membro("domain_id")) {
    Valor* achado = d.dominios.achar(dom->texto());
    if (achado == nullptr || achado->textoDe("gateway_id") != gateway) campos.push_back({"domain_id", "domínio inexistente neste gateway"});
  }
  if (const Valor* srv = corpo.membro("service_id")) {
    if (d.servicos.achar(srv->texto()) == nullptr) campos.push_back({"service_id", "serviço inexistente"});
  }
  if (const Valor* c = corpo.membro("path"); c != nullptr && !c->texto().starts_with("/")) {
    campos.push_back({"path", "deve começar por /"});
  }
  if (campos.empty()) return std::nullopt;
  return falha(Invalido(std::move(campos)));
}

// The route's checks pass before any identifier is spent. path defaults to "/" and path_type to
// "prefix".
Resposta createGatewayRoute(Dados& d, const Pedido& p) {
  std::string gw = p.param("gatewayId");
  if (d.gateways.achar(gw) == nullptr) return naoEncontrado(kGateway, gw);
  if (auto erro = alvosDaRota(d, gw, p.corpo)) return *erro;
  std::string id = d.novoId("gwr");
  Valor r = Valor::objeto({{"id", id},
                           {"gateway_id", gw},
                           {"domain_id", p.corpo.textoDe("domain_id")},
                           {"service_id", p.corpo.textoDe("service_id")},
                           {"path", p.corpo.textoDe("path").empty() ? "/" : p.corpo.textoDe("path")},
                           {"path_type", p.corpo.textoDe("path_type").empty() ? "prefix" : p.corpo.textoDe("path_type")},
                           {"rewrite_policy", "preserve"},
                           {"created_at", Dados::instante()}});
  // Each new route gets a default policy under its id, with no authentication and a 30-second
  // timeout. That policy is removed again with the route.
  d.politicas[id] = Valor::objeto({{"auth_mode", "none"},
                                   {"allowed_methods", Valor::vetor()},
                                   {"cors_allowed_origins", Valor::vetor()},
                                   {"jwt_audiences", Valor::vetor()},
                                   {"jwt_issuer", ""},
                                   {"jwt_jwks_uri", ""},
                                   {"rate_limit_requests", nullptr},
                                   {"rate_limit_scope", "route"},
                                   {"rate_limit_window_seconds", "60"},
                                   {"request_timeout_seconds", 30}});
  return criado(d.rotas.inserir(r));
}

// Answers the route only when it belongs to the gateway in the path, otherwise nullptr, so routes
// cannot be reached through another gateway.
Valor* rotaDoGateway(Dados& d, const Pedido& p) {
  Valor* r = d.rotas.achar(p.param("routeId"));
  return r != nullptr && r->textoDe("gateway_id") == p.param("gatewayId") ? r : nullptr;
}

// The same target checks as creation run first. The list names the only members copiar may take
// from the body, and updated_at is stamped afterwards.
Resposta replaceGatewayRoute(Dados& d, const Pedido& p) {
  Valor* r = rotaDoGateway(d, p);
  if (r == nullptr) return naoEncontrado(kRota, p.param("routeId"));
  if (auto erro = alvosDaRota(d, p.param("gatewayId"), p.corpo)) return *erro;
  copiar(*r, p.corpo, {"domain_id", "service_id", "path", "path_type", "rewrite_policy"});
  r->definir("updated_at", Dados::instante());
  return ok(*r);
}

Resposta deleteGatewayRoute(Dados& d, const Pedido& p) {
  if (rotaDoGateway(d, p) == nullptr) return naoEncontrado(kRota, p.param("routeId"));
  d.rotas.remover(p.param("routeId"));
  d.politicas.erase(p.param("routeId"));
  return semConteudo();
}

// Answers a copy, so "route_id" is added to the answer but never stored in the policy.
Resposta getGatewayRoutePolicy(Dados& d, const Pedido& p) {
  if (rotaDoGateway(d, p) == nullptr) return naoEncontrado(kRota, p.param("routeId"));
  Valor pol = d.politicas[p.param("routeId")];
  pol.definir("route_id", p.param("routeId"));
  return ok(pol);
}

Resposta setGatewayRoutePolicy(Dados& d, const Pedido& p) {
  if (rotaDoGateway(d, p) == nullptr) return naoEncontrado(kRota, p.param("routeId"));
  // The JWT check looks only at the body. Asking for jwt without jwt_issuer in the same body is
  // refused, even if the stored policy already has one.
  if (p.corpo.textoDe("auth_mode") == "jwt" && p.corpo.textoDe("jwt_issuer").empty()) {
    return campoInvalido("jwt_issuer", "obrigatório quando auth_mode é jwt");
  }
  // operator[] makes a null entry if the route had no policy, and definir turns it into an object.
  // The merge replaces members named in the body and appends new ones, leaving the rest as stored.
  Valor& pol = d.politicas[p.param("routeId")];
  for (const auto& [k, v] : p.corpo.membros()) pol.definir(k, v);
  Valor r = pol;
  r.definir("route_id", p.param("routeId"));
  return ok(r);
}

Resposta listGatewayApiKeys(Dados& d, const Pedido& p) {
  if (d.gateways.achar(p.param("gatewayId")) == nullptr) return naoEncontrado(kGateway, p.param("gatewayId"));
  return ok(lista(copias(d.chaves.onde("gateway_id", p.param("gatewayId")))));
}

Resposta createGatewayApiKey(Dados& d, const Pedido& p) {
  if (d.gateways.achar(p.param("gatewayId")) == nullptr) return naoEncontrado(kGateway, p.param("gatewayId"));
  // Without expires_in_days a key lasts 365 days. inteiro() gives 0 for a non-number, which falls
  // outside 1..730 and is refused.
  int64_t dias = 365;
  if (const Valor* v = p.corpo.membro("expires_in_days")) {
    dias = v->inteiro();
    if (dias < 1 || dias > 730) return campoInvalido("expires_in_days", "deve estar entre 1 e 730");
  }
  std::string id = d.novoId("gwk");
  // The prefix is "kvk_" plus the four characters after "gwk-". For example, "gwk-00002a" gives
  // "kvk_0000". Expiry is instante(-dias * 86400), so 365 days lie 31,536,000 seconds ahead.
  Valor k = Valor::objeto({{"id", id},
                           {"gateway_id", p.param("gatewayId")},
                           {"name", p.corpo.textoDe("name")},
                           {"prefix", "kvk_" + id.substr(4, 4)},
                           {"status", "active"},
                           {"created_at", Dados::instante()},
                           {"expires_at", Dados::instante(-dias * 86400)}});
  // inserir takes its record by value, so the stored key is a copy made before "key" is added. The
  // full key appears only in this one answer.
  d.chaves.inserir(k);
  k.definir("key", "kvk_" + id.substr(4) + "_9QmT2xWv4Lr8Ns");
  return criado(k);
}

// A key of another gateway counts as not found. Revoking removes the record outright rather than
// changing its status.
Resposta revokeGatewayApiKey(Dados& d, const Pedido& p) {
  Valor* k = d.chaves.achar(p.param("keyId"));
  if (k == nullptr || k->textoDe("gateway_id") != p.param("gatewayId")) return naoEncontrado(kChave, p.param("keyId"));
  d.chaves.remover(p.param("keyId"));
  return semConteudo();
}

}  // namespace

// Registers every gateway, domain, route, policy and key handler in the table.
void TratadoresDeGateways(TabelaDeTratadores& t) {
  t.insert({
      KIVO_TRATADOR(getGatewayCapabilities), KIVO_TRATADOR(listGateways), KIVO_TRATADOR(createGateway),
      KIVO_TRATADOR(getGateway), KIVO_TRATADOR(deleteGateway), KIVO_TRATADOR(listGatewayDomains),
      KIVO_TRATADOR(createGatewayDomain), KIVO_TRATADOR(deleteGatewayDomain), KIVO_TRATADOR(verifyGatewayDomain),
      KIVO_TRATADOR(listGatewayRoutes), KIVO_TRATADOR(createGatewayRoute), KIVO_TRATADOR(replaceGatewayRoute),
      KIVO_TRATADOR(deleteGatewayRoute), KIVO_TRATADOR(getGatewayRoutePolicy), KIVO_TRATADOR(setGatewayRoutePolicy),
      KIVO_TRATADOR(listGatewayApiKeys), KIVO_TRATADOR(createGatewayApiKey), KIVO_TRATADOR(revokeGatewayApiKey),
  });
}

}  // namespace sandbox
