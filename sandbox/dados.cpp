#include "dados.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace sandbox {

// ---------------------------------------------------------------- Valor

Valor Valor::objeto(std::initializer_list<std::pair<std::string, Valor>> membros) {
  Valor v;
  v.v_ = Membros(membros);
  return v;
}

Valor Valor::vetor(std::initializer_list<Valor> itens) { return vetor(Itens(itens)); }

Valor Valor::vetor(Itens itens) {
  Valor v;
  v.v_ = std::move(itens);
  return v;
}

Valor Valor::textos(const std::vector<std::string>& itens) {
  Itens v;
  for (const auto& t : itens) v.emplace_back(t);
  return vetor(std::move(v));
}

Valor Valor::de(const json::Valor& v) {
  switch (v.tipo()) {
    case json::Tipo::Nulo:
      return Valor();
    case json::Tipo::Booleano:
      return Valor(v.booleano());
    case json::Tipo::Numero: {
      std::string_view t = v.bruto();
      int64_t n = 0;
      auto [fim, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      if (ec == std::errc() && fim == t.data() + t.size()) return Valor(n);
      return Valor(std::strtod(std::string(t).c_str(), nullptr));
    }
    case json::Tipo::Texto:
      return Valor(v.texto());
    case json::Tipo::Vetor: {
      Itens itens;
      for (size_t i = 0; i < v.tamanho(); ++i) itens.push_back(de(v.elemento(i)));
      return vetor(std::move(itens));
    }
    case json::Tipo::Objeto: {
      Valor o = objeto();
      for (size_t i = 0; i < v.tamanho(); ++i) o.definir(v.chave(i), de(v.valor(i)));
      return o;
    }
  }
  return Valor();
}

bool Valor::booleano() const {
  const bool* b = std::get_if<bool>(&v_);
  return b != nullptr && *b;
}

int64_t Valor::inteiro() const {
  if (const int64_t* n = std::get_if<int64_t>(&v_)) return *n;
  if (const double* d = std::get_if<double>(&v_)) return static_cast<int64_t>(*d);
  return 0;
}

const std::string& Valor::texto() const {
  static const std::string vazio;
  const std::string* t = std::get_if<std::string>(&v_);
  return t != nullptr ? *t : vazio;
}

const Valor* Valor::membro(std::string_view chave) const {
  const Membros* m = std::get_if<Membros>(&v_);
  if (m == nullptr) return nullptr;
  for (const auto& [k, v] : *m) {
    if (k == chave) return &v;
  }
  return nullptr;
}

Valor* Valor::membro(std::string_view chave) {
  return const_cast<Valor*>(static_cast<const Valor*>(this)->membro(chave));
}

std::string Valor::textoDe(std::string_view chave) const {
  const Valor* v = membro(chave);
  return v != nullptr ? v->texto() : std::string();
}

Valor& Valor::definir(std::string_view chave, Valor v) {
  if (nulo()) v_ = Membros();
  Membros* m = std::get_if<Membros>(&v_);
  if (m == nullptr) {
    v_ = Membros();
    m = std::get_if<Membros>(&v_);
  }
  for (auto& [k, atual] : *m) {
    if (k == chave) {
      atual = std::move(v);
      return atual;
    }
  }
  m->emplace_back(std::string(chave), std::move(v));
  return m->back().second;
}

bool Valor::remover(std::string_view chave) {
  Membros* m = std::get_if<Membros>(&v_);
  if (m == nullptr) return false;
  for (auto it = m->begin(); it != m->end(); ++it) {
    if (it->first == chave) {
      m->erase(it);
      return true;
    }
  }
  return false;
}

const Valor::Membros& Valor::membros() const {
  static const Membros vazio;
  const Membros* m = std::get_if<Membros>(&v_);
  return m != nullptr ? *m : vazio;
}

const Valor::Itens& Valor::itens() const {
  static const Itens vazio;
  const Itens* i = std::get_if<Itens>(&v_);
  return i != nullptr ? *i : vazio;
}

Valor::Itens& Valor::itens() {
  if (std::get_if<Itens>(&v_) == nullptr) v_ = Itens();
  return std::get<Itens>(v_);
}

void Valor::anexar(Valor v) { itens().push_back(std::move(v)); }

void Valor::escrever(json::Escritor& e) const {
  switch (tipo()) {
    case Tipo::Nulo:
      e.nulo();
      break;
    case Tipo::Booleano:
      e.booleano(std::get<bool>(v_));
      break;
    case Tipo::Inteiro:
      e.inteiro(std::get<int64_t>(v_));
      break;
    case Tipo::Real:
      base::ignorar(e.bruto(json::numeroECMAScript(std::get<double>(v_))));
      break;
    case Tipo::Texto:
      e.texto(std::get<std::string>(v_));
      break;
    case Tipo::Vetor:
      e.abrirVetor();
      for (const auto& i : std::get<Itens>(v_)) i.escrever(e);
      e.fecharVetor();
      break;
    case Tipo::Objeto:
      e.abrirObjeto();
      for (const auto& [k, v] : std::get<Membros>(v_)) {
        e.chave(k);
        v.escrever(e);
      }
      e.fecharObjeto();
      break;
  }
}

std::string Valor::json() const {
  std::string s;
  json::Escritor e(s);
  escrever(e);
  return s;
}

// ---------------------------------------------------------------- Colecao

Valor* Colecao::achar(std::string_view id) {
  for (auto& r : itens) {
    if (r.textoDe("id") == id) return &r;
  }
  return nullptr;
}

Valor& Colecao::inserir(Valor registro) {
  itens.push_back(std::move(registro));
  return itens.back();
}

bool Colecao::remover(std::string_view id) {
  for (auto it = itens.begin(); it != itens.end(); ++it) {
    if (it->textoDe("id") == id) {
      itens.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<Valor*> Colecao::onde(std::string_view chave, std::string_view valor) {
  std::vector<Valor*> r;
  for (auto& i : itens) {
    if (i.textoDe(chave) == valor) r.push_back(&i);
  }
  return r;
}

// ---------------------------------------------------------------- Dados

std::string Dados::novoId(std::string_view prefixo) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06llx", static_cast<unsigned long long>(++sequencia_ * 0x9e3 + 0x1a2b));
  return std::string(prefixo) + "-" + buf;
}

std::string Dados::instante(int64_t segundosAtras) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) -
                  static_cast<std::time_t>(segundosAtras);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

namespace {

constexpr int64_t kHora = 3600;
constexpr int64_t kDia = 24 * kHora;

std::string ou(std::string t, std::string_view padrao) {
  return t.empty() ? std::string(padrao) : t;
}

Valor copiaOu(const Valor& corpo, std::string_view chave, Valor padrao) {
  const Valor* v = corpo.membro(chave);
  return v != nullptr && !v->nulo() ? *v : padrao;
}

}  // namespace

Dados::Dados(std::string organizacao) : org_(std::move(organizacao)) { semear(); }

Valor& Dados::criarProjeto(const Valor& corpo) {
  std::string id = ou(corpo.textoDe("id"), novoId("prj"));
  std::string nome = corpo.textoDe("name");
  std::string criado = ou(corpo.textoDe("created_at"), instante());
  Valor& p = projetos.inserir(Valor::objeto({
      {"id", id},
      {"name", nome},
      {"display_name", ou(corpo.textoDe("display_name"), nome)},
      {"description", corpo.textoDe("description")},
      {"organization_id", org_},
      {"region", ou(corpo.textoDe("region"), "br-sp1")},
      {"status", "active"},
      {"application_zone_id", ou(corpo.textoDe("application_zone_id"), "az-apps")},
      {"hostname_label", ou(corpo.textoDe("hostname_label"), nome)},
      {"created_at", criado},
      {"updated_at", criado},
  }));
  const Valor* padrao = corpo.membro("create_default_environments");
  bool ambientesPadrao = padrao == nullptr || padrao->tipo() != Valor::Tipo::Booleano || padrao->booleano();
  Valor copia = p;
  if (ambientesPadrao) {
    criarAmbiente(copia, "production", "production", copia.textoDe("region"));
    criarAmbiente(copia, "staging", "staging", copia.textoDe("region"));
  }
  membrosDoProjeto[id] = Valor::Itens{Valor::objeto({{"subject", "user:usr-ana"},
                                                     {"name", "Ana Souza"},
                                                     {"role", "admin"},
                                                     {"granted_at", criado}})};
  dominioCanonico[id] = Valor::objeto({{"label", copia.textoDe("hostname_label")},
                                       {"zone_id", "az-apps"},
                                       {"hostname", copia.textoDe("hostname_label") + ".apps.demo.kivo.app"}});
  return *projetos.achar(id);
}

Valor& Dados::criarAmbiente(const Valor& projeto, std::string_view nome, std::string_view tipo,
                            std::string_view regiao) {
  std::string pid = projeto.textoDe("id");
  std::string id = "env-" + pid.substr(pid.find('-') + 1) + "-" + std::string(nome);
  if (ambientes.achar(id) != nullptr) id = novoId("env");
  std::string rotulo = projeto.textoDe("hostname_label");
  std::string host = (tipo == "production" ? rotulo : rotulo + "-" + std::string(nome)) + ".apps.demo.kivo.app";
  return ambientes.inserir(Valor::objeto({
      {"id", id},
      {"project_id", pid},
      {"organization_id", org_},
      {"name", nome},
      {"kind", tipo},
      {"region", regiao},
      {"status", "active"},
      {"hostname", host},
      {"url", "https://" + host},
      {"created_at", projeto.textoDe("created_at")},
  }));
}

Valor& Dados::criarServico(const Valor& corpo, const Valor& ambiente) {
  std::string id = ou(corpo.textoDe("id"), novoId("srv"));
  std::string tipo = ou(corpo.textoDe("type"), "web");
  std::string criado = ou(corpo.textoDe("created_at"), instante());
  Valor escala = Valor::objeto({{"mode", "autoscale"},
                                {"min_instances", 1},
                                {"max_instances", 3},
                                {"size", "small"},
                                {"cpu_target_percent", 70},
                                {"memory_target_percent", 80}});
  if (const Valor* e = corpo.membro("scale")) {
    for (const auto& [k, v] : e->membros()) escala.definir(k, v);
  }
  return servicos.inserir(Valor::objeto({
      {"id", id},
      {"name", corpo.textoDe("name")},
      {"type", tipo},
      {"project_id", ambiente.textoDe("project_id")},
      {"environment_id", ambiente.textoDe("id")},
      {"organization_id", org_},
      {"status", "created"},
      {"port", copiaOu(corpo, "port", tipo == "web" ? Valor(8080) : Valor())},
      {"command", copiaOu(corpo, "command", Valor())},
      {"schedule", copiaOu(corpo, "schedule", Valor())},
      {"env", copiaOu(corpo, "env", Valor::objeto())},
      {"secret_refs", copiaOu(corpo, "secret_refs", Valor::vetor())},
      {"source", copiaOu(corpo, "source", Valor::objeto({{"type", "git"}, {"branch", "main"}, {"subdirectory", nullptr}}))},
      {"source_path", ou(corpo.textoDe("source_path"), ".")},
      {"scale", escala},
      {"resources", Valor::objeto({{"cpu_request_millicores", 250},
                                   {"cpu_limit_millicores", 500},
                                   {"memory_request_mib", 256},
                                   {"memory_limit_mib", 512}})},
      {"url", tipo == "web" ? Valor(ambiente.textoDe("url")) : Valor()},
      {"current_release_id", nullptr},
      {"created_at", criado},
      {"updated_at", criado},
  }));
}

Valor& Dados::criarImplantacao(Valor& servico, std::string_view estado, std::string_view motivo,
                               int64_t segundosAtras) {
  std::string id = novoId("dep");
  std::string nome = servico.textoDe("name");
  static const char* const kMensagens[] = {"corrige cálculo do frete", "atualiza dependências",
                                           "adiciona cache de catálogo", "melhora logs de pagamento"};
  std::string sha = novoId("c") + "9f1e2d";
  bool terminou = estado == "succeeded" || estado == "failed";
  Valor& d = implantacoes.inserir(Valor::objeto({
      {"id", id},
      {"service_id", servico.textoDe("id")},
      {"service_name", nome},
      {"project_id", servico.textoDe("project_id")},
      {"environment_id", servico.textoDe("environment_id")},
      {"status", estado},
      {"reason", ou(std::string(motivo), "push na branch main")},
      {"release_id", nullptr},
      {"commit", Valor::objeto({{"sha", sha.substr(2)},
                                {"message", kMensagens[sequencia_ % 4]},
                                {"author", "ana@demo.kivo.app"}})},
      {"created_at", instante(segundosAtras)},
      {"finished_at", terminou ? Valor(instante(segundosAtras - 95)) : Valor()},
      {"duration_seconds", terminou ? Valor(95) : Valor()},
  }));
  Valor::Itens build;
  const char* const linhas[] = {
      "clonando o repositório (branch main)",
      "detectado Node.js 20 (package.json)",
      "npm ci: 412 pacotes instalados",
      "npm run build: compilado em 21,4 s",
      "imagem registry.kivo.app/demo/" ,
      "publicando a imagem",
  };
  int64_t seq = 0;
  for (const char* l : linhas) {
    std::string msg = l;
    if (msg.ends_with("/")) msg += nome + ":" + sha.substr(2, 7);
    build.push_back(Valor::objeto({{"sequence", ++seq},
                                   {"timestamp", instante(segundosAtras - seq * 10)},
                                   {"stream", "stdout"},
                                   {"message", msg}}));
  }
  if (estado == "failed") {
    build.push_back(Valor::objeto({{"sequence", ++seq},
                                   {"timestamp", instante(segundosAtras - seq * 10)},
                                   {"stream", "stderr"},
                                   {"message", "erro: o processo de saúde não respondeu em /healthz (porta 8080)"}}));
  } else if (estado == "succeeded") {
    build.push_back(Valor::objeto({{"sequence", ++seq},
                                   {"timestamp", instante(segundosAtras - seq * 10)},
                                   {"stream", "stdout"},
                                   {"message", "implantação saudável: 2 de 2 instâncias prontas"}}));
  }
  logsDeBuild[id] = std::move(build);
  Valor::Itens exec;
  if (estado == "succeeded") {
    const char* const niveis[] = {"info", "info", "warning", "info", "error", "info"};
    const char* const msgs[] = {"servidor ouvindo na porta 8080",
                                "GET /healthz 200 2ms",
                                "consulta lenta ao catálogo: 812ms",
                                "POST /api/pedidos 201 48ms",
                                "falha ao falar com o gateway de pagamento: tempo esgotado",
                                "GET /api/produtos 200 12ms"};
    for (int i = 0; i < 6; ++i) {
      exec.push_back(Valor::objeto({{"timestamp", instante(segundosAtras - 120 - i * 30)},
                                    {"level", niveis[i]},
                                    {"service_id", servico.textoDe("id")},
                                    {"instance", servico.textoDe("name") + "-7d9f" + std::to_string(i % 2)},
                                    {"message", msgs[i]}}));
    }
  }
  logsDeExecucao[id] = std::move(exec);
  if (estado == "succeeded") {
    criarRelease(servico, d, segundosAtras - 95);
    servico.definir("status", "running");
  } else if (estado == "failed" && servico.textoDe("status") == "created") {
    servico.definir("status", "failed");
  }
  return *implantacoes.achar(id);
}

Valor& Dados::criarRelease(Valor& servico, const Valor& implantacao, int64_t segundosAtras) {
  std::string sid = servico.textoDe("id");
  int64_t versao = 1;
  for (auto* r : releases.onde("service_id", sid)) {
    versao = std::max(versao, r->membro("version")->inteiro() + 1);
    if (r->textoDe("status") == "active") r->definir("status", "superseded");
  }
  std::string id = novoId("rel");
  const Valor* commit = implantacao.membro("commit");
  std::string sha = commit != nullptr ? commit->textoDe("sha") : std::string("0000000");
  releases.inserir(Valor::objeto({
      {"id", id},
      {"service_id", sid},
      {"project_id", servico.textoDe("project_id")},
      {"version", versao},
      {"status", "active"},
      {"deployment_id", implantacao.textoDe("id")},
      {"image", "registry.kivo.app/demo/" + servico.textoDe("name") + ":" + sha.substr(0, 7)},
      {"created_at", instante(segundosAtras)},
  }));
  servico.definir("current_release_id", id);
  if (Valor* d = implantacoes.achar(implantacao.textoDe("id"))) d->definir("release_id", id);
  return *releases.achar(id);
}

void Dados::registrarAtividade(std::string_view tipo, std::string_view projeto, std::string_view mensagem) {
  atividades.inserir(Valor::objeto({{"id", novoId("act")},
                                    {"kind", tipo},
                                    {"project_id", projeto},
                                    {"actor", "ana@demo.kivo.app"},
                                    {"message", mensagem},
                                    {"at", instante()}}));
}

// ------------------------------------------------------------ operations

Valor& Dados::iniciarOperacao(std::string_view tipo, std::string_view alvoTipo, std::string_view alvoId,
                              Valor detalhes) {
  std::string id = novoId("op");
  std::string agora = instante();
  Valor& op = operacoes.inserir(Valor::objeto({
      {"id", id},
      {"kind", tipo},
      {"status", "pending"},
      {"progress", 0},
      {"target", Valor::objeto({{"type", alvoTipo}, {"id", alvoId}})},
      {"details", std::move(detalhes)},
      {"error", nullptr},
      {"created_at", agora},
      {"updated_at", agora},
      {"started_at", nullptr},
      {"finished_at", nullptr},
  }));
  eventoDaOperacao(op, "operação recebida e na fila");
  return op;
}

void Dados::eventoDaOperacao(Valor& operacao, std::string_view mensagem) {
  auto& lista = eventos[operacao.textoDe("id")];
  lista.push_back(Valor::objeto({{"sequence", static_cast<int64_t>(lista.size()) + 1},
                                 {"status", operacao.textoDe("status")},
                                 {"message", mensagem},
                                 {"at", instante()}}));
}

void Dados::avancar(Valor& op) {
  std::string estado = op.textoDe("status");
  std::string agora = instante();
  if (estado == "pending") {
    op.definir("status", "running");
    op.definir("progress", 50);
    op.definir("started_at", agora);
    op.definir("updated_at", agora);
    eventoDaOperacao(op, "em andamento");
  } else if (estado == "running") {
    op.definir("status", "succeeded");
    op.definir("progress", 100);
    op.definir("finished_at", agora);
    op.definir("updated_at", agora);
    concluir(op);
    eventoDaOperacao(op, "concluída com sucesso");
  }
}

void Dados::concluir(Valor& op) {
  std::string tipo = op.textoDe("kind");
  const Valor* alvo = op.membro("target");
  Valor* servico = servicos.achar(alvo != nullptr ? alvo->textoDe("id") : std::string());
  const Valor* det = op.membro("details");
  if (servico == nullptr || det == nullptr) return;
  if (tipo == "service.scale") {
    Valor* escala = servico->membro("scale");
    if (const Valor* pedida = det->membro("scale"); escala != nullptr && pedida != nullptr) {
      for (const auto& [k, v] : pedida->membros()) escala->definir(k, v);
    }
    servico->definir("updated_at", instante());
  } else if (tipo == "service.rollback") {
    std::string alvoRel = det->textoDe("release_id");
    for (auto* r : releases.onde("service_id", servico->textoDe("id"))) {
      r->definir("status", r->textoDe("id") == alvoRel ? "active" : "superseded");
    }
    servico->definir("current_release_id", alvoRel);
    servico->definir("updated_at", instante());
  }
}

void Dados::cancelar(Valor& op) {
  std::string agora = instante();
  op.definir("status", "cancelled");
  op.definir("finished_at", agora);
  op.definir("updated_at", agora);
  const Valor* det = op.membro("details");
  if (Valor* d = implantacoes.achar(det != nullptr ? det->textoDe("deployment_id") : std::string())) {
    d->definir("status", "cancelled");
    d->definir("finished_at", agora);
  }
  eventoDaOperacao(op, "cancelada a pedido");
}

// ----------------------------------------------------------------- seed

void Dados::semear() {
  organizacoes.inserir(Valor::objeto({{"id", org_},
                                      {"slug", org_},
                                      {"name", "Demo Comércio Ltda."},
                                      {"region", "br-sp1"},
                                      {"plan", "team"},
                                      {"role", "owner"},
                                      {"created_at", instante(400 * kDia)}}));

  zonas.inserir(Valor::objeto({
      {"id", "az-apps"},
      {"organization_id", org_},
      {"label", "apps"},
      {"domain", "demo.kivo.app"},
      {"fqdn", "apps.demo.kivo.app"},
      {"status", "active"},
      {"provider_hint", "cloudflare"},
      {"removal_requested_at", nullptr},
      {"verification", Valor::objeto({{"type", "NS"},
                                      {"name", "apps.demo.kivo.app"},
                                      {"values", Valor::vetor({"ns1.kivo.app", "ns2.kivo.app"})},
                                      {"verified", true}})},
      {"created_at", instante(300 * kDia)},
  }));

  struct SementeDeProjeto {
    const char* id;
    const char* nome;
    const char* exibicao;
    const char* descricao;
    int64_t idade;
  };
  const SementeDeProjeto projetosIniciais[] = {
      {"prj-loja", "loja", "Loja Virtual", "Vitrine e checkout da loja on-line", 200 * kDia},
      {"prj-pagamentos", "pagamentos", "API de Pagamentos", "Serviço interno de cobrança e conciliação", 120 * kDia},
      {"prj-blog", "blog", "Blog", "Blog institucional", 30 * kDia},
  };
  for (const auto& s : projetosIniciais) {
    criarProjeto(Valor::objeto({{"id", s.id},
                                {"name", s.nome},
                                {"display_name", s.exibicao},
                                {"description", s.descricao},
                                {"created_at", instante(s.idade)}}));
  }

  struct SementeDeServico {
    const char* id;
    const char* nome;
    const char* tipo;
    const char* ambiente;
  };
  const SementeDeServico servicosIniciais[] = {
      {"srv-loja-web", "web", "web", "env-loja-production"},
      {"srv-loja-worker", "worker", "worker", "env-loja-production"},
      {"srv-loja-web-stg", "web", "web", "env-loja-staging"},
      {"srv-pagamentos-api", "api", "web", "env-pagamentos-production"},
      {"srv-blog-web", "web", "web", "env-blog-production"},
  };
  for (const auto& s : servicosIniciais) {
    Valor amb = *ambientes.achar(s.ambiente);
    Valor corpo = Valor::objeto({{"id", s.id},
                                 {"name", s.nome},
                                 {"type", s.tipo},
                                 {"created_at", instante(100 * kDia)}});
    if (std::string_view(s.tipo) == "worker") corpo.definir("command", "node dist/fila.js");
    criarServico(corpo, amb);
  }
  // Deployment histories: two good ones and, for the store's web service, a
  // recent failure after them.
  for (const auto& s : servicosIniciais) {
    Valor& srv = *servicos.achar(s.id);
    criarImplantacao(srv, "succeeded", "push na branch main", 3 * kDia);
    criarImplantacao(srv, "succeeded", "push na branch main", 1 * kDia);
  }
  criarImplantacao(*servicos.achar("srv-loja-web"), "failed", "push na branch main", 2 * kHora);

  variaveis["organization/" + org_] = {
      Valor::objeto({{"key", "TZ"}, {"value", "America/Sao_Paulo"}, {"updated_at", instante(90 * kDia)}}),
  };
  variaveis["project/prj-loja"] = {
      Valor::objeto({{"key", "LOG_LEVEL"}, {"value", "info"}, {"updated_at", instante(20 * kDia)}}),
      Valor::objeto({{"key", "FEATURE_CUPONS"}, {"value", "true"}, {"updated_at", instante(5 * kDia)}}),
  };
  variaveis["environment/env-loja-production"] = {
      Valor::objeto({{"key", "NODE_ENV"}, {"value", "production"}, {"updated_at", instante(60 * kDia)}}),
      Valor::objeto({{"key", "PUBLIC_URL"}, {"value", "https://loja.apps.demo.kivo.app"}, {"updated_at", instante(60 * kDia)}}),
  };
  variaveis["environment/env-loja-staging"] = {
      Valor::objeto({{"key", "NODE_ENV"}, {"value", "staging"}, {"updated_at", instante(60 * kDia)}}),
  };
  auto segredo = [&](const std::string& escopo, const std::string& chave, const std::string& valor, int64_t idade) {
    segredos[escopo][chave] = Segredo{valor, 2, instante(idade), instante(idade / 2)};
  };
  segredo("organization/" + org_, "SENTRY_DSN", "https://abc123@sentry.exemplo/42", 80 * kDia);
  segredo("project/prj-loja", "STRIPE_SECRET_KEY", "sk_live_51Hc0nf1d3nc1al", 40 * kDia);
  segredo("environment/env-loja-production", "DATABASE_URL", "postgres://loja:s3nh4@db.interno:5432/loja", 60 * kDia);
  segredo("environment/env-pagamentos-production", "PSP_TOKEN", "tok_pagamentos_secreto", 30 * kDia);

  // Gateway with a verified domain, two routes and an API key.
  gateways.inserir(Valor::objeto({{"id", "gw-principal"},
                                  {"organization_id", org_},
                                  {"name", "principal"},
                                  {"class", "shared"},
                                  {"status", "active"},
                                  {"endpoint", "gw-principal.edge.kivo.app"},
                                  {"created_at", instante(150 * kDia)}}));
  dominios.inserir(Valor::objeto({{"id", "gwd-api"},
                                  {"gateway_id", "gw-principal"},
                                  {"hostname", "api.demo.com.br"},
                                  {"dns_mode", "customer_managed"},
                                  {"status", "verified"},
                                  {"verification", Valor::objeto({{"type", "CNAME"},
                                                                  {"name", "api.demo.com.br"},
                                                                  {"value", "gw-principal.edge.kivo.app"}})},
                                  {"created_at", instante(150 * kDia)}}));
  auto rota = [&](const char* id, const char* caminho, const char* servico) {
    rotas.inserir(Valor::objeto({{"id", id},
                                 {"gateway_id", "gw-principal"},
                                 {"domain_id", "gwd-api"},
                                 {"service_id", servico},
                                 {"path", caminho},
                                 {"path_type", "prefix"},
                                 {"rewrite_policy", "preserve"},
                                 {"created_at", instante(140 * kDia)}}));
    politicas[id] = Valor::objeto({{"auth_mode", "api_key"},
                                   {"allowed_methods", Valor::vetor({"GET", "POST"})},
                                   {"cors_allowed_origins", Valor::vetor({"https://loja.demo.com.br"})},
                                   {"jwt_audiences", Valor::vetor()},
                                   {"jwt_issuer", ""},
                                   {"jwt_jwks_uri", ""},
                                   {"rate_limit_requests", 600},
                                   {"rate_limit_scope", "api_key"},
                                   {"rate_limit_window_seconds", "60"},
                                   {"request_timeout_seconds", 30}});
  };
  rota("gwr-pagamentos", "/pagamentos", "srv-pagamentos-api");
  rota("gwr-loja", "/loja", "srv-loja-web");
  chaves.inserir(Valor::objeto({{"id", "gwk-parceiro"},
                                {"gateway_id", "gw-principal"},
                                {"name", "parceiro-logistica"},
                                {"prefix", "kvk_3f9a"},
                                {"status", "active"},
                                {"created_at", instante(50 * kDia)},
                                {"expires_at", instante(-315 * kDia)}}));

  struct SementeDeUsuario {
    const char* id;
    const char* usuario;
    const char* nome;
    const char* sobrenome;
    const char* papel;
  };
  const SementeDeUsuario usuariosIniciais[] = {
      {"usr-ana", "ana", "Ana", "Souza", "admin"},
      {"usr-bruno", "bruno", "Bruno", "Lima", "operator"},
      {"usr-carla", "carla", "Carla", "Mendes", "member"},
  };
  for (const auto& u : usuariosIniciais) {
    std::string email = std::string(u.usuario) + "@demo.kivo.app";
    bool membro = std::string_view(u.papel) == "member";
    usuarios.inserir(Valor::objeto({
        {"id", u.id},
        {"username", u.usuario},
        {"email", email},
        {"first_name", u.nome},
        {"last_name", u.sobrenome},
        {"name", std::string(u.nome) + " " + u.sobrenome},
        {"enabled", true},
        {"email_verified", !membro},
        {"password_setup_pending", membro},
        {"created_at", instante(200 * kDia)},
        {"access", Valor::objeto({{"user_id", u.id},
                                  {"state", "active"},
                                  {"role", u.papel},
                                  {"project_ids", membro ? Valor::vetor({"prj-blog"}) : Valor::vetor()},
                                  {"granted_at", instante(200 * kDia)},
                                  {"granted_by", "usr-ana"},
                                  {"notification", nullptr}})},
    }));
  }
  membrosDoProjeto["prj-loja"].push_back(Valor::objeto(
      {{"subject", "user:usr-bruno"}, {"name", "Bruno Lima"}, {"role", "operator"}, {"granted_at", instante(100 * kDia)}}));
  membrosDoProjeto["prj-blog"].push_back(Valor::objeto(
      {{"subject", "user:usr-carla"}, {"name", "Carla Mendes"}, {"role", "member"}, {"granted_at", instante(20 * kDia)}}));

  alertas.inserir(Valor::objeto({{"id", "alr-5xx-loja"},
                                 {"project_id", "prj-loja"},
                                 {"service_id", "srv-loja-web"},
                                 {"severity", "critical"},
                                 {"status", "open"},
                                 {"title", "Taxa de erros 5xx acima de 5%"},
                                 {"message", "6,2% das requisições da loja falharam nos últimos 15 minutos"},
                                 {"created_at", instante(90 * 60)}}));
  alertas.inserir(Valor::objeto({{"id", "alr-mem-pag"},
                                 {"project_id", "prj-pagamentos"},
                                 {"service_id", "srv-pagamentos-api"},
                                 {"severity", "warning"},
                                 {"status", "resolved"},
                                 {"title", "Uso de memória acima de 85%"},
                                 {"message", "A API de pagamentos chegou a 91% da memória reservada"},
                                 {"created_at", instante(2 * kDia)}}));

  credenciais.inserir(Valor::objeto({{"id", "cred-ci"},
                                     {"organization_id", org_},
                                     {"name", "pipeline-ci"},
                                     {"description", "Implantações a partir do CI"},
                                     {"scope_mode", "selected_projects"},
                                     {"projects", Valor::vetor({"prj-loja"})},
                                     {"allowed_operations", Valor::vetor({"createDeployment", "getOperation"})},
                                     {"prefix", "kvc_81d2"},
                                     {"created_at", instante(70 * kDia)},
                                     {"expires_at", instante(-295 * kDia)},
                                     {"last_used_at", instante(3 * kHora)}}));

  fontes["prj-loja"] = Valor::objeto({{"kind", "git"},
                                      {"provider", "github"},
                                      {"account", "demo-comercio"},
                                      {"repository", "demo-comercio/loja"},
                                      {"ref", "main"},
                                      {"connected", true},
                                      {"connected_at", instante(200 * kDia)}});
  fontes["prj-pagamentos"] = Valor::objeto({{"kind", "git"},
                                            {"provider", "gitlab"},
                                            {"account", "demo-comercio"},
                                            {"repository", "demo-comercio/pagamentos"},
                                            {"ref", "main"},
                                            {"connected", true},
                                            {"connected_at", instante(120 * kDia)}});

  struct SementeDeAchado {
    const char* id;
    const char* severidade;
    const char* pacote;
    const char* titulo;
  };
  const SementeDeAchado achadosIniciais[] = {
      {"fnd-1", "high", "express@4.17.1", "Redirecionamento aberto em express < 4.19.2"},
      {"fnd-2", "medium", "semver@7.5.1", "Negação de serviço por expressão regular em semver"},
      {"fnd-3", "low", "debug@2.6.8", "Uso ineficiente de expressão regular em debug"},
      {"fnd-4", "critical", "jsonwebtoken@8.5.1", "Verificação de assinatura contornável em jsonwebtoken < 9"},
  };
  for (const auto& a : achadosIniciais) {
    achados.inserir(Valor::objeto({{"id", a.id},
                                   {"service_id", "srv-loja-web"},
                                   {"severity", a.severidade},
                                   {"package", a.pacote},
                                   {"title", a.titulo},
                                   {"status", "open"},
                                   {"detected_at", instante(4 * kDia)}}));
  }

  previews.inserir(Valor::objeto({{"id", "pvw-cupons"},
                                  {"project_id", "prj-loja"},
                                  {"branch", "feature/cupons"},
                                  {"pull_request", 142},
                                  {"status", "ready"},
                                  {"url", "https://loja-pr-142.apps.demo.kivo.app"},
                                  {"created_at", instante(6 * kHora)}}));

  // A publication attempt that failed and still waits to be dismissed.
  Valor& op = iniciarOperacao("deployment.create", "service", "srv-loja-web",
                              Valor::objeto({{"deployment_id", implantacoes.itens.back().textoDe("id")}}));
  op.definir("status", "failed");
  op.definir("progress", 100);
  op.definir("error", Valor::objeto({{"code", "VERIFICACAO_DE_SAUDE_FALHOU"},
                                     {"message", "o processo de saúde não respondeu em /healthz"}}));
  op.definir("finished_at", instante(2 * kHora - 95));
  eventoDaOperacao(op, "falhou: verificação de saúde");
  publicacoes.inserir(Valor::objeto({{"id", op.textoDe("id")},
                                     {"operation_id", op.textoDe("id")},
                                     {"project_id", "prj-loja"},
                                     {"service_id", "srv-loja-web"},
                                     {"status", "failed"},
                                     {"dismissed", false},
                                     {"message", "o processo de saúde não respondeu em /healthz"},
                                     {"created_at", instante(2 * kHora)}}));

  registrarAtividade("deployment.failed", "prj-loja", "A implantação do serviço web da loja falhou");
  registrarAtividade("variable.updated", "prj-loja", "FEATURE_CUPONS alterada para true");
  registrarAtividade("member.granted", "prj-blog", "Carla Mendes recebeu acesso ao projeto blog");
}

}  // namespace sandbox
