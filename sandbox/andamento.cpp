#include "andamento.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace sandbox {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The branch whose build fails, for trying what a client does with a failure.
constexpr std::string_view kRamoQueFalha = "falha";

// One thing that happens to a deployment in play: a status change, or a
// build log line ("{ramo}" and "{imagem}" in its text are filled in).
struct Momento {
  int quartos;           // when, in quarters of a step after the start
  const char* estado;    // the new status, or nullptr for a log line
  const char* fluxo;     // "stdout" or "stderr"
  const char* mensagem;
};

// Queued for a step, building for two, deploying for one: live after four.
constexpr Momento kBuildBom[] = {
    {4, "building", nullptr, nullptr},
    {4, nullptr, "stdout", "clonando o repositório (branch {ramo})"},
    {5, nullptr, "stdout", "detectado Node.js 20 (package.json)"},
    {6, nullptr, "stdout", "npm ci: 412 pacotes instalados em 9,8 s"},
    {7, nullptr, "stdout", "npm run build"},
    {8, nullptr, "stdout", "compilado em 21,4 s: 38 módulos, 1,2 MB"},
    {9, nullptr, "stdout", "gerando a imagem {imagem}"},
    {10, nullptr, "stdout", "enviando camadas: 5 de 5"},
    {11, nullptr, "stdout", "imagem publicada"},
    {12, "deploying", nullptr, nullptr},
    {16, "live", nullptr, nullptr},
};

constexpr Momento kBuildQueFalha[] = {
    {4, "building", nullptr, nullptr},
    {4, nullptr, "stdout", "clonando o repositório (branch {ramo})"},
    {5, nullptr, "stdout", "detectado Node.js 20 (package.json)"},
    {6, nullptr, "stdout", "npm ci: 412 pacotes instalados em 9,8 s"},
    {7, nullptr, "stdout", "npm run build"},
    {8, nullptr, "stderr", "src/frete.ts(42,17): erro TS2304: não encontrei o nome 'precoFinal'"},
    {9, nullptr, "stderr", "npm run build terminou com o código 2"},
    {10, "failed", nullptr, nullptr},
};

std::span<const Momento> roteiro(const Andamento& a) {
  if (a.ramo == kRamoQueFalha) return kBuildQueFalha;
  return kBuildBom;
}

int64_t quandoMs(const Dados& d, const Momento& m) { return m.quartos * d.passoDaImplantacaoMs / 4; }

int64_t decorridoMs(const Andamento& a) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - a.inicio).count();
}

void trocar(std::string& texto, std::string_view marca, const std::string& valor) {
  if (size_t p = texto.find(marca); p != std::string::npos) texto.replace(p, marca.size(), valor);
}

std::string preencher(std::string_view modelo, const Andamento& a, const Valor& dep) {
  std::string texto(modelo);
  const Valor* commit = dep.membro("commit");
  std::string sha = commit != nullptr ? commit->textoDe("sha").substr(0, 7) : std::string("0000000");
  trocar(texto, "{ramo}", a.ramo);
  trocar(texto, "{imagem}", "registry.kivo.app/demo/" + dep.textoDe("service_name") + ":" + sha);
  return texto;
}

void registrarEstado(Andamento& a, const std::string& did, const std::string& estado) {
  a.estados.push_back(Valor::objeto({{"deployment_id", did}, {"status", estado}, {"at", Dados::instante()}}));
  a.terminou = estadoFinal(estado);
}

void mudarOperacao(Dados& d, Valor& op, std::string_view estado, int64_t progresso, std::string_view mensagem) {
  std::string agora = Dados::instante();
  bool comecou = op.textoDe("status") == "pending";
  op.definir("status", estado);
  op.definir("progress", progresso);
  op.definir("updated_at", agora);
  if (comecou) op.definir("started_at", agora);
  if (estadoFinal(estado)) op.definir("finished_at", agora);
  d.eventoDaOperacao(op, mensagem);
}

// The deployment reaches an end: live with a release of its own and its
// service running, or failed in the build.
void terminar(Dados& d, Valor& dep, const Andamento& a, const std::string& estado, Valor* op) {
  dep.definir("finished_at", Dados::instante());
  dep.definir("duration_seconds", std::max<int64_t>(1, (decorridoMs(a) + 500) / 1000));
  Valor* servico = d.servicos.achar(dep.textoDe("service_id"));
  if (estado == "live") {
    if (servico != nullptr) {
      Valor copia = dep;
      d.criarRelease(*servico, copia, 0);
      servico->definir("status", "running");
      servico->definir("updated_at", Dados::instante());
    }
    if (op != nullptr) mudarOperacao(d, *op, "succeeded", 100, "concluída com sucesso");
    return;
  }
  if (servico != nullptr && servico->textoDe("status") == "created") servico->definir("status", "failed");
  if (op != nullptr) {
    op->definir("error", Valor::objeto({{"code", "BUILD_FALHOU"},
                                        {"message", "o build terminou com erro (npm run build, código 2)"}}));
    mudarOperacao(d, *op, "failed", 100, "falhou: o build terminou com erro");
  }
}

void acontecer(Dados& d, const std::string& did, Valor& dep, Andamento& a, const Momento& m) {
  if (m.estado == nullptr) {
    auto& linhas = d.logsDeBuild[did];
    linhas.push_back(Valor::objeto({{"sequence", static_cast<int64_t>(linhas.size()) + 1},
                                    {"timestamp", Dados::instante()},
                                    {"stream", m.fluxo},
                                    {"message", preencher(m.mensagem, a, dep)}}));
    return;
  }
  std::string estado = m.estado;
  dep.definir("status", estado);
  Valor* op = d.operacoes.achar(dep.textoDe("operation_id"));
  if (estado == "building") {
    if (op != nullptr) mudarOperacao(d, *op, "running", 25, "em andamento: construindo a imagem");
  } else if (estado == "deploying") {
    if (op != nullptr) mudarOperacao(d, *op, "running", 75, "em andamento: publicando a nova release");
  } else {
    terminar(d, dep, a, estado, op);
  }
  registrarEstado(a, did, estado);
}

void atualizar(Dados& d, const std::string& did, Andamento& a) {
  if (a.terminou) return;
  Valor* dep = d.implantacoes.achar(did);
  if (dep == nullptr) {
    a.terminou = true;
    return;
  }
  std::string atual = dep->textoDe("status");
  if (a.estados.empty() || a.estados.back().textoDe("status") != atual) {
    registrarEstado(a, did, atual);
    if (a.terminou) return;
  }
  std::span<const Momento> r = roteiro(a);
  int64_t agora = decorridoMs(a);
  while (!a.terminou && a.feitos < r.size() && quandoMs(d, r[a.feitos]) <= agora) {
    acontecer(d, did, *dep, a, r[a.feitos]);
    ++a.feitos;
  }
}

}  // namespace

bool estadoFinal(std::string_view estado) {
  return estado == "live" || estado == "succeeded" || estado == "failed" || estado == "cancelled";
}

void iniciarAndamento(Dados& d, Valor& implantacao, std::string ramo) {
  std::string did = implantacao.textoDe("id");
  // The build has not started: its lines come as it runs.
  d.logsDeBuild[did].clear();
  Andamento a;
  a.inicio = steady_clock::now();
  a.ramo = std::move(ramo);
  registrarEstado(a, did, implantacao.textoDe("status"));
  d.andamentos[did] = std::move(a);
}

void atualizarAndamentos(Dados& d) {
  for (auto& [did, a] : d.andamentos) atualizar(d, did, a);
}

bool adiantarAndamento(Dados& d, Valor& operacao) {
  if (operacao.textoDe("kind") != "deployment.create") return false;
  const Valor* det = operacao.membro("details");
  auto it = d.andamentos.find(det != nullptr ? det->textoDe("deployment_id") : std::string());
  if (it == d.andamentos.end()) return false;
  auto& [did, a] = *it;
  atualizar(d, did, a);
  if (a.terminou) return true;
  // The clock jumps to the first status change for a pending operation, to
  // the end for a running one.
  std::span<const Momento> r = roteiro(a);
  size_t alvo = r.size() - 1;
  if (operacao.textoDe("status") == "pending") {
    alvo = static_cast<size_t>(std::find_if(r.begin(), r.end(), [](const Momento& m) { return m.estado != nullptr; }) -
                               r.begin());
  }
  int64_t falta = quandoMs(d, r[alvo]) - decorridoMs(a);
  if (falta > 0) a.inicio -= milliseconds(falta);
  atualizar(d, did, a);
  return true;
}

}  // namespace sandbox
