// The built kivo-sandbox driven over HTTP on loopback: credential and
// organization checks, problem documents, body validation, idempotency,
// write round trips, secrets that never come back, operations that advance,
// brokered renewal, an answer for every row of the catalog, and a new
// deployment played over time as its streams show it.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comum/processo.h"
#include "json/json.h"
#include "kivo/operacoes.h"

namespace {

using std::chrono::milliseconds;

// Passed to the sandbox as --token and sent as the bearer credential on every call. The brokered
// renewal hands this same value back as its access_token.
constexpr const char* kToken = "token-de-teste";
// Sent as X-Kivo-Organization on every call and also substituted for organizationId in catalog
// paths. Any other organization in the header is refused with 403.
constexpr const char* kOrg = "org-demo";
// The only refresh token the brokered renewal accepts; a good renewal returns it unchanged as
// refresh_token.
constexpr const char* kRefresh = "refresh-de-teste";

// The top-level text member `chave` of a JSON object, or empty.
std::string membro(const std::string& corpo, std::string_view chave) {
  // Callers compare the result with an expected code or status. A body that does not parse, or
  // whose root is not an object, gives empty and fails as a plain mismatch instead of an error.
  auto doc = json::analisar(corpo);
  if (!doc.ok()) return "";
  auto obj = json::Objeto::de(doc->raiz());
  std::string r;
  if (obj.ok()) base::ignorar(obj->texto(chave, r));
  return r;
}

// The `field: message` pairs of a problem document's complaints.
std::vector<std::string> queixas(const std::string& corpo) {
  std::vector<std::string> r;
  auto doc = json::analisar(corpo);
  if (!doc.ok()) return r;
  json::Valor raiz = doc->raiz();
  // Walks the root's members by index instead of looking up a key. Every member named fields adds
  // its complaints, in document order, and the tests compare that order exactly.
  for (size_t i = 0; i < raiz.tamanho(); ++i) {
    if (raiz.chave(i) != "fields") continue;
    json::Valor campos = raiz.valor(i);
    for (size_t j = 0; j < campos.tamanho(); ++j) {
      // An element that is not an object still adds an entry with empty field and message. A
      // malformed complaint therefore changes the list and fails the comparison.
      auto o = json::Objeto::de(campos.elemento(j));
      std::string f, m;
      if (o.ok()) {
        base::ignorar(o->texto("field", f));
        base::ignorar(o->texto("message", m));
      }
      r.push_back(f + ": " + m);
    }
  }
  return r;
}

// Each test gets its own sandbox process on a port the OS picks, plus a fresh client. Subclasses
// change the sandbox arguments only through extras_, which their constructors fill before gtest
// calls SetUp.
class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(KIVO_SANDBOX_BIN).empty()) GTEST_SKIP() << "kivo-sandbox não foi construído";
    // The folder name carries the process id and the test name, so runs and tests never share a
    // port file.
    pasta_ = std::filesystem::temp_directory_path() /
             ("kivo-sandbox-teste-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(pasta_);
    std::string arquivo = (pasta_ / "porta").string();
    teste::OpcoesDeProcesso o;
    // Port 0 lets the OS choose a port, and the sandbox writes the chosen number to the port file.
    // The credentials given here are the ones cabecalhos sends.
    o.argumentos = {"--porta", "0", "--token", kToken, "--org", kOrg, "--refresh-token", kRefresh,
                    "--arquivo-de-porta", arquivo};
    // Extras come last, so a subclass's --passo-da-implantacao is added to the fixed arguments.
    o.argumentos.insert(o.argumentos.end(), extras_.begin(), extras_.end());
    o.ambiente = teste::ambienteMinimo();
    proc_ = std::make_unique<teste::Processo>(KIVO_SANDBOX_BIN, o);
    ASSERT_TRUE(proc_->iniciado()) << proc_->falha();

    // Waits up to 10 s for the first output line before opening the port file. The file is read
    // only after the sandbox has announced itself, and the banner must then name the same port.
    auto linha = proc_->lerLinha(milliseconds(10000));
    ASSERT_TRUE(linha.has_value()) << proc_->erros();
    std::ifstream f(arquivo);
    // If the file is missing or empty, porta_ stays 0 and the next assertion stops the test.
    f >> porta_;
    ASSERT_GT(porta_, 0) << "arquivo de porta vazio";
    EXPECT_EQ(*linha, "kivo-sandbox ouvindo em http://127.0.0.1:" + std::to_string(porta_) + "/api/v1");
    cli_ = std::make_unique<httplib::Client>("127.0.0.1", porta_);
    // A 10 s read timeout keeps a hung handler from stalling the suite forever.
    cli_->set_read_timeout(10, 0);
  }

  // Every test also checks shutdown: SIGTERM must make the sandbox exit on its own, with status 0,
  // within 10 s.
  void TearDown() override {
    if (proc_ && proc_->iniciado()) {
      proc_->sinalizar(SIGTERM);
      auto fim = proc_->esperar(milliseconds(10000));
      ASSERT_TRUE(fim.has_value()) << "o sandbox não terminou com SIGTERM";
      EXPECT_TRUE(fim->saiu());
      EXPECT_EQ(fim->codigo, 0) << proc_->erros();
    }
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::filesystem::remove_all(pasta_, ec);
  }

  // The idempotency key is added only when one is given, so a POST through cabecalhos() alone goes
  // without one. The key test relies on that.
  httplib::Headers cabecalhos(const std::string& chave = "") const {
    httplib::Headers h = {{"Authorization", std::string("Bearer ") + kToken}, {"X-Kivo-Organization", kOrg}};
    if (!chave.empty()) h.emplace("Idempotency-Key", chave);
    return h;
  }

  // One call with the usual credential; POST gets a fresh idempotency key.
  httplib::Result chamar(const std::string& metodo, const std::string& caminho, const std::string& corpo = "") {
    std::string url = "/api/v1" + caminho;
    if (metodo == "GET") return cli_->Get(url, cabecalhos());
    if (metodo == "DELETE") return cli_->Delete(url, cabecalhos(), corpo, "application/json");
    if (metodo == "PUT") return cli_->Put(url, cabecalhos(), corpo, "application/json");
    if (metodo == "PATCH") return cli_->Patch(url, cabecalhos(), corpo, "application/json");
    // The counter gives keys chave-1, chave-2 and so on, one per POST. Repeated POSTs through
    // chamar are therefore never idempotent replays of each other.
    return cli_->Post(url, cabecalhos("chave-" + std::to_string(++chaves_)), corpo, "application/json");
  }

  std::vector<std::string> extras_;  // more arguments for the sandbox
  std::filesystem::path pasta_;
  std::unique_ptr<teste::Processo> proc_;
  std::unique_ptr<httplib::Client> cli_;
  int porta_ = 0;
  int chaves_ = 0;
};

TEST_F(Sandbox, RecusaChamadaSemCredencialOuComOutraOrganizacao) {
  struct Caso {
    const char* nome;
    httplib::Headers h;
    int status;
    const char* codigo;
  };
  const Caso casos[] = {
      {"sem token", {}, 401, "NAO_AUTENTICADO"},
      {"token errado", {{"Authorization", "Bearer outro"}}, 401, "NAO_AUTENTICADO"},
      {"outra organização", {{"Authorization", std::string("Bearer ") + kToken}, {"X-Kivo-Organization", "org-alheia"}}, 403,
       "ORGANIZACAO_SEM_ACESSO"},
  };
  for (const auto& c : casos) {
    // Calls the client directly so each case sends exactly its own headers, with no default
    // credential added.
    auto r = cli_->Get("/api/v1/projects", c.h);
    ASSERT_TRUE(r) << c.nome;
    EXPECT_EQ(r->status, c.status) << c.nome;
    EXPECT_EQ(membro(r->body, "code"), c.codigo) << c.nome;
    EXPECT_FALSE(r->get_header_value("X-Request-Id").empty()) << c.nome;
  }
  // The header organization is the right one, but a foreign organization in the path answers 404
  // ORGANIZACAO_NAO_ENCONTRADA, not 403.
  auto r = chamar("GET", "/organizations/org-alheia/projects/overview");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(membro(r->body, "code"), "ORGANIZACAO_NAO_ENCONTRADA");
}

TEST_F(Sandbox, ProblemaDe404TrazCodigoTituloEIdentificadorDaRequisicao) {
  auto r = chamar("GET", "/projects/prj-inexistente");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(membro(r->body, "code"), "PROJETO_NAO_ENCONTRADO");
  EXPECT_EQ(membro(r->body, "title"), "Projeto não encontrado");
  // The detail text must quote the requested id, quotes included.
  EXPECT_NE(membro(r->body, "detail").find("\"prj-inexistente\""), std::string::npos) << r->body;
  std::string rid = r->get_header_value("X-Request-Id");
  EXPECT_TRUE(rid.starts_with("req-")) << rid;
  EXPECT_EQ(membro(r->body, "request_id"), rid);

  // An identical second request must get a new request id, so ids are not derived from the request
  // itself.
  auto outra = chamar("GET", "/projects/prj-inexistente");
  ASSERT_TRUE(outra);
  EXPECT_NE(outra->get_header_value("X-Request-Id"), rid) << "cada requisição tem o seu identificador";

  auto rota = chamar("GET", "/nada-disso");
  ASSERT_TRUE(rota);
  EXPECT_EQ(rota->status, 404);
  EXPECT_EQ(membro(rota->body, "code"), "ROTA_NAO_ENCONTRADA");
}

TEST_F(Sandbox, ValidacaoApontaOsCamposComProblema) {
  struct Caso {
    const char* metodo;
    const char* caminho;
    const char* corpo;
    std::vector<std::string> esperadas;
  };
  // Each expected list is exact and ordered. An empty POST body, for example, yields two
  // complaints: body first, then name.
  const Caso casos[] = {
      {"POST", "/projects", "{}", {"name: obrigatório"}},
      {"POST", "/projects", "", {"body: obrigatório", "name: obrigatório"}},
      {"POST", "/projects", R"({"name":"x","create_default_environments":"sim"})",
       {"create_default_environments: deve ser verdadeiro ou falso"}},
      {"POST", "/gateways/gw-principal/routes", R"({"path":"/a"})", {"domain_id: obrigatório", "service_id: obrigatório"}},
      {"POST", "/organizations/org-demo/users",
       R"({"email":"z@demo.kivo.app","first_name":"Zé","last_name":"Silva","role":"dono"})",
       {"role: deve ser um de: admin, operator, member"}},
      {"GET", "/organizations/org-demo/usage", "", {"from: obrigatório", "to: obrigatório"}},
      {"GET", "/services/srv-loja-web/deployments?limit=muitos", "", {"limit: deve ser um número inteiro"}},
      {"POST", "/services/srv-loja-web/scale", R"({"min_instances":3,"max_instances":2})",
       {"max_instances: deve ser maior ou igual a min_instances"}},
  };
  for (const auto& c : casos) {
    // Query-string problems on GET routes are reported in the same 400 VALIDACAO_FALHOU shape as
    // body problems.
    auto r = chamar(c.metodo, c.caminho, c.corpo);
    ASSERT_TRUE(r) << c.caminho;
    EXPECT_EQ(r->status, 400) << c.caminho << " " << c.corpo << "\n" << r->body;
    EXPECT_EQ(membro(r->body, "code"), "VALIDACAO_FALHOU") << r->body;
    EXPECT_EQ(queixas(r->body), c.esperadas) << c.caminho << " " << c.corpo;
  }
  // A body that is not JSON at all is a different failure, CORPO_INVALIDO, reported without field
  // complaints.
  auto ilegivel = chamar("POST", "/projects", "{nome");
  ASSERT_TRUE(ilegivel);
  EXPECT_EQ(ilegivel->status, 400);
  EXPECT_EQ(membro(ilegivel->body, "code"), "CORPO_INVALIDO");
}

TEST_F(Sandbox, CriarListarLerEApagarUmProjeto) {
  auto criado = chamar("POST", "/projects", R"({"name":"catalogo","display_name":"Catálogo"})");
  ASSERT_TRUE(criado);
  ASSERT_EQ(criado->status, 201) << criado->body;
  std::string id = membro(criado->body, "id");
  ASSERT_FALSE(id.empty());
  // With no create_default_environments given, the created project's body must already list a
  // production environment.
  EXPECT_NE(criado->body.find("\"production\""), std::string::npos) << "ambientes padrão criados";

  auto lista = chamar("GET", "/projects");
  ASSERT_TRUE(lista);
  EXPECT_NE(lista->body.find("\"" + id + "\""), std::string::npos);

  auto lido = chamar("GET", "/projects/" + id);
  ASSERT_TRUE(lido);
  EXPECT_EQ(lido->status, 200);
  EXPECT_EQ(membro(lido->body, "display_name"), "Catálogo");

  // chamar gives this POST a new idempotency key, so the 409 comes from the duplicate name, not
  // from idempotency.
  auto repetido = chamar("POST", "/projects", R"({"name":"catalogo"})");
  ASSERT_TRUE(repetido);
  EXPECT_EQ(repetido->status, 409);
  EXPECT_EQ(membro(repetido->body, "code"), "PROJETO_JA_EXISTE");

  auto apagado = chamar("DELETE", "/projects/" + id);
  ASSERT_TRUE(apagado);
  EXPECT_EQ(apagado->status, 204);
  EXPECT_TRUE(apagado->body.empty());

  auto sumiu = chamar("GET", "/projects/" + id);
  ASSERT_TRUE(sumiu);
  EXPECT_EQ(sumiu->status, 404);
  auto lista2 = chamar("GET", "/projects");
  ASSERT_TRUE(lista2);
  EXPECT_EQ(lista2->body.find("\"" + id + "\""), std::string::npos);
}

TEST_F(Sandbox, VariavelGravadaApareceNaListaEApagadaSome) {
  // The PUT is sent with an empty body and must still succeed.
  auto gravada = chamar("PUT", "/environments/env-loja-staging/variables/FEATURE_X");
  ASSERT_TRUE(gravada);
  EXPECT_EQ(gravada->status, 200) << gravada->body;
  auto lista = chamar("GET", "/environments/env-loja-staging/variables");
  ASSERT_TRUE(lista);
  EXPECT_NE(lista->body.find("\"FEATURE_X\""), std::string::npos) << lista->body;

  ASSERT_EQ(chamar("DELETE", "/environments/env-loja-staging/variables/FEATURE_X")->status, 204);
  EXPECT_EQ(chamar("GET", "/environments/env-loja-staging/variables")->body.find("FEATURE_X"), std::string::npos);
  // Deleting the same variable twice gives 404 the second time, not a second 204.
  auto denovo = chamar("DELETE", "/environments/env-loja-staging/variables/FEATURE_X");
  EXPECT_EQ(denovo->status, 404);
  EXPECT_EQ(membro(denovo->body, "code"), "VARIAVEL_NAO_ENCONTRADA");
}

TEST_F(Sandbox, SegredoNuncaMostraSeuValor) {
  const std::string valor = "valor-super-secreto-123";
  auto gravado = chamar("PUT", "/projects/prj-pagamentos/secrets/API_KEY", R"({"value":")" + valor + R"("})");
  ASSERT_TRUE(gravado);
  EXPECT_EQ(gravado->status, 200);
  EXPECT_EQ(gravado->body.find(valor), std::string::npos) << gravado->body;

  // Reads that could expose a value: the project's list, its effective configuration, an
  // environment, the organization, and another project.
  const char* leituras[] = {"/projects/prj-pagamentos/secrets", "/projects/prj-pagamentos/configuration/effective",
                            "/environments/env-loja-production/secrets", "/organizations/org-demo/secrets",
                            "/projects/prj-loja/secrets"};
  for (const char* caminho : leituras) {
    auto r = chamar("GET", caminho);
    ASSERT_TRUE(r) << caminho;
    EXPECT_EQ(r->status, 200) << caminho;
    EXPECT_EQ(r->body.find(valor), std::string::npos) << caminho;
    // The seeded values: none of them may show either.
    for (const char* semente : {"sk_live_", "postgres://", "sentry.exemplo", "tok_pagamentos"}) {
      EXPECT_EQ(r->body.find(semente), std::string::npos) << caminho << " mostrou " << semente;
    }
  }
  auto lista = chamar("GET", "/projects/prj-pagamentos/secrets");
  EXPECT_NE(lista->body.find("\"API_KEY\""), std::string::npos) << "a chave aparece, o valor não";
}

TEST_F(Sandbox, PostExigeChaveDeIdempotenciaERepeteAResposta) {
  const std::string corpo = R"({"name":"sem-chave"})";
  // A POST with credentials but no Idempotency-Key is refused before any project is created.
  auto sem = cli_->Post("/api/v1/projects", cabecalhos(), corpo, "application/json");
  ASSERT_TRUE(sem);
  EXPECT_EQ(sem->status, 400);
  EXPECT_EQ(membro(sem->body, "code"), "IDEMPOTENCIA_AUSENTE");

  auto primeira = cli_->Post("/api/v1/projects", cabecalhos("k-1"), corpo, "application/json");
  // The same key with the same body replays the first answer byte for byte, including the new
  // project's id.
  auto segunda = cli_->Post("/api/v1/projects", cabecalhos("k-1"), corpo, "application/json");
  ASSERT_TRUE(primeira);
  ASSERT_TRUE(segunda);
  EXPECT_EQ(primeira->status, 201);
  EXPECT_EQ(segunda->status, 201);
  EXPECT_EQ(segunda->body, primeira->body) << "a repetição dá a mesma resposta";

  auto lista = chamar("GET", "/projects");
  size_t n = 0;
  // Counts every occurrence of the name in the list; exactly one shows the replay created nothing.
  for (size_t p = lista->body.find("\"name\":\"sem-chave\""); p != std::string::npos;
       p = lista->body.find("\"name\":\"sem-chave\"", p + 1)) {
    ++n;
  }
  EXPECT_EQ(n, 1u) << "a repetição não cria outro projeto";

  // Reusing a key with a different body gives 422 instead of a replay.
  auto outra = cli_->Post("/api/v1/projects", cabecalhos("k-1"), R"({"name":"outro"})", "application/json");
  ASSERT_TRUE(outra);
  EXPECT_EQ(outra->status, 422);
  EXPECT_EQ(membro(outra->body, "code"), "IDEMPOTENCIA_CONFLITANTE");
}

TEST_F(Sandbox, OperacaoDeImplantacaoAvancaAteConcluir) {
  auto pedido = chamar("POST", "/services/srv-blog-web/deployments", R"({"reason":"teste"})");
  ASSERT_TRUE(pedido);
  ASSERT_EQ(pedido->status, 202) << pedido->body;
  std::string op = membro(pedido->body, "id");
  EXPECT_EQ(membro(pedido->body, "status"), "pending");
  EXPECT_EQ(membro(pedido->body, "kind"), "deployment.create");

  std::vector<std::string> vistos;
  // In this fixture each read moves the operation one state. It is pending in the 202, running on
  // the first GET, and succeeded on the second, where it then stays.
  for (int i = 0; i < 3; ++i) vistos.push_back(membro(chamar("GET", "/operations/" + op)->body, "status"));
  EXPECT_EQ(vistos, (std::vector<std::string>{"running", "succeeded", "succeeded"}));

  std::smatch m;
  std::string corpo = pedido->body;
  // membro reads only top-level text members; the regex finds deployment_id wherever it sits in
  // the 202 body.
  ASSERT_TRUE(std::regex_search(corpo, m, std::regex("\"deployment_id\":\"([^\"]+)\"")));
  auto dep = chamar("GET", "/deployments/" + m[1].str());
  EXPECT_EQ(membro(dep->body, "status"), "live");
  std::string release = membro(dep->body, "release_id");
  EXPECT_FALSE(release.empty()) << dep->body;
  EXPECT_EQ(membro(chamar("GET", "/services/srv-blog-web")->body, "current_release_id"), release);

  // Cancelling a finished operation answers 409 and leaves it succeeded.
  auto cancelar = chamar("POST", "/operations/" + op + "/cancel");
  EXPECT_EQ(cancelar->status, 409);
  EXPECT_EQ(membro(cancelar->body, "code"), "OPERACAO_JA_CONCLUIDA");
}

TEST_F(Sandbox, RenovacaoIntermediadaAceitaSoORefreshTokenConfigurado) {
  // The renewal route lies outside /api/v1 and is called with no Authorization or organization
  // header.
  auto boa = cli_->Post("/auth/dispositivo/renovar", R"({"refresh_token":"refresh-de-teste","sessao":"ctx-1"})",
                        "application/json");
  ASSERT_TRUE(boa);
  EXPECT_EQ(boa->status, 200);
  EXPECT_EQ(membro(boa->body, "access_token"), kToken);
  EXPECT_EQ(membro(boa->body, "refresh_token"), kRefresh);
  EXPECT_TRUE(membro(boa->body, "sessao").starts_with("ctx-"));
  EXPECT_NE(boa->body.find("\"expires_in\":3600"), std::string::npos);

  // Any refresh token but kRefresh is refused in the OAuth style: 400 with error invalid_grant,
  // not a problem document.
  auto ruim = cli_->Post("/auth/dispositivo/renovar", R"({"refresh_token":"outro","sessao":"ctx-1"})",
                         "application/json");
  ASSERT_TRUE(ruim);
  EXPECT_EQ(ruim->status, 400);
  EXPECT_EQ(membro(ruim->body, "error"), "invalid_grant");
}

// Every row of the catalog reaches a handler of its own: none answers with a
// server failure, an unknown route, a refused method or "not implemented".
TEST_F(Sandbox, TodaOperacaoDoCatalogoResponde) {
  // Ids that the seed generates are taken from list responses: the first dep-, rel- and op- ids
  // with hex suffixes. Fixed names cover the rest.
  std::smatch m;
  std::string deps = chamar("GET", "/services/srv-loja-web/deployments")->body;
  ASSERT_TRUE(std::regex_search(deps, m, std::regex("\"id\":\"(dep-[0-9a-f]+)\"")));
  std::string dep = m[1];
  std::string rels = chamar("GET", "/services/srv-loja-web/releases")->body;
  ASSERT_TRUE(std::regex_search(rels, m, std::regex("\"id\":\"(rel-[0-9a-f]+)\"")));
  std::string rel = m[1];
  std::string pubs = chamar("GET", "/projects/prj-loja/publications")->body;
  ASSERT_TRUE(std::regex_search(pubs, m, std::regex("\"operation_id\":\"(op-[0-9a-f]+)\"")));
  std::string op = m[1];

  const std::map<std::string, std::string> valores = {
      {"projectId", "prj-loja"},         {"environmentId", "env-loja-production"},
      {"serviceId", "srv-loja-web"},     {"deploymentId", dep},
      {"releaseId", rel},                {"operationId", op},
      {"gatewayId", "gw-principal"},     {"domainId", "gwd-api"},
      {"routeId", "gwr-loja"},           {"keyId", "gwk-parceiro"},
      {"zoneId", "az-apps"},             {"organizationId", kOrg},
      {"userId", "usr-bruno"},           {"subject", "user:usr-carla"},
      {"key", "LOG_LEVEL"},              {"credentialId", "cred-ci"},
      {"authorizationId", "auth-nenhuma"}, {"provider", "github"},
      {"bindingId", "vinculo-1"},
  };
  // Required query parameters get a plausible value.
  const std::string consulta = "?label=minha-loja&from=2026-01-01T00:00:00Z&to=2026-02-01T00:00:00Z&domain=demo.com.br";

  // Writes that remove things go last, so the reads find the seed intact.
  std::vector<const kivo::APIOperation*> ordem;
  // Pointers into the catalog, so reordering leaves the catalog itself untouched.
  for (const auto& o : kivo::Operacoes()) ordem.push_back(&o);
  // stable_partition moves every DELETE to the end and keeps the catalog order inside both groups.
  std::stable_partition(ordem.begin(), ordem.end(), [](const kivo::APIOperation* o) { return o->Method != "DELETE"; });
  // The catalog must have exactly 130 operations; adding or removing one means updating this
  // count.
  ASSERT_EQ(ordem.size(), 130u);

  for (const auto* o : ordem) {
    std::string caminho(o->Path);
    // Each {name} placeholder is replaced at its first occurrence by its value. A placeholder with
    // no entry in valores stops the test, naming the parameter.
    for (const auto& p : o->PathParams) {
      auto it = valores.find(std::string(p));
      ASSERT_NE(it, valores.end()) << "sem valor para " << p;
      std::string marcador(1, '{');
      marcador.append(p).push_back('}');
      const size_t pos = caminho.find(marcador);
      ASSERT_NE(pos, std::string::npos) << o->ID;
      caminho = caminho.substr(0, pos) + it->second + caminho.substr(pos + marcador.size());
    }
    // The same query string goes to every operation that declares query parameters, whichever ones
    // it declares.
    if (!o->QueryParams.empty()) caminho += consulta;
    // Operations with a body get {}, which may fail validation. Only a status below 500 is
    // required, so a 400 still counts as reaching a handler.
    auto r = chamar(std::string(o->Method), caminho, o->HasBody ? "{}" : "");
    ASSERT_TRUE(r) << o->ID;
    std::string codigo = membro(r->body, "code");
    EXPECT_LT(r->status, 500) << o->ID << " " << r->body;
    EXPECT_NE(r->status, 405) << o->ID;
    EXPECT_NE(codigo, "ROTA_NAO_ENCONTRADA") << o->ID;
    EXPECT_FALSE(r->get_header_value("X-Request-Id").empty()) << o->ID;
    // Streaming operations must answer as an event stream carrying at least one event line.
    if (o->Streaming) {
      EXPECT_EQ(r->get_header_value("Content-Type"), "text/event-stream") << o->ID;
      EXPECT_NE(r->body.find("event: "), std::string::npos) << o->ID;
    }
  }
}

// ------------------------------------------- a new deployment played over time

using Relogio = std::chrono::steady_clock;

// One server-sent event, and when it arrived.
struct EventoLido {
  // Stays 0 when the block has no id line.
  int64_t id = 0;
  std::string tipo;
  std::string dados;
  Relogio::time_point chegada;
};

// A stream read to its end.
struct FluxoLido {
  // True when httplib returned a response, or when the header callback saw a status before the
  // connection dropped.
  bool respondeu = false;  // the request got an answer (a stream cut short counts)
  int status = 0;
  std::string tipoDeConteudo;
  // Set when Transfer-Encoding is chunked; tests use it to tell a live stream from a finished
  // deployment answered at once.
  bool emPedacos = false;  // sent chunked, over time, instead of whole
  std::vector<EventoLido> eventos;

  std::vector<int64_t> ids() const {
    std::vector<int64_t> r;
    for (const auto& e : eventos) r.push_back(e.id);
    return r;
  }
  std::vector<std::string> tipos() const {
    std::vector<std::string> r;
    for (const auto& e : eventos) r.push_back(e.tipo);
    return r;
  }
  // The "status" member of each event's data.
  std::vector<std::string> estados() const {
    std::vector<std::string> r;
    for (const auto& e : eventos) r.push_back(membro(e.dados, "status"));
    return r;
  }
};

// Parses one event block split on line feeds. Only id, event and data lines with exactly one space
// after the colon count, and a repeated field keeps its last line. For example, "id: 3\nevent:
// status\ndata: {}" gives id 3, tipo status and dados {}. A non-numeric id makes std::stoll throw.
EventoLido analisarEvento(std::string_view bloco) {
  EventoLido e;
  while (!bloco.empty()) {
    size_t fim = bloco.find('\n');
    std::string_view linha = bloco.substr(0, fim);
    if (linha.starts_with("id: ")) e.id = std::stoll(std::string(linha.substr(4)));
    if (linha.starts_with("event: ")) e.tipo = linha.substr(7);
    if (linha.starts_with("data: ")) e.dados = linha.substr(6);
    // The last line may lack a line feed; it then consumes the rest of the block.
    bloco.remove_prefix(fim == std::string_view::npos ? bloco.size() : fim + 1);
  }
  return e;
}

// Follows a stream of the sandbox at `porta` to its end, with its own
// connection; `aCada` sees each event as it arrives.
FluxoLido seguir(int porta, const std::string& caminho, const std::string& ultimoEvento = "",
                 const std::function<void(const EventoLido&)>& aCada = nullptr) {
  // A client of its own lets several streams run at once, even on other threads, without touching
  // the fixture's client.
  httplib::Client c("127.0.0.1", porta);
  c.set_read_timeout(10, 0);
  httplib::Headers h = {{"Authorization", std::string("Bearer ") + kToken}, {"X-Kivo-Organization", kOrg}};
  // Last-Event-ID is sent only when given, so an empty argument asks for the whole stream.
  if (!ultimoEvento.empty()) h.emplace("Last-Event-ID", ultimoEvento);
  FluxoLido f;
  std::string pendente;
  auto r = c.Get(
      "/api/v1" + caminho, h,
      [&](const httplib::Response& res) {
        // Runs once, before any body arrives, so status and headers are known even if the stream
        // is later cut.
        f.status = res.status;
        f.tipoDeConteudo = res.get_header_value("Content-Type");
        f.emPedacos = res.get_header_value("Transfer-Encoding") == "chunked";
        return true;
      },
      [&](const char* dados, size_t n) {
        pendente.append(dados, n);
        // Text before a blank line is a complete event; anything after it waits in pendente for
        // the next chunk. Say "id: 1\nevent: st" arrives and then "atus\ndata: {}\n\n": the first
        // chunk parses nothing, and the second yields one event and empties pendente.
        for (size_t fim = pendente.find("\n\n"); fim != std::string::npos; fim = pendente.find("\n\n")) {
          EventoLido e = analisarEvento(std::string_view(pendente).substr(0, fim));
          // The arrival time is taken when the block is complete, which is what the timing
          // assertions measure.
          e.chegada = Relogio::now();
          pendente.erase(0, fim + 2);
          f.eventos.push_back(std::move(e));
          // The callback runs on the reading thread while the stream is still open. That lets a
          // test act between events.
          if (aCada) aCada(f.eventos.back());
        }
        return true;
      });
  // An error result after headers still counts as answered, so a stream ended by SIGTERM is told
  // apart from no answer.
  f.respondeu = static_cast<bool>(r) || f.status != 0;
  return f;
}

// A sandbox whose new deployments go live in 600 ms: queued for 150,
// building for 300 (a log line every 37), deploying for 150.
class SandboxComImplantacaoRapida : public Sandbox {
 protected:
  // The constructor runs before gtest calls SetUp, which passes these extras to the new sandbox.
  SandboxComImplantacaoRapida() { extras_ = {"--passo-da-implantacao", "150"}; }

  // Starts a deployment of `servico`: its operation and its deployment.
  std::pair<std::string, std::string> implantar(const std::string& servico, const std::string& corpo = "{}") {
    auto r = chamar("POST", "/services/" + servico + "/deployments", corpo);
    // On failure it records a non-fatal failure and returns two empty ids. Callers stop on an
    // empty deployment id.
    if (!r || r->status != 202) {
      ADD_FAILURE() << "createDeployment: " << (r ? r->body : "sem resposta");
      return {};
    }
    std::smatch m;
    std::string b = r->body;
    if (!std::regex_search(b, m, std::regex("\"deployment_id\":\"([^\"]+)\""))) ADD_FAILURE() << b;
    // The operation id is the top-level id. The guard on m.size() keeps a failed regex search from
    // reading a missing group.
    return {membro(b, "id"), m.size() > 1 ? m[1].str() : std::string()};
  }
};

// One whose deployments stay queued for a minute.
class SandboxComImplantacaoLenta : public SandboxComImplantacaoRapida {
 protected:
  // 60000 is the largest step the sandbox accepts; 60001 is refused in the options test.
  SandboxComImplantacaoLenta() { extras_ = {"--passo-da-implantacao", "60000"}; }
};

TEST_F(SandboxComImplantacaoRapida, FluxoDeEventosMostraAsQuatroFasesETermina) {
  auto [op, dep] = implantar("srv-blog-web");
  ASSERT_FALSE(dep.empty());
  auto inicio = Relogio::now();
  FluxoLido f = seguir(porta_, "/deployments/" + dep + "/events/stream");
  ASSERT_TRUE(f.respondeu);
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.tipoDeConteudo, "text/event-stream");
  EXPECT_TRUE(f.emPedacos);
  EXPECT_EQ(f.estados(), (std::vector<std::string>{"queued", "building", "deploying", "live"}));
  EXPECT_EQ(f.ids(), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(f.tipos(), std::vector<std::string>(4, "status"));
  ASSERT_EQ(f.eventos.size(), 4u);
  // Queued arrives at the start and live about 600 ms later; requiring 300 ms proves the phases
  // are spread over time while leaving slack.
  EXPECT_GE(f.eventos.back().chegada - f.eventos.front().chegada, milliseconds(300)) << "as fases vêm com o tempo";
  // seguir returns only when the server closes the stream, so this bounds how long the stream
  // stays open after live.
  EXPECT_LT(Relogio::now() - inicio, milliseconds(5000)) << "o fluxo termina logo depois de live";

  // Everything else tells the same story.
  auto lido = chamar("GET", "/deployments/" + dep);
  EXPECT_EQ(membro(lido->body, "status"), "live");
  std::string release = membro(lido->body, "release_id");
  EXPECT_FALSE(release.empty()) << lido->body;
  auto servico = chamar("GET", "/services/srv-blog-web");
  EXPECT_EQ(membro(servico->body, "current_release_id"), release);
  EXPECT_EQ(membro(servico->body, "status"), "running");
  EXPECT_NE(chamar("GET", "/services/srv-blog-web/releases")->body.find("\"deployment_id\":\"" + dep + "\""),
            std::string::npos);
  EXPECT_EQ(membro(chamar("GET", "/operations/" + op)->body, "status"), "succeeded");
  std::string linha = chamar("GET", "/deployments/" + dep + "/timeline")->body;
  EXPECT_EQ(membro(linha, "status"), "live");
  // After live, the timeline holds no stage still pending or in_progress.
  EXPECT_EQ(linha.find("pending"), std::string::npos) << linha;
  EXPECT_EQ(linha.find("in_progress"), std::string::npos) << linha;
  std::string logs = chamar("GET", "/deployments/" + dep + "/build-logs")->body;
  // The build produced exactly eight log lines: sequence 8 is there and 9 is not.
  EXPECT_NE(logs.find("\"sequence\":8,"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("\"sequence\":9,"), std::string::npos) << logs;
}

TEST_F(SandboxComImplantacaoRapida, FluxoDoBuildEntregaAsLinhasAntesDoFim) {
  auto [op, dep] = implantar("srv-blog-web");
  ASSERT_FALSE(dep.empty());
  FluxoLido f = seguir(porta_, "/deployments/" + dep + "/build-logs/stream");
  ASSERT_TRUE(f.respondeu);
  EXPECT_TRUE(f.emPedacos);
  std::vector<std::string> esperados(8, "log");
  esperados.push_back("end");
  // Eight log events, then one end event whose data carries the deployment id and its final
  // status.
  ASSERT_EQ(f.tipos(), esperados);
  EXPECT_EQ(f.ids(), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(membro(f.eventos[0].dados, "message"), "clonando o repositório (branch main)");
  EXPECT_EQ(membro(f.eventos[0].dados, "stream"), "stdout");
  EXPECT_EQ(membro(f.eventos.back().dados, "deployment_id"), dep);
  EXPECT_EQ(membro(f.eventos.back().dados, "status"), "live");
  // The first line comes as the build starts, the end some 450 ms later.
  EXPECT_GE(f.eventos.back().chegada - f.eventos.front().chegada, milliseconds(250));
  // The eighth line arrives at least 100 ms after the first, so lines are sent while the build
  // runs, not in one burst at the end.
  EXPECT_GE(f.eventos[7].chegada - f.eventos.front().chegada, milliseconds(100)) << "as linhas saem aos poucos";
}

TEST_F(SandboxComImplantacaoRapida, UltimoEventoVistoRetomaOFluxo) {
  auto [op, dep] = implantar("srv-blog-web");
  ASSERT_FALSE(dep.empty());
  // While it plays: only what comes after the first status.
  FluxoLido andando = seguir(porta_, "/deployments/" + dep + "/events/stream", "1");
  EXPECT_TRUE(andando.emPedacos);
  EXPECT_EQ(andando.ids(), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ(andando.estados(), (std::vector<std::string>{"building", "deploying", "live"}));

  std::smatch m;
  std::string deps = chamar("GET", "/services/srv-loja-web/deployments")->body;
  ASSERT_TRUE(std::regex_search(deps, m, std::regex("\"id\":\"(dep-[0-9a-f]+)\"")));
  const std::string semeada = m[1];  // the seeded failure: six lines and an error, then its end

  struct Caso {
    std::string caminho;
    std::string ultimo;
    std::vector<int64_t> ids;
    std::vector<std::string> tipos;
  };
  // A numeric Last-Event-ID skips events up to and including it; the last id gives nothing. A
  // non-numeric one, such as abc, replays the whole stream.
  const Caso casos[] = {
      {"/deployments/" + dep + "/events/stream", "2", {3, 4}, {"status", "status"}},
      {"/deployments/" + dep + "/events/stream", "4", {}, {}},
      {"/deployments/" + dep + "/build-logs/stream", "7", {8, 9}, {"log", "end"}},
      {"/deployments/" + dep + "/build-logs/stream", "abc", {1, 2, 3, 4, 5, 6, 7, 8, 9},
       {"log", "log", "log", "log", "log", "log", "log", "log", "end"}},
      {"/deployments/" + semeada + "/build-logs/stream", "", {1, 2, 3, 4, 5, 6, 7, 8},
       {"log", "log", "log", "log", "log", "log", "log", "end"}},
      {"/deployments/" + semeada + "/build-logs/stream", "5", {6, 7, 8}, {"log", "log", "end"}},
      {"/deployments/" + semeada + "/events/stream", "", {1, 2, 3}, {"status", "status", "status"}},
      {"/deployments/" + semeada + "/events/stream", "1", {2, 3}, {"status", "status"}},
  };
  for (const auto& c : casos) {
    FluxoLido f = seguir(porta_, c.caminho, c.ultimo);
    ASSERT_TRUE(f.respondeu) << c.caminho << " " << c.ultimo;
    EXPECT_EQ(f.status, 200) << c.caminho;
    // A finished deployment answers its whole stream at once, not chunked.
    EXPECT_FALSE(f.emPedacos) << c.caminho << ": terminada, a implantação responde tudo de uma vez";
    EXPECT_EQ(f.ids(), c.ids) << c.caminho << " depois de " << c.ultimo;
    EXPECT_EQ(f.tipos(), c.tipos) << c.caminho << " depois de " << c.ultimo;
  }
  EXPECT_EQ(seguir(porta_, "/deployments/" + semeada + "/events/stream").estados(),
            (std::vector<std::string>{"queued", "building", "failed"}));
}

TEST_F(SandboxComImplantacaoRapida, RamoFalhaTerminaFalhandoNoBuild) {
  auto antes = membro(chamar("GET", "/services/srv-blog-web")->body, "current_release_id");
  // The branch named falha makes the build fail after its stderr lines.
  auto [op, dep] = implantar("srv-blog-web", R"({"source":{"branch":"falha"}})");
  ASSERT_FALSE(dep.empty());
  FluxoLido eventos = seguir(porta_, "/deployments/" + dep + "/events/stream");
  EXPECT_EQ(eventos.estados(), (std::vector<std::string>{"queued", "building", "failed"}));

  FluxoLido build = seguir(porta_, "/deployments/" + dep + "/build-logs/stream");
  ASSERT_GE(build.eventos.size(), 3u);
  EXPECT_EQ(membro(build.eventos[0].dados, "message"), "clonando o repositório (branch falha)");
  const auto n = build.eventos.size();
  // The last two log lines before the end event come from stderr.
  EXPECT_EQ(membro(build.eventos[n - 3].dados, "stream"), "stderr");
  EXPECT_EQ(membro(build.eventos[n - 2].dados, "stream"), "stderr");
  EXPECT_EQ(build.eventos.back().tipo, "end");
  EXPECT_EQ(membro(build.eventos.back().dados, "status"), "failed");

  auto operacao = chamar("GET", "/operations/" + op);
  EXPECT_EQ(membro(operacao->body, "status"), "failed");
  EXPECT_NE(operacao->body.find("\"code\":\"BUILD_FALHOU\""), std::string::npos) << operacao->body;
  std::string linha = chamar("GET", "/deployments/" + dep + "/timeline")->body;
  EXPECT_NE(linha.find(R"({"stage":"building","status":"failed")"), std::string::npos) << linha;
  // Compared with the release read before deploying, so a failed build must leave the service's
  // current release as it was.
  EXPECT_EQ(membro(chamar("GET", "/services/srv-blog-web")->body, "current_release_id"), antes)
      << "uma falha não troca a release";
}

TEST_F(SandboxComImplantacaoRapida, CancelarTerminaOFluxoCancelado) {
  auto [op, dep] = implantar("srv-blog-web");
  ASSERT_FALSE(dep.empty());
  std::atomic<bool> aberto{false};
  FluxoLido f;
  // The stream is followed on another thread so the main thread can cancel while it is open.
  // aberto turns true on the first event.
  std::thread leitor([&] {
    f = seguir(porta_, "/deployments/" + dep + "/events/stream", "", [&](const EventoLido&) { aberto = true; });
  });
  // Polls for at most 2 s, 200 rounds of 10 ms, before cancelling anyway.
  for (int i = 0; i < 200 && !aberto; ++i) std::this_thread::sleep_for(milliseconds(10));
  auto cancelada = chamar("POST", "/operations/" + op + "/cancel");
  // Joined after the cancel, because the stream ends only when the cancel reaches it.
  leitor.join();
  ASSERT_TRUE(aberto) << "o fluxo não mandou nada";
  ASSERT_TRUE(cancelada);
  EXPECT_EQ(cancelada->status, 200) << cancelada->body;
  EXPECT_EQ(membro(cancelada->body, "status"), "cancelled");
  ASSERT_FALSE(f.eventos.empty());
  const auto estados = f.estados();
  EXPECT_EQ(estados.back(), "cancelled");
  EXPECT_EQ(std::count(estados.begin(), estados.end(), "live"), 0) << "cancelada antes de ir ao ar";

  EXPECT_EQ(membro(chamar("GET", "/deployments/" + dep)->body, "status"), "cancelled");
  EXPECT_EQ(membro(chamar("GET", "/operations/" + op)->body, "status"), "cancelled");
  FluxoLido build = seguir(porta_, "/deployments/" + dep + "/build-logs/stream");
  ASSERT_FALSE(build.eventos.empty());
  EXPECT_EQ(membro(build.eventos.back().dados, "status"), "cancelled");
  // 700 ms is longer than the 600 ms this fixture needs to go live, so a deployment resumed by its
  // timer would show here.
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(membro(chamar("GET", "/deployments/" + dep)->body, "status"), "cancelled") << "o tempo não a retoma";
}

TEST_F(SandboxComImplantacaoLenta, SigtermComFluxoAbertoTerminaEmMenosDeUmSegundo) {
  auto [op, dep] = implantar("srv-blog-web");
  ASSERT_FALSE(dep.empty());
  FluxoLido f;
  // The build-log stream is read on a thread; with the slow step it sends nothing while the
  // deployment stays queued.
  std::thread leitor([&] { f = seguir(porta_, "/deployments/" + dep + "/build-logs/stream"); });
  auto g = seguir(porta_, "/deployments/" + dep + "/events/stream", "", [&](const EventoLido& e) {
    // Runs on the reading thread once the queued event arrives, while both streams are still open.
    if (e.id == 1) {
      // Both streams open: the build's has sent nothing yet, it waits.
      std::this_thread::sleep_for(milliseconds(200));
      auto inicio = Relogio::now();
      // The sandbox must exit with status 0 in under 1 s even with two streams open; its exit ends
      // both reads.
      proc_->sinalizar(SIGTERM);
      auto fim = proc_->esperar(milliseconds(5000));
      auto levou = Relogio::now() - inicio;
      ASSERT_TRUE(fim.has_value()) << "o sandbox não terminou com SIGTERM";
      EXPECT_TRUE(fim->saiu());
      EXPECT_EQ(fim->codigo, 0) << proc_->erros();
      EXPECT_LT(levou, milliseconds(1000));
    }
  });
  leitor.join();
  // Only the queued event ever arrived, and the build-log stream sent nothing before shutdown.
  EXPECT_EQ(g.estados(), (std::vector<std::string>{"queued"}));
  EXPECT_TRUE(f.eventos.empty());
}

TEST(SandboxOpcoes, PassoDaImplantacaoForaDaFaixaERecusado) {
  if (std::string(KIVO_SANDBOX_BIN).empty()) GTEST_SKIP() << "kivo-sandbox não foi construído";
  // Zero, one past the 60000 maximum, a negative, a non-number and an empty value; each must be
  // refused.
  for (const char* valor : {"0", "60001", "-5", "rápido", ""}) {
    auto e = teste::rodarAteOFim(KIVO_SANDBOX_BIN, {"--porta", "0", std::string("--passo-da-implantacao=") + valor},
                                 teste::ambienteMinimo());
    // Refused options exit with status 2, and stderr starts with the message naming the exact
    // value given.
    EXPECT_EQ(e.status(), 2) << valor;
    EXPECT_EQ(e.erros.rfind("kivo-sandbox: passo da implantação inválido: " + std::string(valor) + "\n", 0), 0u)
        << e.erros;
  }
}

}  // namespace
