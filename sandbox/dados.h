#pragma once
// The sandbox's in-memory platform: one organization with its projects,
// environments, services, deployments, gateways, users and the rest, kept as
// JSON-shaped records so that handlers can answer them as they are. Nothing
// here locks: the router's lock guards all of it, for every request and for
// every look a stream takes.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/json.h"

namespace sandbox {

// A mutable JSON value. Object members keep their insertion order.
class Valor {
 public:
  enum class Tipo { Nulo, Booleano, Inteiro, Real, Texto, Vetor, Objeto };
  using Itens = std::vector<Valor>;
  using Membros = std::vector<std::pair<std::string, Valor>>;

  Valor() = default;
  Valor(std::nullptr_t) {}                            // NOLINT
  Valor(bool b) : v_(b) {}                            // NOLINT
  Valor(int n) : v_(int64_t{n}) {}                    // NOLINT
  Valor(int64_t n) : v_(n) {}                         // NOLINT
  Valor(double d) : v_(d) {}                          // NOLINT
  Valor(const char* t) : v_(std::string(t)) {}        // NOLINT
  Valor(std::string t) : v_(std::move(t)) {}          // NOLINT
  Valor(std::string_view t) : v_(std::string(t)) {}   // NOLINT

  static Valor objeto(std::initializer_list<std::pair<std::string, Valor>> membros = {});
  static Valor vetor(std::initializer_list<Valor> itens = {});
  static Valor vetor(Itens itens);
  static Valor textos(const std::vector<std::string>& itens);
  // A copy of a parsed JSON value (numbers without fraction or exponent that
  // fit in 64 bits become integers, the others doubles).
  static Valor de(const json::Valor& v);

  Tipo tipo() const { return static_cast<Tipo>(v_.index()); }
  bool nulo() const { return tipo() == Tipo::Nulo; }
  bool booleano() const;            // false unless a true boolean
  int64_t inteiro() const;          // 0 unless a number
  const std::string& texto() const; // empty unless a text

  // Objects. `membro` gives nullptr when missing (or when this is no object).
  const Valor* membro(std::string_view chave) const;
  Valor* membro(std::string_view chave);
  // The member's text, or empty text.
  std::string textoDe(std::string_view chave) const;
  // Replaces the member or appends it; turns a null into an object first.
  Valor& definir(std::string_view chave, Valor v);
  bool remover(std::string_view chave);
  const Membros& membros() const;

  // Arrays. `anexar` turns a null into an array first.
  const Itens& itens() const;
  Itens& itens();
  void anexar(Valor v);

  void escrever(json::Escritor& e) const;
  std::string json() const;

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, Itens, Membros> v_;
};

// Records of one kind, in creation order, found by their "id" member.
struct Colecao {
  Valor::Itens itens;

  Valor* achar(std::string_view id);
  Valor& inserir(Valor registro);
  bool remover(std::string_view id);
  // The records whose member `chave` holds the text `valor`.
  std::vector<Valor*> onde(std::string_view chave, std::string_view valor);
};

// A secret's value never leaves the sandbox; only its metadata is answered.
struct Segredo {
  std::string valor;
  int64_t versao = 1;
  std::string criadoEm;
  std::string atualizadoEm;
};

// A new deployment playing over time (andamento.h): when it started on the
// steady clock, the branch it builds, how many moments of its script have
// happened, and the status changes so far as the events stream sends them.
struct Andamento {
  std::chrono::steady_clock::time_point inicio;
  std::string ramo;
  size_t feitos = 0;
  bool terminou = false;
  Valor::Itens estados;  // {"deployment_id", "status", "at"}, oldest first
};

class Dados {
 public:
  // The organization's identifier, also its slug; seeded with demo content.
  explicit Dados(std::string organizacao);

  const std::string& org() const { return org_; }

  // A fresh identifier such as "prj-00002a".
  std::string novoId(std::string_view prefixo);
  // An RFC 3339 UTC instant, `segundosAtras` before now.
  static std::string instante(int64_t segundosAtras = 0);

  Colecao organizacoes, projetos, ambientes, servicos, implantacoes, releases,
      gateways, dominios, rotas, chaves, zonas, usuarios, operacoes, alertas,
      credenciais, autorizacoes, atividades, achados, previews, publicacoes;

  std::map<std::string, Valor::Itens> logsDeBuild;      // by deployment id
  std::map<std::string, Valor::Itens> logsDeExecucao;   // by deployment id
  std::map<std::string, Valor::Itens> eventos;          // by operation id
  std::map<std::string, Valor::Itens> membrosDoProjeto; // by project id
  std::map<std::string, Valor> politicas;               // by route id
  std::map<std::string, Valor> fontes;                  // project source, by project id
  std::map<std::string, Valor> dominioCanonico;         // by project id
  std::map<std::string, Andamento> andamentos;          // by deployment id, new deployments only
  // The time of one step of a new deployment's play (queued, building twice
  // as long, deploying), in milliseconds.
  int64_t passoDaImplantacaoMs = 700;

  // Variables and secrets by scope: "organization/ID", "project/ID",
  // "environment/ID". Variables are records {key, value, updated_at}.
  std::map<std::string, Valor::Itens> variaveis;
  std::map<std::string, std::map<std::string, Segredo>> segredos;

  // Builders shared by the seed and the handlers.
  Valor& criarProjeto(const Valor& corpo);
  Valor& criarAmbiente(const Valor& projeto, std::string_view nome, std::string_view tipo,
                       std::string_view regiao);
  Valor& criarServico(const Valor& corpo, const Valor& ambiente);
  // A deployment of `servico` with its build and runtime logs; `estado` is
  // queued, building, succeeded or failed.
  Valor& criarImplantacao(Valor& servico, std::string_view estado, std::string_view motivo,
                          int64_t segundosAtras);
  Valor& criarRelease(Valor& servico, const Valor& implantacao, int64_t segundosAtras);
  void registrarAtividade(std::string_view tipo, std::string_view projeto, std::string_view mensagem);

  // Asynchronous operations: start one in "pending"; each `avancar` moves it
  // one step (pending, running, succeeded) and applies its effect when done.
  // A deployment's operation follows the deployment's play instead
  // (andamento.h). Cancelling one ends its deployment too.
  Valor& iniciarOperacao(std::string_view tipo, std::string_view alvoTipo, std::string_view alvoId,
                         Valor detalhes);
  void avancar(Valor& operacao);
  void cancelar(Valor& operacao);
  // Appends an event with the operation's current status to its history.
  void eventoDaOperacao(Valor& operacao, std::string_view mensagem);

 private:
  void semear();
  void concluir(Valor& operacao);
  std::string org_;
  int64_t sequencia_ = 0;
};

}  // namespace sandbox
