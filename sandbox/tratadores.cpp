#include "tratadores.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace sandbox {

std::string Pedido::param(std::string_view nome) const {
  auto it = caminho.find(nome);
  return it != caminho.end() ? it->second : std::string();
}

std::string Pedido::query(std::string_view nome) const {
  auto it = consulta.find(nome);
  return it != consulta.end() ? it->second : std::string();
}

namespace {

// ------------------------------------------------------------ answers

Resposta responder(int status, const Valor& v) {
  Resposta r;
  r.status = status;
  r.corpo = v.json();
  return r;
}
Resposta ok(const Valor& v) { return responder(200, v); }
Resposta criado(const Valor& v) { return responder(201, v); }
Resposta aceito(const Valor& v) { return responder(202, v); }

Resposta semConteudo() {
  Resposta r;
  r.status = 204;
  r.tipo.clear();
  return r;
}

Resposta falha(Problema p) {
  Resposta r;
  r.status = p.status;
  r.problema = std::move(p);
  return r;
}

Resposta naoEncontrado(const Recurso& r, std::string_view id) { return falha(NaoEncontrado(r, id)); }

Resposta campoInvalido(std::string campo, std::string mensagem) {
  return falha(Invalido({{std::move(campo), std::move(mensagem)}}));
}

Valor lista(Valor::Itens itens) {
  return Valor::objeto({{"items", Valor::vetor(std::move(itens))}, {"next_cursor", nullptr}});
}

Valor::Itens copias(const std::vector<Valor*>& v) {
  Valor::Itens r;
  for (const Valor* i : v) r.push_back(*i);
  return r;
}

Valor::Itens invertidas(Valor::Itens v) {
  std::reverse(v.begin(), v.end());
  return v;
}

int64_t numero(std::string_view t, int64_t padrao) {
  int64_t n = 0;
  auto [fim, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  return ec == std::errc() && fim == t.data() + t.size() ? n : padrao;
}

// Cursor paging: the cursor is the offset of the next page, as opaque text.
Resposta pagina(const Valor::Itens& itens, const Pedido& p, int64_t limitePadrao) {
  int64_t limite = std::clamp<int64_t>(numero(p.query("limit"), limitePadrao), 1, 1000);
  int64_t inicio = 0;
  std::string cursor = p.query("cursor");
  if (!cursor.empty()) {
    inicio = cursor.starts_with("c") ? numero(std::string_view(cursor).substr(1), -1) : -1;
    if (inicio < 0) return campoInvalido("cursor", "cursor desconhecido; use o next_cursor de uma página anterior");
  }
  Valor::Itens pedaco;
  int64_t total = static_cast<int64_t>(itens.size());
  for (int64_t i = inicio; i < total && i < inicio + limite; ++i) pedaco.push_back(itens[static_cast<size_t>(i)]);
  Valor r = Valor::objeto({{"items", Valor::vetor(std::move(pedaco))}});
  r.definir("next_cursor", inicio + limite < total ? Valor("c" + std::to_string(inicio + limite)) : Valor());
  return ok(r);
}

bool chaveValida(std::string_view k) {
  if (k.empty() || (k[0] >= '0' && k[0] <= '9')) return false;
  return std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The text members of an array (others skipped).
std::vector<std::string> textosDe(const Valor* v) {
  std::vector<std::string> r;
  if (v == nullptr) return r;
  for (const auto& i : v->itens()) {
    if (i.tipo() == Valor::Tipo::Texto) r.push_back(i.texto());
  }
  return r;
}

// Copies every member of `corpo` named in `chaves` onto `destino`.
void copiar(Valor& destino, const Valor& corpo, std::initializer_list<std::string_view> chaves) {
  for (auto k : chaves) {
    if (const Valor* v = corpo.membro(k)) destino.definir(k, *v);
  }
}

// The record a path parameter names, for the handlers that first need it to
// exist: `f` runs with the record and its id, or the answer is a 404 naming
// the parameter's value.
template <class F>
Resposta comRegistro(Colecao& colecao, const Recurso& recurso, const Pedido& p, std::string_view parametro, F&& f) {
  Valor* v = colecao.achar(p.param(parametro));
  if (v == nullptr) return naoEncontrado(recurso, p.param(parametro));
  return f(v, v->textoDe("id"));
}

template <class F>
Resposta comProjeto(Dados& d, const Pedido& p, F&& f) {
  return comRegistro(d.projetos, kProjeto, p, "projectId", f);
}

// An environment's variables and secrets live under the scope "environment/<id>".
template <class F>
Resposta comAmbiente(Dados& d, const Pedido& p, F&& f) {
  return comRegistro(d.ambientes, kAmbiente, p, "environmentId",
                     [&](Valor* amb, const std::string& id) { return f(amb, "environment/" + id); });
}

template <class F>
Resposta comServico(Dados& d, const Pedido& p, F&& f) {
  return comRegistro(d.servicos, kServico, p, "serviceId", f);
}

template <class F>
Resposta comImplantacao(Dados& d, const Pedido& p, F&& f) {
  return comRegistro(d.implantacoes, kImplantacao, p, "deploymentId", f);
}

// ------------------------------------------------- variables and secrets

Resposta listarVariaveis(Dados& d, const std::string& escopo) { return ok(lista(d.variaveis[escopo])); }

Resposta gravarVariavel(Dados& d, const std::string& escopo, const Pedido& p) {
  std::string chave = p.param("key");
  if (!chaveValida(chave)) return campoInvalido("key", "use letras, dígitos e _, sem começar por dígito");
  auto& itens = d.variaveis[escopo];
  for (auto& v : itens) {
    if (v.textoDe("key") == chave) {
      if (const Valor* novo = p.corpo.membro("value")) v.definir("value", novo->texto());
      v.definir("updated_at", Dados::instante());
      return ok(v);
    }
  }
  Valor v = Valor::objeto({{"key", chave}, {"value", p.corpo.textoDe("value")}, {"updated_at", Dados::instante()}});
  itens.push_back(v);
  return ok(v);
}

Resposta apagarVariavel(Dados& d, const std::string& escopo, const Pedido& p) {
  std::string chave = p.param("key");
  auto& itens = d.variaveis[escopo];
  for (auto it = itens.begin(); it != itens.end(); ++it) {
    if (it->textoDe("key") == chave) {
      itens.erase(it);
      return semConteudo();
    }
  }
  return naoEncontrado(kVariavel, chave);
}

Valor metadadosDoSegredo(const std::string& chave, const Segredo& s) {
  return Valor::objeto({{"key", chave},
                        {"version", s.versao},
                        {"created_at", s.criadoEm},
                        {"updated_at", s.atualizadoEm}});
}

Resposta listarSegredos(Dados& d, const std::string& escopo) {
  Valor::Itens itens;
  for (const auto& [k, s] : d.segredos[escopo]) itens.push_back(metadadosDoSegredo(k, s));
  return ok(lista(std::move(itens)));
}

Resposta gravarSegredo(Dados& d, const std::string& escopo, const Pedido& p) {
  std::string chave = p.param("key");
  if (!chaveValida(chave)) return campoInvalido("key", "use letras, dígitos e _, sem começar por dígito");
  auto& mapa = d.segredos[escopo];
  auto it = mapa.find(chave);
  std::string agora = Dados::instante();
  if (it == mapa.end()) {
    it = mapa.emplace(chave, Segredo{p.corpo.textoDe("value"), 1, agora, agora}).first;
  } else {
    if (const Valor* novo = p.corpo.membro("value")) it->second.valor = novo->texto();
    it->second.versao += 1;
    it->second.atualizadoEm = agora;
  }
  return ok(metadadosDoSegredo(chave, it->second));
}

Resposta apagarSegredo(Dados& d, const std::string& escopo, const Pedido& p) {
  std::string chave = p.param("key");
  if (d.segredos[escopo].erase(chave) == 0) return naoEncontrado(kSegredo, chave);
  return semConteudo();
}

std::string escopoDaOrg(Dados& d) { return "organization/" + d.org(); }

// ------------------------------------------------------- organizations

Resposta listOrganizations(Dados& d, const Pedido&) { return ok(lista(d.organizacoes.itens)); }

Resposta createOrganization(Dados& d, const Pedido& p) {
  std::string nome = p.corpo.textoDe("name");
  std::string slug = p.corpo.textoDe("slug");
  if (slug.empty()) {
    for (char c : nome) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug += c;
      else if (c >= 'A' && c <= 'Z') slug += static_cast<char>(c - 'A' + 'a');
      else if (!slug.empty() && slug.back() != '-') slug += '-';
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    if (slug.empty()) slug = d.novoId("org");
  }
  if (d.organizacoes.achar(slug) != nullptr) {
    return falha(Conflito("ORGANIZACAO_JA_EXISTE", "Organização já existe",
                          "Já existe uma organização com o identificador " + slug + ".",
                          "Escolha outro slug."));
  }
  return criado(d.organizacoes.inserir(Valor::objeto({{"id", slug},
                                                      {"slug", slug},
                                                      {"name", nome},
                                                      {"region", p.corpo.textoDe("region").empty() ? "br-sp1" : p.corpo.textoDe("region")},
                                                      {"plan", "free"},
                                                      {"role", "owner"},
                                                      {"created_at", Dados::instante()}})));
}

Resposta getOrganizationCapabilities(Dados& d, const Pedido&) {
  return ok(Valor::objeto({
      {"organization_id", d.org()},
      {"plan", "team"},
      {"features", Valor::objeto({{"gateways", true},
                                  {"dedicated_gateways", false},
                                  {"application_zones", true},
                                  {"previews", true},
                                  {"security_scans", true},
                                  {"sso", false}})},
      {"limits", Valor::objeto({{"projects", 20}, {"services_per_project", 10}, {"members", 25}, {"gateways", 3}})},
      {"regions", Valor::vetor({"br-sp1", "us-east1"})},
  }));
}

Resposta getOrganizationOverview(Dados& d, const Pedido& p) {
  int64_t falhas = static_cast<int64_t>(d.implantacoes.onde("status", "failed").size());
  int64_t boas = static_cast<int64_t>(d.implantacoes.onde("status", "succeeded").size());
  return ok(Valor::objeto({
      {"organization_id", d.org()},
      {"window_days", numero(p.query("window"), 30)},
      {"projects", static_cast<int64_t>(d.projetos.itens.size())},
      {"environments", static_cast<int64_t>(d.ambientes.itens.size())},
      {"services", static_cast<int64_t>(d.servicos.itens.size())},
      {"members", static_cast<int64_t>(d.usuarios.itens.size())},
      {"deployments", Valor::objeto({{"total", static_cast<int64_t>(d.implantacoes.itens.size())},
                                     {"succeeded", boas},
                                     {"failed", falhas}})},
      {"open_alerts", static_cast<int64_t>(d.alertas.onde("status", "open").size())},
      {"cost", Valor::objeto({{"currency", "BRL"}, {"amount", 1843.27}})},
  }));
}

Resposta listOrganizationActivity(Dados& d, const Pedido& p) {
  Valor::Itens itens;
  std::string tipo = p.query("kind"), projeto = p.query("project");
  for (const auto& a : d.atividades.itens) {
    if (!tipo.empty() && a.textoDe("kind") != tipo && !a.textoDe("kind").starts_with(tipo + ".")) continue;
    if (!projeto.empty() && a.textoDe("project_id") != projeto) continue;
    itens.push_back(a);
  }
  return ok(lista(invertidas(std::move(itens))));
}

Resposta listOrganizationAlerts(Dados& d, const Pedido&) { return ok(lista(invertidas(d.alertas.itens))); }

Resposta listOrganizationDeployments(Dados& d, const Pedido&) {
  return ok(lista(invertidas(d.implantacoes.itens)));
}

Resposta listOrganizationMembers(Dados& d, const Pedido&) {
  Valor::Itens itens;
  for (const auto& u : d.usuarios.itens) {
    const Valor* acesso = u.membro("access");
    if (acesso == nullptr || acesso->textoDe("state") == "revoked") continue;
    itens.push_back(Valor::objeto({{"subject", "user:" + u.textoDe("id")},
                                   {"user_id", u.textoDe("id")},
                                   {"name", u.textoDe("name")},
                                   {"email", u.textoDe("email")},
                                   {"role", acesso->textoDe("role")},
                                   {"state", acesso->textoDe("state")}}));
  }
  return ok(lista(std::move(itens)));
}

Valor ultimaImplantacao(Dados& d, const std::string& campo, const std::string& id) {
  auto v = d.implantacoes.onde(campo, id);
  if (v.empty()) return Valor();
  const Valor& u = *v.back();
  return Valor::objeto({{"id", u.textoDe("id")},
                        {"service_id", u.textoDe("service_id")},
                        {"status", u.textoDe("status")},
                        {"created_at", u.textoDe("created_at")}});
}

Resposta listProjectsOverview(Dados& d, const Pedido&) {
  Valor::Itens itens;
  for (const auto& prj : d.projetos.itens) {
    std::string id = prj.textoDe("id");
    int64_t alertas = 0;
    for (auto* a : d.alertas.onde("project_id", id)) alertas += a->textoDe("status") == "open" ? 1 : 0;
    Valor ultima = ultimaImplantacao(d, "project_id", id);
    bool saudavel = alertas == 0 && ultima.textoDe("status") != "failed";
    itens.push_back(Valor::objeto({{"id", id},
                                   {"name", prj.textoDe("name")},
                                   {"display_name", prj.textoDe("display_name")},
                                   {"environments", static_cast<int64_t>(d.ambientes.onde("project_id", id).size())},
                                   {"services", static_cast<int64_t>(d.servicos.onde("project_id", id).size())},
                                   {"open_alerts", alertas},
                                   {"last_deployment", ultima},
                                   {"health", saudavel ? "healthy" : "degraded"}}));
  }
  return ok(lista(std::move(itens)));
}

Resposta listOrganizationVariables(Dados& d, const Pedido&) { return listarVariaveis(d, escopoDaOrg(d)); }
Resposta putOrganizationVariable(Dados& d, const Pedido& p) { return gravarVariavel(d, escopoDaOrg(d), p); }
Resposta deleteOrganizationVariable(Dados& d, const Pedido& p) { return apagarVariavel(d, escopoDaOrg(d), p); }
Resposta listOrganizationSecrets(Dados& d, const Pedido&) { return listarSegredos(d, escopoDaOrg(d)); }
Resposta putOrganizationSecret(Dados& d, const Pedido& p) { return gravarSegredo(d, escopoDaOrg(d), p); }
Resposta deleteOrganizationSecret(Dados& d, const Pedido& p) { return apagarSegredo(d, escopoDaOrg(d), p); }

Resposta getUsage(Dados& d, const Pedido& p) {
  std::string grupo = p.query("group_by").empty() ? "project" : p.query("group_by");
  Valor::Itens itens;
  double total = 0;
  auto item = [&](const std::string& chave, const std::string& nome, double custo) {
    total += custo;
    itens.push_back(Valor::objeto({{"key", chave}, {"name", nome}, {"cost", custo}}));
  };
  double base = 187.5;
  if (grupo == "metric") {
    item("compute_hours", "Horas de computação", 912.4);
    item("bandwidth_gb", "Tráfego de saída (GB)", 133.9);
    item("build_minutes", "Minutos de build", 41.25);
  } else {
    Colecao& c = grupo == "environment" ? d.ambientes : grupo == "service" ? d.servicos : d.projetos;
    for (const auto& r : c.itens) {
      item(r.textoDe("id"), r.textoDe("name"), base);
      base = base * 0.6 + 12.25;
    }
  }
  return ok(Valor::objeto({{"organization_id", d.org()},
                           {"from", p.query("from")},
                           {"to", p.query("to")},
                           {"group_by", grupo},
                           {"currency", "BRL"},
                           {"total", total},
                           {"items", Valor::vetor(std::move(itens))}}));
}

// ---------------------------------------------------- application zones

Resposta listApplicationZones(Dados& d, const Pedido&) { return ok(lista(d.zonas.itens)); }

Valor registrosDaZona(const std::string& fqdn) {
  return Valor::objeto({{"type", "NS"},
                        {"name", fqdn},
                        {"values", Valor::vetor({"ns1.kivo.app", "ns2.kivo.app"})}});
}

Resposta createApplicationZone(Dados& d, const Pedido& p) {
  std::string dominio = p.corpo.textoDe("domain");
  std::string rotulo = p.corpo.textoDe("label").empty() ? "apps" : p.corpo.textoDe("label");
  std::string fqdn = rotulo + "." + dominio;
  for (const auto& z : d.zonas.itens) {
    if (z.textoDe("fqdn") == fqdn) {
      return falha(Conflito("ZONA_JA_EXISTE", "Zona de aplicação já existe",
                            "A zona " + fqdn + " já está cadastrada nesta organização."));
    }
  }
  Valor verificacao = registrosDaZona(fqdn);
  verificacao.definir("verified", false);
  return criado(d.zonas.inserir(Valor::objeto({{"id", d.novoId("az")},
                                               {"organization_id", d.org()},
                                               {"label", rotulo},
                                               {"domain", dominio},
                                               {"fqdn", fqdn},
                                               {"status", "pending_verification"},
                                               {"provider_hint", p.corpo.membro("provider_hint") ? *p.corpo.membro("provider_hint") : Valor()},
                                               {"removal_requested_at", nullptr},
                                               {"verification", verificacao},
                                               {"created_at", Dados::instante()}})));
}

Resposta getApplicationZone(Dados& d, const Pedido& p) {
  Valor* z = d.zonas.achar(p.param("zoneId"));
  if (z == nullptr) return naoEncontrado(kZona, p.param("zoneId"));
  return ok(*z);
}

Resposta getApplicationZoneVerification(Dados& d, const Pedido& p) {
  Valor* z = d.zonas.achar(p.param("zoneId"));
  if (z == nullptr) return naoEncontrado(kZona, p.param("zoneId"));
  bool verificada = z->textoDe("status") != "pending_verification";
  return ok(Valor::objeto({{"zone_id", z->textoDe("id")},
                           {"status", verificada ? "verified" : "pending"},
                           {"records", Valor::vetor({registrosDaZona(z->textoDe("fqdn"))})},
                           {"checked_at", Dados::instante()},
                           {"message", verificada ? "Delegação conferida." : "Os servidores de nome ainda não apontam para a Kivo."}}));
}

Resposta verifyApplicationZone(Dados& d, const Pedido& p) {
  Valor* z = d.zonas.achar(p.param("zoneId"));
  if (z == nullptr) return naoEncontrado(kZona, p.param("zoneId"));
  if (z->textoDe("status") == "pending_verification") z->definir("status", "active");
  if (Valor* v = z->membro("verification")) v->definir("verified", true);
  return ok(*z);
}

Resposta requestApplicationZoneRemoval(Dados& d, const Pedido& p) {
  Valor* z = d.zonas.achar(p.param("zoneId"));
  if (z == nullptr) return naoEncontrado(kZona, p.param("zoneId"));
  z->definir("status", "removal_pending");
  z->definir("removal_requested_at", Dados::instante());
  return aceito(*z);
}

Resposta cancelApplicationZoneRemoval(Dados& d, const Pedido& p) {
  Valor* z = d.zonas.achar(p.param("zoneId"));
  if (z == nullptr) return naoEncontrado(kZona, p.param("zoneId"));
  if (z->textoDe("status") != "removal_pending") {
    return falha(Conflito("ZONA_SEM_REMOCAO_PENDENTE", "Nenhuma remoção pendente",
                          "A zona " + z->textoDe("fqdn") + " não tem remoção pedida."));
  }
  z->definir("status", "active");
  z->definir("removal_requested_at", nullptr);
  return ok(*z);
}

Resposta previewApplicationZone(Dados& d, const Pedido& p) {
  std::string rotulo = p.query("label").empty() ? "apps" : p.query("label");
  std::string fqdn = rotulo + "." + p.query("domain");
  bool livre = d.zonas.onde("fqdn", fqdn).empty();
  return ok(Valor::objeto({{"domain", p.query("domain")},
                           {"label", rotulo},
                           {"fqdn", fqdn},
                           {"available", livre},
                           {"records", Valor::vetor({registrosDaZona(fqdn)})}}));
}

// ------------------------------------------------------------- domains

bool rotuloEmUso(Dados& d, const std::string& rotulo) {
  for (const auto& [_, c] : d.dominioCanonico) {
    if (c.textoDe("label") == rotulo) return true;
  }
  return false;
}

Valor disponibilidade(Dados& d, const std::string& rotulo) {
  return Valor::objeto({{"label", rotulo},
                        {"hostname", rotulo + ".apps.demo.kivo.app"},
                        {"zone_id", "az-apps"},
                        {"available", !rotuloEmUso(d, rotulo)}});
}

Resposta sugestoes(Dados& d, std::string base) {
  if (base.empty()) base = "app";
  Valor::Itens itens;
  for (const char* sufixo : {"", "-app", "-br", "-online", "-prod"}) {
    Valor v = disponibilidade(d, base + sufixo);
    if (v.membro("available")->booleano()) itens.push_back(v);
  }
  return ok(lista(std::move(itens)));
}

Resposta checkDomainAvailabilityInOrganization(Dados& d, const Pedido& p) {
  return ok(disponibilidade(d, p.query("label")));
}
Resposta suggestDomainsInOrganization(Dados& d, const Pedido& p) { return sugestoes(d, p.query("label")); }

Resposta listDomainDelegationProviders(Dados&, const Pedido&) {
  return ok(lista({Valor::objeto({{"id", "cloudflare"}, {"name", "Cloudflare"}, {"automatic", true}}),
                   Valor::objeto({{"id", "route53"}, {"name", "Amazon Route 53"}, {"automatic", true}}),
                   Valor::objeto({{"id", "registro_br"}, {"name", "Registro.br"}, {"automatic", false}})}));
}

// ---------------------------------------------------------------- users

Resposta listRealmUsers(Dados& d, const Pedido& p) {
  std::string q = p.query("q");
  Valor::Itens achados;
  for (const auto& u : d.usuarios.itens) {
    if (!q.empty() && u.textoDe("username").find(q) == std::string::npos &&
        u.textoDe("email").find(q) == std::string::npos && u.textoDe("name").find(q) == std::string::npos) {
      continue;
    }
    achados.push_back(u);
  }
  int64_t primeiro = std::max<int64_t>(0, numero(p.query("first"), 0));
  int64_t maximo = std::clamp<int64_t>(numero(p.query("max"), 20), 0, 500);
  Valor::Itens itens;
  for (int64_t i = primeiro; i < static_cast<int64_t>(achados.size()) && i < primeiro + maximo; ++i) {
    itens.push_back(achados[static_cast<size_t>(i)]);
  }
  Valor r = lista(std::move(itens));
  r.definir("total", static_cast<int64_t>(achados.size()));
  return ok(r);
}

Resposta createRealmUser(Dados& d, const Pedido& p) {
  std::string email = p.corpo.textoDe("email");
  if (email.find('@') == std::string::npos) return campoInvalido("email", "endereço de e-mail inválido");
  for (const auto& u : d.usuarios.itens) {
    if (u.textoDe("email") == email) {
      Problema pr = Conflito("USUARIO_JA_EXISTE", "Usuário já existe",
                             "Já existe um usuário com o e-mail " + email + ".",
                             "Conceda acesso ao usuário existente em vez de criar outro.");
      pr.existingUser = u.json();
      return falha(std::move(pr));
    }
  }
  std::string id = d.novoId("usr");
  std::string usuario = p.corpo.textoDe("username");
  if (usuario.empty()) usuario = email.substr(0, email.find('@'));
  std::string agora = Dados::instante();
  std::string nome = p.corpo.textoDe("first_name") + " " + p.corpo.textoDe("last_name");
  Valor& u = d.usuarios.inserir(Valor::objeto({
      {"id", id},
      {"username", usuario},
      {"email", email},
      {"first_name", p.corpo.textoDe("first_name")},
      {"last_name", p.corpo.textoDe("last_name")},
      {"name", nome},
      {"enabled", true},
      {"email_verified", false},
      {"password_setup_pending", true},
      {"created_at", agora},
      {"access", Valor::objeto({{"user_id", id},
                                {"state", "invited"},
                                {"role", p.corpo.textoDe("role")},
                                {"project_ids", Valor::textos(textosDe(p.corpo.membro("project_ids")))},
                                {"granted_at", agora},
                                {"granted_by", "usr-ana"},
                                {"notification", Valor::objeto({{"channel", "email"}, {"sent_at", agora}})}})},
  }));
  d.registrarAtividade("user.created", "", "Usuário " + email + " convidado");
  return criado(u);
}

Resposta getRealmUser(Dados& d, const Pedido& p) {
  Valor* u = d.usuarios.achar(p.param("userId"));
  if (u == nullptr) return naoEncontrado(kUsuario, p.param("userId"));
  return ok(*u);
}

Resposta resendPasswordSetup(Dados& d, const Pedido& p) {
  Valor* u = d.usuarios.achar(p.param("userId"));
  if (u == nullptr) return naoEncontrado(kUsuario, p.param("userId"));
  if (!u->membro("password_setup_pending")->booleano()) {
    return falha(Conflito("SENHA_JA_DEFINIDA", "Senha já definida",
                          "O usuário " + u->textoDe("username") + " já definiu a senha."));
  }
  return aceito(Valor::objeto({{"user_id", u->textoDe("id")}, {"channel", "email"}, {"sent_at", Dados::instante()}}));
}

Resposta getUserAccess(Dados& d, const Pedido& p) {
  Valor* u = d.usuarios.achar(p.param("userId"));
  if (u == nullptr) return naoEncontrado(kUsuario, p.param("userId"));
  return ok(*u->membro("access"));
}

Resposta concederAcesso(Dados& d, const Pedido& p) {
  Valor* u = d.usuarios.achar(p.param("userId"));
  if (u == nullptr) return naoEncontrado(kUsuario, p.param("userId"));
  for (const auto& prj : textosDe(p.corpo.membro("project_ids"))) {
    if (d.projetos.achar(prj) == nullptr) return campoInvalido("project_ids", "projeto inexistente: " + prj);
  }
  Valor& a = *u->membro("access");
  a.definir("state", "active");
  a.definir("role", p.corpo.textoDe("role"));
  if (p.corpo.membro("project_ids") != nullptr) a.definir("project_ids", Valor::textos(textosDe(p.corpo.membro("project_ids"))));
  a.definir("granted_at", Dados::instante());
  a.definir("granted_by", "usr-ana");
  return ok(a);
}

Resposta grantUserAccess(Dados& d, const Pedido& p) { return concederAcesso(d, p); }
Resposta updateUserAccess(Dados& d, const Pedido& p) { return concederAcesso(d, p); }

Resposta revokeUserAccess(Dados& d, const Pedido& p) {
  Valor* u = d.usuarios.achar(p.param("userId"));
  if (u == nullptr) return naoEncontrado(kUsuario, p.param("userId"));
  Valor& a = *u->membro("access");
  a.definir("state", "revoked");
  a.definir("project_ids", Valor::vetor());
  return semConteudo();
}

Resposta resendAccessNotification(Dados& d, const Pedido& p) {
  Valor* u = d.usuarios.achar(p.param("userId"));
  if (u == nullptr) return naoEncontrado(kUsuario, p.param("userId"));
  Valor aviso = Valor::objeto({{"channel", "email"}, {"sent_at", Dados::instante()}});
  u->membro("access")->definir("notification", aviso);
  return aceito(Valor::objeto({{"user_id", u->textoDe("id")}, {"notification", aviso}}));
}

// -------------------------------------------------- application credentials

Resposta listApplicationCredentials(Dados& d, const Pedido&) { return ok(lista(d.credenciais.itens)); }

Resposta createApplicationCredential(Dados& d, const Pedido& p) {
  std::string modo = p.corpo.textoDe("scope_mode");
  auto projetos = textosDe(p.corpo.membro("projects"));
  if (modo == "selected_projects" && projetos.empty()) {
    return campoInvalido("projects", "obrigatório quando scope_mode é selected_projects");
  }
  std::string id = d.novoId("cred");
  Valor c = Valor::objeto({{"id", id},
                           {"organization_id", d.org()},
                           {"name", p.corpo.textoDe("name")},
                           {"description", p.corpo.textoDe("description")},
                           {"scope_mode", modo},
                           {"projects", Valor::textos(projetos)},
                           {"allowed_operations", Valor::textos(textosDe(p.corpo.membro("allowed_operations")))},
                           {"prefix", "kvc_" + id.substr(5, 4)},
                           {"created_at", Dados::instante()},
                           {"expires_at", p.corpo.textoDe("expires_at")},
                           {"last_used_at", nullptr}});
  d.credenciais.inserir(c);
  c.definir("secret", "kvc_" + id.substr(5) + "_Zx81kQ2vLm0Pw7");
  return criado(c);
}

Resposta updateApplicationCredential(Dados& d, const Pedido& p) {
  Valor* c = d.credenciais.achar(p.param("credentialId"));
  if (c == nullptr) return naoEncontrado(kCredencial, p.param("credentialId"));
  copiar(*c, p.corpo, {"allowed_operations", "projects"});
  return ok(*c);
}

Resposta rotateApplicationCredential(Dados& d, const Pedido& p) {
  Valor* c = d.credenciais.achar(p.param("credentialId"));
  if (c == nullptr) return naoEncontrado(kCredencial, p.param("credentialId"));
  std::string novo = d.novoId("k");
  c->definir("prefix", "kvc_" + novo.substr(2, 4));
  c->definir("rotated_at", Dados::instante());
  Valor r = *c;
  r.definir("secret", "kvc_" + novo.substr(2) + "_R0t4c4o9Qa");
  return ok(r);
}

Resposta revokeApplicationCredential(Dados& d, const Pedido& p) {
  if (!d.credenciais.remover(p.param("credentialId"))) return naoEncontrado(kCredencial, p.param("credentialId"));
  return semConteudo();
}

// ------------------------------------------------------------- gateways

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
    Valor atual = *g;
    g->definir("status", "active");
    return ok(atual);
  }
  return ok(*g);
}

Resposta deleteGateway(Dados& d, const Pedido& p) {
  std::string id = p.param("gatewayId");
  if (!d.gateways.remover(id)) return naoEncontrado(kGateway, id);
  for (Colecao* c : {&d.dominios, &d.rotas, &d.chaves}) {
    std::erase_if(c->itens, [&](const Valor& v) { return v.textoDe("gateway_id") == id; });
  }
  return semConteudo();
}

Resposta listGatewayDomains(Dados& d, const Pedido& p) {
  if (d.gateways.achar(p.param("gatewayId")) == nullptr) return naoEncontrado(kGateway, p.param("gatewayId"));
  return ok(lista(copias(d.dominios.onde("gateway_id", p.param("gatewayId")))));
}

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

Valor* rotaDoGateway(Dados& d, const Pedido& p) {
  Valor* r = d.rotas.achar(p.param("routeId"));
  return r != nullptr && r->textoDe("gateway_id") == p.param("gatewayId") ? r : nullptr;
}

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

Resposta getGatewayRoutePolicy(Dados& d, const Pedido& p) {
  if (rotaDoGateway(d, p) == nullptr) return naoEncontrado(kRota, p.param("routeId"));
  Valor pol = d.politicas[p.param("routeId")];
  pol.definir("route_id", p.param("routeId"));
  return ok(pol);
}

Resposta setGatewayRoutePolicy(Dados& d, const Pedido& p) {
  if (rotaDoGateway(d, p) == nullptr) return naoEncontrado(kRota, p.param("routeId"));
  if (p.corpo.textoDe("auth_mode") == "jwt" && p.corpo.textoDe("jwt_issuer").empty()) {
    return campoInvalido("jwt_issuer", "obrigatório quando auth_mode é jwt");
  }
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
  int64_t dias = 365;
  if (const Valor* v = p.corpo.membro("expires_in_days")) {
    dias = v->inteiro();
    if (dias < 1 || dias > 730) return campoInvalido("expires_in_days", "deve estar entre 1 e 730");
  }
  std::string id = d.novoId("gwk");
  Valor k = Valor::objeto({{"id", id},
                           {"gateway_id", p.param("gatewayId")},
                           {"name", p.corpo.textoDe("name")},
                           {"prefix", "kvk_" + id.substr(4, 4)},
                           {"status", "active"},
                           {"created_at", Dados::instante()},
                           {"expires_at", Dados::instante(-dias * 86400)}});
  d.chaves.inserir(k);
  k.definir("key", "kvk_" + id.substr(4) + "_9QmT2xWv4Lr8Ns");
  return criado(k);
}

Resposta revokeGatewayApiKey(Dados& d, const Pedido& p) {
  Valor* k = d.chaves.achar(p.param("keyId"));
  if (k == nullptr || k->textoDe("gateway_id") != p.param("gatewayId")) return naoEncontrado(kChave, p.param("keyId"));
  d.chaves.remover(p.param("keyId"));
  return semConteudo();
}

// ------------------------------------------------------------- projects

// A project with its environments embedded.
Valor projetoCompleto(Dados& d, const Valor& prj) {
  Valor r = prj;
  r.definir("environments", Valor::vetor(copias(d.ambientes.onde("project_id", prj.textoDe("id")))));
  return r;
}

Resposta listProjects(Dados& d, const Pedido&) {
  Valor::Itens itens;
  for (const auto& prj : d.projetos.itens) itens.push_back(projetoCompleto(d, prj));
  return ok(lista(std::move(itens)));
}

Resposta createProject(Dados& d, const Pedido& p) {
  std::string nome = p.corpo.textoDe("name");
  bool valido = !nome.empty() && nome.size() <= 40 && std::all_of(nome.begin(), nome.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!valido) return campoInvalido("name", "use de 1 a 40 letras minúsculas, dígitos ou hífens");
  if (!d.projetos.onde("name", nome).empty()) {
    return falha(Conflito("PROJETO_JA_EXISTE", "Projeto já existe",
                          "Já existe um projeto chamado " + nome + " nesta organização.", "Escolha outro nome."));
  }
  if (std::string z = p.corpo.textoDe("application_zone_id"); !z.empty() && d.zonas.achar(z) == nullptr) {
    return campoInvalido("application_zone_id", "zona de aplicação inexistente");
  }
  Valor& prj = d.criarProjeto(p.corpo);
  d.registrarAtividade("project.created", prj.textoDe("id"), "Projeto " + nome + " criado");
  return criado(projetoCompleto(d, prj));
}

Resposta getProject(Dados& d, const Pedido& p) {
  Valor* prj = d.projetos.achar(p.param("projectId"));
  if (prj == nullptr) return naoEncontrado(kProjeto, p.param("projectId"));
  return ok(projetoCompleto(d, *prj));
}

Resposta deleteProject(Dados& d, const Pedido& p) {
  std::string id = p.param("projectId");
  if (!d.projetos.remover(id)) return naoEncontrado(kProjeto, id);
  for (auto* amb : d.ambientes.onde("project_id", id)) {
    d.variaveis.erase("environment/" + amb->textoDe("id"));
    d.segredos.erase("environment/" + amb->textoDe("id"));
  }
  for (Colecao* c : {&d.ambientes, &d.servicos, &d.alertas, &d.previews, &d.publicacoes}) {
    std::erase_if(c->itens, [&](const Valor& v) { return v.textoDe("project_id") == id; });
  }
  d.variaveis.erase("project/" + id);
  d.segredos.erase("project/" + id);
  d.membrosDoProjeto.erase(id);
  d.fontes.erase(id);
  d.dominioCanonico.erase(id);
  std::string motivo = p.corpo.textoDe("reason");
  d.registrarAtividade("project.deleted", id, "Projeto apagado" + (motivo.empty() ? std::string() : ": " + motivo));
  return semConteudo();
}

Resposta getProjectOverview(Dados& d, const Pedido& p) {
  Valor* prj = d.projetos.achar(p.param("projectId"));
  if (prj == nullptr) return naoEncontrado(kProjeto, p.param("projectId"));
  std::string id = prj->textoDe("id");
  Valor::Itens servicos;
  for (auto* s : d.servicos.onde("project_id", id)) {
    servicos.push_back(Valor::objeto({{"id", s->textoDe("id")},
                                      {"name", s->textoDe("name")},
                                      {"type", s->textoDe("type")},
                                      {"status", s->textoDe("status")},
                                      {"environment_id", s->textoDe("environment_id")},
                                      {"last_deployment", ultimaImplantacao(d, "service_id", s->textoDe("id"))}}));
  }
  Valor::Itens abertos;
  for (auto* a : d.alertas.onde("project_id", id)) {
    if (a->textoDe("status") == "open") abertos.push_back(*a);
  }
  return ok(Valor::objeto({{"project", *prj},
                           {"environments", Valor::vetor(copias(d.ambientes.onde("project_id", id)))},
                           {"services", Valor::vetor(std::move(servicos))},
                           {"open_alerts", Valor::vetor(std::move(abertos))},
                           {"canonical_domain", d.dominioCanonico[id]}}));
}

int64_t contarPorSeveridade(Dados& d, const std::string& servico, const char* severidade) {
  int64_t n = 0;
  for (auto* a : d.achados.onde("service_id", servico)) n += a->textoDe("severity") == severidade ? 1 : 0;
  return n;
}

Valor resumoDeAchados(Dados& d, const std::string& servico) {
  Valor r = Valor::objeto();
  for (const char* s : {"critical", "high", "medium", "low", "unknown"}) r.definir(s, contarPorSeveridade(d, servico, s));
  return r;
}

Resposta getProjectSecurity(Dados& d, const Pedido& p) {
  Valor* prj = d.projetos.achar(p.param("projectId"));
  if (prj == nullptr) return naoEncontrado(kProjeto, p.param("projectId"));
  Valor::Itens servicos;
  int64_t criticos = 0;
  for (auto* s : d.servicos.onde("project_id", prj->textoDe("id"))) {
    Valor resumo = resumoDeAchados(d, s->textoDe("id"));
    criticos += resumo.membro("critical")->inteiro();
    servicos.push_back(Valor::objeto({{"service_id", s->textoDe("id")}, {"name", s->textoDe("name")}, {"findings", resumo}}));
  }
  return ok(Valor::objeto({{"project_id", prj->textoDe("id")},
                           {"grade", criticos > 0 ? "C" : "A"},
                           {"tls", "enforced"},
                           {"secrets_encrypted", true},
                           {"last_scan_at", Dados::instante(4 * 86400)},
                           {"services", Valor::vetor(std::move(servicos))}}));
}

Resposta getProjectSource(Dados& d, const Pedido& p) {
  std::string id = p.param("projectId");
  if (d.projetos.achar(id) == nullptr) return naoEncontrado(kProjeto, id);
  auto it = d.fontes.find(id);
  if (it == d.fontes.end()) return ok(Valor::objeto({{"project_id", id}, {"connected", false}}));
  Valor r = it->second;
  r.definir("project_id", id);
  return ok(r);
}

Resposta setProjectSource(Dados& d, const Pedido& p) {
  std::string id = p.param("projectId");
  if (d.projetos.achar(id) == nullptr) return naoEncontrado(kProjeto, id);
  std::string repo = p.corpo.textoDe("repository");
  std::string tipo = p.corpo.textoDe("kind").empty() ? "git" : p.corpo.textoDe("kind");
  if (tipo == "git" && repo.find('/') == std::string::npos) return campoInvalido("repository", "use o formato dono/repositório");
  if (std::string a = p.corpo.textoDe("authorization_id"); !a.empty()) {
    Valor* aut = d.autorizacoes.achar(a);
    if (aut == nullptr || aut->textoDe("status") != "authorized") return campoInvalido("authorization_id", "autorização inexistente ou não concluída");
  }
  Valor f = Valor::objeto({{"kind", tipo},
                           {"provider", p.corpo.textoDe("provider").empty() ? "github" : p.corpo.textoDe("provider")},
                           {"account", p.corpo.textoDe("account")},
                           {"repository", repo},
                           {"ref", p.corpo.textoDe("ref").empty() ? "main" : p.corpo.textoDe("ref")},
                           {"connected", true},
                           {"connected_at", Dados::instante()}});
  d.fontes[id] = f;
  f.definir("project_id", id);
  return ok(f);
}

Resposta disconnectProjectSource(Dados& d, const Pedido& p) {
  std::string id = p.param("projectId");
  if (d.projetos.achar(id) == nullptr) return naoEncontrado(kProjeto, id);
  if (d.fontes.erase(id) == 0) return naoEncontrado(kFonte, id);
  return semConteudo();
}

Resposta startProjectSourceAuthorization(Dados& d, const Pedido& p) {
  std::string id = p.param("projectId");
  if (d.projetos.achar(id) == nullptr) return naoEncontrado(kProjeto, id);
  std::string prov = p.param("provider");
  if (prov != "github" && prov != "gitlab" && prov != "bitbucket") {
    return campoInvalido("provider", "deve ser um de: github, gitlab, bitbucket");
  }
  std::string aut = d.novoId("auth");
  std::string estado = "st-" + aut.substr(5);
  d.autorizacoes.inserir(Valor::objeto({{"id", aut},
                                        {"project_id", id},
                                        {"provider", prov},
                                        {"state", estado},
                                        {"status", "pending"},
                                        {"created_at", Dados::instante()}}));
  return criado(Valor::objeto({{"authorization_id", aut},
                               {"provider", prov},
                               {"state", estado},
                               {"authorize_url", "https://" + prov + ".example/login/oauth/authorize?state=" + estado},
                               {"expires_at", Dados::instante(-600)}}));
}

Resposta completeProjectSourceAuthorization(Dados& d, const Pedido& p) {
  std::string id = p.param("projectId");
  if (d.projetos.achar(id) == nullptr) return naoEncontrado(kProjeto, id);
  for (auto* a : d.autorizacoes.onde("state", p.corpo.textoDe("state"))) {
    if (a->textoDe("project_id") != id || a->textoDe("status") != "pending") continue;
    a->definir("status", "authorized");
    a->definir("account", "demo-comercio");
    return ok(*a);
  }
  return campoInvalido("state", "estado desconhecido ou vencido");
}

Valor* autorizacaoDoProjeto(Dados& d, const Pedido& p) {
  Valor* a = d.autorizacoes.achar(p.param("authorizationId"));
  return a != nullptr && a->textoDe("project_id") == p.param("projectId") ? a : nullptr;
}

Resposta listAuthorizedRepositories(Dados& d, const Pedido& p) {
  Valor* a = autorizacaoDoProjeto(d, p);
  if (a == nullptr) return naoEncontrado(kAutorizacao, p.param("authorizationId"));
  if (a->textoDe("status") != "authorized") {
    return falha(Conflito("AUTORIZACAO_PENDENTE", "Autorização pendente", "O provedor ainda não confirmou a autorização."));
  }
  return ok(lista({Valor::objeto({{"full_name", "demo-comercio/loja"}, {"default_branch", "main"}, {"private", true}}),
                   Valor::objeto({{"full_name", "demo-comercio/pagamentos"}, {"default_branch", "main"}, {"private", true}}),
                   Valor::objeto({{"full_name", "demo-comercio/site"}, {"default_branch", "master"}, {"private", false}})}));
}

Resposta abandonProjectSourceAuthorization(Dados& d, const Pedido& p) {
  if (autorizacaoDoProjeto(d, p) == nullptr) return naoEncontrado(kAutorizacao, p.param("authorizationId"));
  d.autorizacoes.remover(p.param("authorizationId"));
  return semConteudo();
}

Resposta listProjectAlerts(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return ok(lista(invertidas(copias(d.alertas.onde("project_id", pid)))));
  });
}

Resposta listProjectDeployments(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return ok(lista(invertidas(copias(d.implantacoes.onde("project_id", pid)))));
  });
}

Resposta listProjectServices(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return ok(lista(copias(d.servicos.onde("project_id", pid))));
  });
}

Resposta listProjectMembers(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return ok(lista(d.membrosDoProjeto[pid]));
  });
}

Resposta grantProjectMember(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    std::string sujeito = p.param("subject");
    if (!sujeito.starts_with("user:") && !sujeito.starts_with("group:")) {
      return campoInvalido("subject", "use user:<id> ou group:<nome>");
    }
    std::string nome = sujeito;
    if (sujeito.starts_with("user:")) {
      Valor* u = d.usuarios.achar(sujeito.substr(5));
      if (u == nullptr) return naoEncontrado(kUsuario, sujeito.substr(5));
      nome = u->textoDe("name");
    }
    auto& membros = d.membrosDoProjeto[pid];
    for (const auto& m : membros) {
      if (m.textoDe("subject") == sujeito) return ok(m);
    }
    membros.push_back(Valor::objeto({{"subject", sujeito}, {"name", nome}, {"role", "member"}, {"granted_at", Dados::instante()}}));
    return ok(membros.back());
  });
}

Resposta revokeProjectMember(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    auto& membros = d.membrosDoProjeto[pid];
    auto n = std::erase_if(membros, [&](const Valor& m) { return m.textoDe("subject") == p.param("subject"); });
    if (n == 0) return naoEncontrado(kMembro, p.param("subject"));
    return semConteudo();
  });
}

Resposta listProjectPreviews(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return ok(lista(copias(d.previews.onde("project_id", pid))));
  });
}

Resposta listProjectPublications(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return ok(lista(invertidas(copias(d.publicacoes.onde("project_id", pid)))));
  });
}

Resposta dismissPublicationAttempt(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    Valor* pub = d.publicacoes.achar(p.param("operationId"));
    if (pub == nullptr || pub->textoDe("project_id") != pid) return naoEncontrado(kPublicacao, p.param("operationId"));
    pub->definir("dismissed", true);
    pub->definir("dismissed_at", Dados::instante());
    return ok(*pub);
  });
}

Resposta listProjectLimits(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    auto limite = [](const char* recurso, int64_t usado, int64_t max) {
      return Valor::objeto({{"resource", recurso}, {"used", usado}, {"limit", max}});
    };
    return ok(lista({limite("services", static_cast<int64_t>(d.servicos.onde("project_id", pid).size()), 10),
                     limite("environments", static_cast<int64_t>(d.ambientes.onde("project_id", pid).size()), 5),
                     limite("instances", 7, 20),
                     limite("memory_mib", 3584, 8192)}));
  });
}

Resposta listProjectVariables(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return listarVariaveis(d, "project/" + pid);
  });
}
Resposta putProjectVariable(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return gravarVariavel(d, "project/" + pid, p);
  });
}
Resposta deleteProjectVariable(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return apagarVariavel(d, "project/" + pid, p);
  });
}
Resposta listProjectSecrets(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return listarSegredos(d, "project/" + pid);
  });
}
Resposta putProjectSecret(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return gravarSegredo(d, "project/" + pid, p);
  });
}
Resposta deleteProjectSecret(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return apagarSegredo(d, "project/" + pid, p);
  });
}

Resposta getEffectiveConfiguration(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    std::string pedido = p.query("environment").empty() ? "production" : p.query("environment");
    Valor* amb = nullptr;
    for (auto* a : d.ambientes.onde("project_id", pid)) {
      if (a->textoDe("id") == pedido || a->textoDe("name") == pedido) amb = a;
    }
    if (amb == nullptr) return naoEncontrado(kAmbiente, pedido);
    std::vector<std::pair<std::string, std::string>> escopos = {{"organization", "organization/" + d.org()},
                                                                {"project", "project/" + pid},
                                                                {"environment", "environment/" + amb->textoDe("id")}};
    Valor variaveis = Valor::objeto();
    Valor segredos = Valor::objeto();
    for (const auto& [origem, escopo] : escopos) {
      for (const auto& v : d.variaveis[escopo]) {
        variaveis.definir(v.textoDe("key"), Valor::objeto({{"key", v.textoDe("key")}, {"value", v.textoDe("value")}, {"source", origem}}));
      }
      for (const auto& [k, s] : d.segredos[escopo]) {
        segredos.definir(k, Valor::objeto({{"key", k}, {"version", s.versao}, {"source", origem}}));
      }
    }
    Valor::Itens vs, ss;
    for (const auto& [_, v] : variaveis.membros()) vs.push_back(v);
    for (const auto& [_, s] : segredos.membros()) ss.push_back(s);
    return ok(Valor::objeto({{"project_id", pid},
                             {"environment_id", amb->textoDe("id")},
                             {"variables", Valor::vetor(std::move(vs))},
                             {"secrets", Valor::vetor(std::move(ss))}}));
  });
}

Resposta listProjectDomains(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    Valor::Itens itens;
    for (auto* a : d.ambientes.onde("project_id", pid)) {
      itens.push_back(Valor::objeto({{"hostname", a->textoDe("hostname")},
                                     {"environment_id", a->textoDe("id")},
                                     {"kind", "platform"},
                                     {"tls", "active"}}));
    }
    Valor r = lista(std::move(itens));
    r.definir("canonical", d.dominioCanonico[pid]);
    return ok(r);
  });
}

Resposta checkDomainAvailability(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    Valor r = disponibilidade(d, p.query("label"));
    if (d.dominioCanonico[pid].textoDe("label") == p.query("label")) {
      r.definir("available", true);
      r.definir("current", true);
    }
    return ok(r);
  });
}

Resposta suggestDomains(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor* prj, const std::string&) -> Resposta {
    return sugestoes(d, p.query("label").empty() ? prj->textoDe("name") : p.query("label"));
  });
}

Resposta setCanonicalDomain(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    std::string rotulo = p.corpo.textoDe("label");
    std::string zona = p.corpo.textoDe("zone_id").empty() ? "az-apps" : p.corpo.textoDe("zone_id");
    Valor* z = d.zonas.achar(zona);
    if (z == nullptr) return campoInvalido("zone_id", "zona de aplicação inexistente");
    if (d.dominioCanonico[pid].textoDe("label") != rotulo && rotuloEmUso(d, rotulo)) {
      return falha(Conflito("DOMINIO_INDISPONIVEL", "Domínio indisponível", "O rótulo " + rotulo + " já está em uso.",
                            "Peça sugestões de domínio e escolha uma livre."));
    }
    d.dominioCanonico[pid] = Valor::objeto({{"label", rotulo}, {"zone_id", zona}, {"hostname", rotulo + "." + z->textoDe("fqdn")}});
    return ok(d.dominioCanonico[pid]);
  });
}

// Runtime log lines of the project's services, newest deployment of each.
Resposta getRuntimeLogs(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    std::string servico = p.query("service"), nivel = p.query("level"), q = p.query("q");
    std::string de = p.query("from"), ate = p.query("to");
    Valor::Itens linhas;
    for (auto* s : d.servicos.onde("project_id", pid)) {
      if (!servico.empty() && s->textoDe("id") != servico && s->textoDe("name") != servico) continue;
      for (auto* dep : d.implantacoes.onde("service_id", s->textoDe("id"))) {
        for (const auto& l : d.logsDeExecucao[dep->textoDe("id")]) {
          if (!nivel.empty() && l.textoDe("level") != nivel) continue;
          if (!q.empty() && l.textoDe("message").find(q) == std::string::npos) continue;
          if (!de.empty() && l.textoDe("timestamp") < de) continue;
          if (!ate.empty() && l.textoDe("timestamp") > ate) continue;
          linhas.push_back(l);
        }
      }
    }
    std::stable_sort(linhas.begin(), linhas.end(),
                     [](const Valor& a, const Valor& b) { return a.textoDe("timestamp") > b.textoDe("timestamp"); });
    return pagina(linhas, p, 200);
  });
}

Valor filtrosDeObservabilidade(const Pedido& p) {
  Valor f = Valor::objeto({{"window", p.query("window").empty() ? "24h" : p.query("window")}});
  for (const char* k : {"environment", "service", "from", "to", "route", "status_class"}) {
    if (!p.query(k).empty()) f.definir(k, p.query(k));
  }
  return f;
}

Resposta getObservabilitySummary(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    return ok(Valor::objeto({{"project_id", pid},
                             {"filters", filtrosDeObservabilidade(p)},
                             {"requests", Valor::objeto({{"total", 184220},
                                                         {"per_minute", 127.9},
                                                         {"error_rate", 0.031},
                                                         {"p50_ms", 38},
                                                         {"p95_ms", 412},
                                                         {"p99_ms", 1180}})},
                             {"status_classes", Valor::objeto({{"2xx", 171203}, {"3xx", 4410}, {"4xx", 2898}, {"5xx", 5709}})},
                             {"runtime", Valor::objeto({{"cpu_percent", 46.5},
                                                        {"memory_percent", 71.2},
                                                        {"instances", 4},
                                                        {"restarts", 2}})}}));
  });
}

Resposta getObservabilityRequests(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    Valor::Itens serie;
    for (int i = 5; i >= 0; --i) {
      serie.push_back(Valor::objeto({{"at", Dados::instante(i * 4 * 3600)},
                                     {"requests", 30000 + i * 1250},
                                     {"errors", 800 + (i % 3) * 170},
                                     {"p95_ms", 380 + i * 9}}));
    }
    return ok(Valor::objeto({{"project_id", pid},
                             {"filters", filtrosDeObservabilidade(p)},
                             {"series", Valor::vetor(std::move(serie))},
                             {"top_routes", Valor::vetor({Valor::objeto({{"route", "/api/produtos"}, {"requests", 90412}, {"error_rate", 0.004}, {"p95_ms", 96}}),
                                                          Valor::objeto({{"route", "/api/pedidos"}, {"requests", 21877}, {"error_rate", 0.211}, {"p95_ms", 2210}}),
                                                          Valor::objeto({{"route", "/healthz"}, {"requests", 17280}, {"error_rate", 0}, {"p95_ms", 3}})})}}));
  });
}

Resposta getObservabilityRuntime(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor*, const std::string& pid) -> Resposta {
    Valor::Itens servicos;
    int64_t i = 0;
    for (auto* s : d.servicos.onde("project_id", pid)) {
      servicos.push_back(Valor::objeto({{"service_id", s->textoDe("id")},
                                        {"name", s->textoDe("name")},
                                        {"cpu_percent", 31.5 + 12.0 * static_cast<double>(i)},
                                        {"memory_mib", 212 + 64 * i},
                                        {"memory_limit_mib", 512},
                                        {"instances", 2},
                                        {"restarts", i == 0 ? 2 : 0}}));
      ++i;
    }
    return ok(Valor::objeto({{"project_id", pid}, {"filters", filtrosDeObservabilidade(p)}, {"services", Valor::vetor(std::move(servicos))}}));
  });
}

// ---------------------------------------------------------- environments

Resposta createEnvironment(Dados& d, const Pedido& p) {
  return comProjeto(d, p, [&](Valor* prj, const std::string& pid) -> Resposta {
    std::string nome = p.corpo.textoDe("name");
    for (auto* a : d.ambientes.onde("project_id", pid)) {
      if (a->textoDe("name") == nome) {
        return falha(Conflito("AMBIENTE_JA_EXISTE", "Ambiente já existe",
                              "O projeto " + prj->textoDe("name") + " já tem um ambiente " + nome + "."));
      }
    }
    std::string tipo = p.corpo.textoDe("kind").empty() ? "development" : p.corpo.textoDe("kind");
    std::string regiao = p.corpo.textoDe("region").empty() ? prj->textoDe("region") : p.corpo.textoDe("region");
    Valor copia = *prj;
    return criado(d.criarAmbiente(copia, nome, tipo, regiao));
  });
}

Resposta getEnvironment(Dados& d, const Pedido& p) {
  Valor* a = d.ambientes.achar(p.param("environmentId"));
  if (a == nullptr) return naoEncontrado(kAmbiente, p.param("environmentId"));
  return ok(*a);
}

Resposta getEnvironmentRoute(Dados& d, const Pedido& p) {
  Valor* a = d.ambientes.achar(p.param("environmentId"));
  if (a == nullptr) return naoEncontrado(kAmbiente, p.param("environmentId"));
  Valor::Itens web;
  for (auto* s : d.servicos.onde("environment_id", a->textoDe("id"))) {
    if (s->textoDe("type") == "web") web.push_back(Valor::objeto({{"service_id", s->textoDe("id")}, {"path", "/"}}));
  }
  return ok(Valor::objeto({{"environment_id", a->textoDe("id")},
                           {"hostname", a->textoDe("hostname")},
                           {"url", a->textoDe("url")},
                           {"tls", Valor::objeto({{"status", "active"}, {"issuer", "Let's Encrypt"}})},
                           {"targets", Valor::vetor(std::move(web))}}));
}

Resposta listEnvironmentVariables(Dados& d, const Pedido& p) {
  return comAmbiente(d, p, [&](Valor*, const std::string& escopo) -> Resposta {
    return listarVariaveis(d, escopo);
  });
}
Resposta putEnvironmentVariable(Dados& d, const Pedido& p) {
  return comAmbiente(d, p, [&](Valor*, const std::string& escopo) -> Resposta {
    return gravarVariavel(d, escopo, p);
  });
}
Resposta deleteEnvironmentVariable(Dados& d, const Pedido& p) {
  return comAmbiente(d, p, [&](Valor*, const std::string& escopo) -> Resposta {
    return apagarVariavel(d, escopo, p);
  });
}
Resposta listSecrets(Dados& d, const Pedido& p) {
  return comAmbiente(d, p, [&](Valor*, const std::string& escopo) -> Resposta {
    return listarSegredos(d, escopo);
  });
}
Resposta putEnvironmentSecret(Dados& d, const Pedido& p) {
  return comAmbiente(d, p, [&](Valor*, const std::string& escopo) -> Resposta {
    return gravarSegredo(d, escopo, p);
  });
}
Resposta deleteEnvironmentSecret(Dados& d, const Pedido& p) {
  return comAmbiente(d, p, [&](Valor*, const std::string& escopo) -> Resposta {
    return apagarSegredo(d, escopo, p);
  });
}

// -------------------------------------------------------------- services

Resposta listServices(Dados& d, const Pedido& p) {
  std::string amb = p.query("environment_id");
  if (amb.empty()) return ok(lista(d.servicos.itens));
  return ok(lista(copias(d.servicos.onde("environment_id", amb))));
}

Resposta createService(Dados& d, const Pedido& p) {
  Valor* amb = d.ambientes.achar(p.corpo.textoDe("environment_id"));
  if (amb == nullptr) return campoInvalido("environment_id", "ambiente inexistente");
  std::string nome = p.corpo.textoDe("name");
  for (auto* s : d.servicos.onde("environment_id", amb->textoDe("id"))) {
    if (s->textoDe("name") == nome) {
      return falha(Conflito("SERVICO_JA_EXISTE", "Serviço já existe",
                            "O ambiente " + amb->textoDe("name") + " já tem um serviço " + nome + "."));
    }
  }
  const Valor* tipo = p.corpo.membro("type");
  if (tipo != nullptr && tipo->texto() != "web" && tipo->texto() != "worker" && tipo->texto() != "cron") {
    return campoInvalido("type", "deve ser um de: web, worker, cron");
  }
  if (tipo != nullptr && tipo->texto() == "cron" && p.corpo.textoDe("schedule").empty()) {
    return campoInvalido("schedule", "obrigatório para serviços cron");
  }
  Valor copia = *amb;
  Valor& s = d.criarServico(p.corpo, copia);
  d.registrarAtividade("service.created", s.textoDe("project_id"), "Serviço " + nome + " criado");
  return criado(s);
}

Resposta getService(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string&) -> Resposta {
    return ok(*srv);
  });
}

Resposta updateService(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string&) -> Resposta {
    if (const Valor* porta = p.corpo.membro("port"); porta != nullptr && !porta->nulo() &&
                                                     (porta->inteiro() < 1 || porta->inteiro() > 65535)) {
      return campoInvalido("port", "deve estar entre 1 e 65535");
    }
    copiar(*srv, p.corpo, {"command", "env", "port", "schedule", "secret_refs", "source", "source_path"});
    if (const Valor* e = p.corpo.membro("scale")) {
      for (const auto& [k, v] : e->membros()) srv->membro("scale")->definir(k, v);
    }
    srv->definir("updated_at", Dados::instante());
    return ok(*srv);
  });
}

Resposta updateServiceResources(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string&) -> Resposta {
    Valor& r = *srv->membro("resources");
    if (p.corpo.membro("restore_defaults") != nullptr && p.corpo.membro("restore_defaults")->booleano()) {
      r = Valor::objeto({{"cpu_request_millicores", 250}, {"cpu_limit_millicores", 500}, {"memory_request_mib", 256}, {"memory_limit_mib", 512}});
    } else {
      Valor novo = r;
      copiar(novo, p.corpo, {"cpu_request_millicores", "cpu_limit_millicores", "memory_request_mib", "memory_limit_mib"});
      std::vector<CampoInvalido> campos;
      if (novo.membro("cpu_limit_millicores")->inteiro() < novo.membro("cpu_request_millicores")->inteiro()) {
        campos.push_back({"cpu_limit_millicores", "não pode ser menor que cpu_request_millicores"});
      }
      if (novo.membro("memory_limit_mib")->inteiro() < novo.membro("memory_request_mib")->inteiro()) {
        campos.push_back({"memory_limit_mib", "não pode ser menor que memory_request_mib"});
      }
      if (!campos.empty()) return falha(Invalido(std::move(campos)));
      r = novo;
    }
    srv->definir("updated_at", Dados::instante());
    return ok(*srv);
  });
}

Resposta scaleService(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string& sid) -> Resposta {
    Valor escala = *srv->membro("scale");
    copiar(escala, p.corpo, {"mode", "min_instances", "max_instances", "size", "cpu_target_percent", "memory_target_percent"});
    int64_t min = escala.membro("min_instances")->inteiro(), max = escala.membro("max_instances")->inteiro();
    if (min < 0) return campoInvalido("min_instances", "não pode ser negativo");
    if (max < min) return campoInvalido("max_instances", "deve ser maior ou igual a min_instances");
    Valor& op = d.iniciarOperacao("service.scale", "service", sid, Valor::objeto({{"scale", escala}}));
    return aceito(op);
  });
}

Resposta rollbackService(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string& sid) -> Resposta {
    std::string alvo = p.corpo.textoDe("release_id");
    if (alvo.empty()) {
      // The newest release before the active one.
      for (auto* r : d.releases.onde("service_id", sid)) {
        if (r->textoDe("id") != srv->textoDe("current_release_id")) alvo = r->textoDe("id");
        else break;
      }
      if (alvo.empty()) {
        return falha(Conflito("SEM_RELEASE_ANTERIOR", "Nenhuma release anterior",
                              "O serviço " + srv->textoDe("name") + " não tem release anterior para onde voltar."));
      }
    } else {
      Valor* r = d.releases.achar(alvo);
      if (r == nullptr || r->textoDe("service_id") != sid) return naoEncontrado(kRelease, alvo);
    }
    Valor& op = d.iniciarOperacao("service.rollback", "service", sid,
                                  Valor::objeto({{"release_id", alvo}, {"reason", p.corpo.textoDe("reason")}}));
    return aceito(op);
  });
}

Resposta createDeployment(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string& sid) -> Resposta {
    std::string motivo = p.corpo.textoDe("reason").empty() ? "implantação manual" : p.corpo.textoDe("reason");
    Valor& dep = d.criarImplantacao(*srv, "queued", motivo, 0);
    std::string did = dep.textoDe("id");
    Valor& op = d.iniciarOperacao("deployment.create", "service", sid, Valor::objeto({{"deployment_id", did}}));
    dep.definir("operation_id", op.textoDe("id"));
    d.registrarAtividade("deployment.created", srv->textoDe("project_id"), "Implantação de " + srv->textoDe("name") + " pedida");
    return aceito(op);
  });
}

Resposta listDeployments(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor*, const std::string& sid) -> Resposta {
    return pagina(invertidas(copias(d.implantacoes.onde("service_id", sid))), p, 20);
  });
}

Resposta listReleases(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor*, const std::string& sid) -> Resposta {
    return ok(lista(invertidas(copias(d.releases.onde("service_id", sid)))));
  });
}

Resposta getRelease(Dados& d, const Pedido& p) {
  Valor* r = d.releases.achar(p.param("releaseId"));
  if (r == nullptr) return naoEncontrado(kRelease, p.param("releaseId"));
  return ok(*r);
}

Resposta validateServiceSource(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string& sid) -> Resposta {
    const Valor* fonte = p.corpo.membro("source");
    std::string ramo = fonte != nullptr && !fonte->textoDe("branch").empty() ? fonte->textoDe("branch") : "main";
    Valor::Itens avisos;
    if (srv->textoDe("type") == "web" && srv->membro("port")->nulo()) avisos.push_back("nenhuma porta configurada para um serviço web");
    return ok(Valor::objeto({{"service_id", sid},
                             {"valid", true},
                             {"branch", ramo},
                             {"detected", Valor::objeto({{"runtime", "node"}, {"version", "20"}, {"build_command", "npm run build"}, {"start_command", "npm start"}})},
                             {"warnings", Valor::vetor(std::move(avisos))}}));
  });
}

Resposta getServiceScan(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor* srv, const std::string& sid) -> Resposta {
    return ok(Valor::objeto({{"service_id", sid},
                             {"status", "completed"},
                             {"scanned_at", Dados::instante(4 * 86400)},
                             {"image", srv->textoDe("current_release_id")},
                             {"summary", resumoDeAchados(d, sid)}}));
  });
}

Resposta listServiceFindings(Dados& d, const Pedido& p) {
  return comServico(d, p, [&](Valor*, const std::string& sid) -> Resposta {
    Valor::Itens itens;
    for (auto* a : d.achados.onde("service_id", sid)) {
      if (p.query("severity").empty() || a->textoDe("severity") == p.query("severity")) itens.push_back(*a);
    }
    return pagina(itens, p, 50);
  });
}

// ----------------------------------------------------------- deployments

Resposta getDeployment(Dados& d, const Pedido& p) {
  return comImplantacao(d, p, [&](Valor* dep, const std::string&) -> Resposta {
    return ok(*dep);
  });
}

Resposta getDeploymentTimeline(Dados& d, const Pedido& p) {
  return comImplantacao(d, p, [&](Valor* dep, const std::string& did) -> Resposta {
    std::string estado = dep->textoDe("status");
    const char* const etapas[] = {"queued", "building", "pushing", "releasing", "healthy"};
    int alcancadas = estado == "queued" ? 1 : estado == "building" ? 2 : 5;
    Valor::Itens itens;
    for (int i = 0; i < 5; ++i) {
      std::string e = etapas[i];
      std::string st = i < alcancadas ? "done" : "pending";
      if (i == alcancadas - 1 && (estado == "queued" || estado == "building")) st = "in_progress";
      if (estado == "failed" && i == 4) {
        e = "health_check";
        st = "failed";
      }
      if (estado == "cancelled" && i >= 1) st = "skipped";
      itens.push_back(Valor::objeto({{"stage", e}, {"status", st}, {"at", st == "pending" || st == "skipped" ? Valor() : Valor(dep->textoDe("created_at"))}}));
    }
    return ok(Valor::objeto({{"deployment_id", did}, {"status", estado}, {"stages", Valor::vetor(std::move(itens))}}));
  });
}

Resposta getBuildLogs(Dados& d, const Pedido& p) {
  return comImplantacao(d, p, [&](Valor*, const std::string& did) -> Resposta {
    return pagina(d.logsDeBuild[did], p, 200);
  });
}

Resposta listDeploymentLogs(Dados& d, const Pedido& p) {
  return comImplantacao(d, p, [&](Valor*, const std::string& did) -> Resposta {
    return pagina(d.logsDeExecucao[did], p, 200);
  });
}

std::string eventoSSE(std::string_view tipo, int64_t id, const Valor& dados) {
  return "id: " + std::to_string(id) + "\nevent: " + std::string(tipo) + "\ndata: " + dados.json() + "\n\n";
}

Resposta streamBuildLogs(Dados& d, const Pedido& p) {
  return comImplantacao(d, p, [&](Valor* dep, const std::string& did) -> Resposta {
    Resposta r;
    r.tipo = "text/event-stream";
    int64_t n = 0;
    for (const auto& l : d.logsDeBuild[did]) r.corpo += eventoSSE("log", ++n, l);
    r.corpo += eventoSSE("end", ++n, Valor::objeto({{"deployment_id", did}, {"status", dep->textoDe("status")}}));
    return r;
  });
}

Resposta streamDeploymentEvents(Dados& d, const Pedido& p) {
  return comImplantacao(d, p, [&](Valor* dep, const std::string& did) -> Resposta {
    Resposta r;
    r.tipo = "text/event-stream";
    int64_t n = 0;
    std::string estado = dep->textoDe("status");
    for (const char* e : {"queued", "building"}) {
      r.corpo += eventoSSE("status", ++n, Valor::objeto({{"deployment_id", did}, {"status", e}, {"at", dep->textoDe("created_at")}}));
      if (estado == e) return r;
    }
    r.corpo += eventoSSE("status", ++n, Valor::objeto({{"deployment_id", did}, {"status", estado}, {"at", Dados::instante()}}));
    return r;
  });
}

// ------------------------------------------------------------ operations

Resposta getOperation(Dados& d, const Pedido& p) {
  Valor* op = d.operacoes.achar(p.param("operationId"));
  if (op == nullptr) return naoEncontrado(kOperacao, p.param("operationId"));
  // Work goes on between one look and the next.
  d.avancar(*op);
  return ok(*op);
}

Resposta listOperationEvents(Dados& d, const Pedido& p) {
  Valor* op = d.operacoes.achar(p.param("operationId"));
  if (op == nullptr) return naoEncontrado(kOperacao, p.param("operationId"));
  int64_t depois = numero(p.query("after_sequence"), 0);
  Valor::Itens itens;
  for (const auto& e : d.eventos[op->textoDe("id")]) {
    if (e.membro("sequence")->inteiro() > depois) itens.push_back(e);
  }
  return ok(lista(std::move(itens)));
}

Resposta cancelOperation(Dados& d, const Pedido& p) {
  Valor* op = d.operacoes.achar(p.param("operationId"));
  if (op == nullptr) return naoEncontrado(kOperacao, p.param("operationId"));
  std::string estado = op->textoDe("status");
  if (estado != "pending" && estado != "running") {
    Problema pr = Conflito("OPERACAO_JA_CONCLUIDA", "Operação já concluída",
                           "A operação terminou com o estado " + estado + " e não pode mais ser cancelada.");
    pr.operationId = op->textoDe("id");
    return falha(std::move(pr));
  }
  d.cancelar(*op);
  return ok(*op);
}

// ------------------------------------------------------------------ misc

Resposta receiveGitEvent(Dados& d, const Pedido& p) {
  return aceito(Valor::objeto({{"accepted", true}, {"binding_id", p.param("bindingId")}, {"event_id", d.novoId("evt")}}));
}

#define T(nome) {#nome, &nome}

const std::map<std::string_view, Tratador> kTabela = {
    T(abandonProjectSourceAuthorization), T(cancelApplicationZoneRemoval), T(cancelOperation),
    T(checkDomainAvailability), T(checkDomainAvailabilityInOrganization), T(completeProjectSourceAuthorization),
    T(createApplicationCredential), T(createApplicationZone), T(createDeployment), T(createEnvironment),
    T(createGateway), T(createGatewayApiKey), T(createGatewayDomain), T(createGatewayRoute),
    T(createOrganization), T(createProject), T(createRealmUser), T(createService),
    T(deleteEnvironmentSecret), T(deleteEnvironmentVariable), T(deleteGateway), T(deleteGatewayDomain),
    T(deleteGatewayRoute), T(deleteOrganizationSecret), T(deleteOrganizationVariable), T(deleteProject),
    T(deleteProjectSecret), T(deleteProjectVariable), T(disconnectProjectSource), T(dismissPublicationAttempt),
    T(getApplicationZone), T(getApplicationZoneVerification), T(getBuildLogs), T(getDeployment),
    T(getDeploymentTimeline), T(getEffectiveConfiguration), T(getEnvironment), T(getEnvironmentRoute),
    T(getGateway), T(getGatewayCapabilities), T(getGatewayRoutePolicy), T(getObservabilityRequests),
    T(getObservabilityRuntime), T(getObservabilitySummary), T(getOperation), T(getOrganizationCapabilities),
    T(getOrganizationOverview), T(getProject), T(getProjectOverview), T(getProjectSecurity),
    T(getProjectSource), T(getRealmUser), T(getRelease), T(getRuntimeLogs), T(getService),
    T(getServiceScan), T(getUsage), T(getUserAccess), T(grantProjectMember), T(grantUserAccess),
    T(listApplicationCredentials), T(listApplicationZones), T(listAuthorizedRepositories),
    T(listDeploymentLogs), T(listDeployments), T(listDomainDelegationProviders), T(listEnvironmentVariables),
    T(listGatewayApiKeys), T(listGatewayDomains), T(listGatewayRoutes), T(listGateways),
    T(listOperationEvents), T(listOrganizationActivity), T(listOrganizationAlerts),
    T(listOrganizationDeployments), T(listOrganizationMembers), T(listOrganizationSecrets),
    T(listOrganizationVariables), T(listOrganizations), T(listProjectAlerts), T(listProjectDeployments),
    T(listProjectDomains), T(listProjectLimits), T(listProjectMembers), T(listProjectPreviews),
    T(listProjectPublications), T(listProjectSecrets), T(listProjectServices), T(listProjectVariables),
    T(listProjects), T(listProjectsOverview), T(listRealmUsers), T(listReleases), T(listSecrets),
    T(listServiceFindings), T(listServices), T(previewApplicationZone), T(putEnvironmentSecret),
    T(putEnvironmentVariable), T(putOrganizationSecret), T(putOrganizationVariable), T(putProjectSecret),
    T(putProjectVariable), T(receiveGitEvent), T(replaceGatewayRoute), T(requestApplicationZoneRemoval),
    T(resendAccessNotification), T(resendPasswordSetup), T(revokeApplicationCredential),
    T(revokeGatewayApiKey), T(revokeProjectMember), T(revokeUserAccess), T(rollbackService),
    T(rotateApplicationCredential), T(scaleService), T(setCanonicalDomain), T(setGatewayRoutePolicy),
    T(setProjectSource), T(startProjectSourceAuthorization), T(streamBuildLogs), T(streamDeploymentEvents),
    T(suggestDomains), T(suggestDomainsInOrganization), T(updateApplicationCredential), T(updateService),
    T(updateServiceResources), T(updateUserAccess), T(validateServiceSource), T(verifyApplicationZone),
    T(verifyGatewayDomain),
};

#undef T

}  // namespace

Tratador AcharTratador(std::string_view operacao) {
  auto it = kTabela.find(operacao);
  return it != kTabela.end() ? it->second : nullptr;
}

}  // namespace sandbox
