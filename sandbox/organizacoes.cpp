// The organization: its creation, capabilities, overview, activity, alerts,
// members, variables and secrets, and usage.
#include "tratadores.h"

#include <string>
#include <utility>

#include "leitura.h"
#include "respostas.h"
#include "resumos.h"
#include "variaveis.h"

namespace sandbox {

namespace {

// The scope key under which the organization's variables and secrets are kept, shared by the six
// handlers below.
std::string escopoDaOrg(Dados& d) { return "organization/" + d.org(); }

Resposta listOrganizations(Dados& d, const Pedido&) { return ok(lista(d.organizacoes.itens)); }

Resposta createOrganization(Dados& d, const Pedido& p) {
  std::string nome = p.corpo.textoDe("name");
  std::string slug = p.corpo.textoDe("slug");
  if (slug.empty()) {
    // With no slug given, one is built from the name. ASCII letters are lowered and digits kept,
    // and each run of other bytes, accented UTF-8 letters included, becomes one hyphen, never a
    // leading one. "Minha Loja 2!" gives "minha-loja-2" once the trailing hyphen is dropped.
    for (char c : nome) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug += c;
      else if (c >= 'A' && c <= 'Z') slug += static_cast<char>(c - 'A' + 'a');
      else if (!slug.empty() && slug.back() != '-') slug += '-';
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    // A name with no ASCII letter or digit, the empty name included, falls back to a fresh id from
    // d.novoId.
    if (slug.empty()) slug = d.novoId("org");
  }
  // The slug doubles as the id, so a slug already taken, whether given or derived, answers 409 and
  // nothing is inserted.
  if (d.organizacoes.achar(slug) != nullptr) {
    return falha(Conflito("ORGANIZACAO_JA_EXISTE", "Organização já existe",
                          "Já existe uma organização com o identificador " + slug + ".",
                          "Escolha outro slug."));
  }
  // Region defaults to br-sp1. Every new organization starts on the free plan with role owner.
  return criado(d.organizacoes.inserir(Valor::objeto({{"id", slug},
                                                      {"slug", slug},
                                                      {"name", nome},
                                                      {"region", p.corpo.textoDe("region").empty() ? "br-sp1" : p.corpo.textoDe("region")},
                                                      {"plan", "free"},
                                                      {"role", "owner"},
                                                      {"created_at", Dados::instante()}})));
}

// A fixed answer: only organization_id follows the configured organization.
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
  // Deployments that are live or succeeded both count as succeeded. Those in any status other than
  // failed show only in the total.
  int64_t boas = static_cast<int64_t>(d.implantacoes.onde("status", "succeeded").size() +
                                      d.implantacoes.onde("status", "live").size());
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
    // kind matches exactly or as a dotted prefix: "deployment" keeps "deployment" and
    // "deployment.failed" but not "deployments".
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
    // Users with no access member, or whose access is revoked, are left out. Any other state is
    // listed as it stands.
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

Resposta listProjectsOverview(Dados& d, const Pedido&) {
  Valor::Itens itens;
  for (const auto& prj : d.projetos.itens) {
    std::string id = prj.textoDe("id");
    int64_t alertas = 0;
    // Only the project's open alerts count toward open_alerts and health.
    for (auto* a : d.alertas.onde("project_id", id)) alertas += a->textoDe("status") == "open" ? 1 : 0;
    Valor ultima = ultimaImplantacao(d, "project_id", id);
    // A project is healthy only when it has no open alert and its last deployment did not fail.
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
  // An empty group_by, or any value other than metric, environment or service, groups by project.
  std::string grupo = p.query("group_by").empty() ? "project" : p.query("group_by");
  Valor::Itens itens;
  double total = 0;
  // item adds each cost to total, so total is always the sum of the listed costs.
  auto item = [&](const std::string& chave, const std::string& nome, double custo) {
    total += custo;
    itens.push_back(Valor::objeto({{"key", chave}, {"name", nome}, {"cost", custo}}));
  };
  // Each row costs 0.6 of the previous one plus 12.25, starting from 187.5: 187.5, 124.75, 87.1,
  // 64.51, approaching 30.625. Three rows total 399.35.
  double base = 187.5;
  if (grupo == "metric") {
    // The metric grouping is fixed and totals 1087.55.
    item("compute_hours", "Horas de computação", 912.4);
    item("bandwidth_gb", "Tráfego de saída (GB)", 133.9);
    item("build_minutes", "Minutos de build", 41.25);
  } else {
    // The grouping picks the collection that rows come from; each row is keyed by its record's id
    // and name.
    Colecao& c = grupo == "environment" ? d.ambientes : grupo == "service" ? d.servicos : d.projetos;
    for (const auto& r : c.itens) {
      item(r.textoDe("id"), r.textoDe("name"), base);
      base = base * 0.6 + 12.25;
    }
  }
  // from and to are echoed as sent; no figure depends on them.
  return ok(Valor::objeto({{"organization_id", d.org()},
                           {"from", p.query("from")},
                           {"to", p.query("to")},
                           {"group_by", grupo},
                           {"currency", "BRL"},
                           {"total", total},
                           {"items", Valor::vetor(std::move(itens))}}));
}

}  // namespace

void TratadoresDeOrganizacoes(TabelaDeTratadores& t) {
  t.insert({
      KIVO_TRATADOR(listOrganizations), KIVO_TRATADOR(createOrganization), KIVO_TRATADOR(getOrganizationCapabilities),
      KIVO_TRATADOR(getOrganizationOverview), KIVO_TRATADOR(listOrganizationActivity),
      KIVO_TRATADOR(listOrganizationAlerts), KIVO_TRATADOR(listOrganizationDeployments),
      KIVO_TRATADOR(listOrganizationMembers), KIVO_TRATADOR(listProjectsOverview),
      KIVO_TRATADOR(listOrganizationVariables), KIVO_TRATADOR(putOrganizationVariable),
      KIVO_TRATADOR(deleteOrganizationVariable), KIVO_TRATADOR(listOrganizationSecrets),
      KIVO_TRATADOR(putOrganizationSecret), KIVO_TRATADOR(deleteOrganizationSecret), KIVO_TRATADOR(getUsage),
  });
}

}  // namespace sandbox
