/*
 * Routes every HTTP request of the sandbox through one shared Roteador. It matches the path
 * against the operation catalog, checks authentication, organization and idempotency, validates
 * the query and body against the row's input schema, and then calls the handler registered under
 * the row's operation id. All data and the idempotency store sit behind one mutex, taken per
 * request after matching. Each answer gets a fresh request id, both in X-Request-Id and in any
 * problem document. Token renewal has its own POST path outside the catalog.
 */
#include "rotas.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "andamento.h"
#include "base/erro.h"
#include "dados.h"
#include "fluxo.h"
#include "json/json.h"
#include "kivo/operacoes.h"
#include "leitura.h"
#include "problemas.h"
#include "tratadores.h"

namespace sandbox {
namespace {

constexpr std::string_view kBase = "/api/v1";
constexpr std::string_view kRenovacao = "/auth/dispositivo/renovar";

// One catalog row ready for matching.
struct Rota {
  const kivo::APIOperation* op;
  std::vector<std::string> partes;  // literal text, or the placeholder's name
  // Runs parallel to partes. variavel[i] is true when the template segment was "{name}", and
  // partes[i] then holds just that name.
  std::vector<bool> variavel;
  Valor esquema;  // the row's input schema
};

// The answer given to one idempotency key, and what the request looked like.
struct Guardada {
  // Built from the method, the full target (query included) and the body. The same key with a
  // different impressao counts as a conflicting reuse.
  std::string impressao;
  Resposta resposta;
};

// Gives -1 for any character that is not a hexadecimal digit, which is how decodificar spots a
// malformed escape.
int valorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of one path segment; a malformed escape stays as it is.
std::string decodificar(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    // "a%2Fb" becomes "a/b". "%zz" and a trailing "%4" stay as they are. Splitting happens before
    // decoding, so an encoded slash stays inside one segment.
    if (s[i] == '%' && i + 2 < s.size() && valorHex(s[i + 1]) >= 0 && valorHex(s[i + 2]) >= 0) {
      r += static_cast<char>(valorHex(s[i + 1]) * 16 + valorHex(s[i + 2]));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

// "/a/b" → {"a", "b"}; "" → {}.
std::vector<std::string> partir(std::string_view caminho) {
  std::vector<std::string> partes;
  if (caminho.empty()) return partes;
  // Empty segments are kept: "/a//b" gives {"a", "", "b"} and "/a/" gives {"a", ""}. casar refuses
  // an empty segment in a placeholder position.
  if (caminho.front() == '/') caminho.remove_prefix(1);
  while (true) {
    size_t barra = caminho.find('/');
    partes.emplace_back(caminho.substr(0, barra));
    if (barra == std::string_view::npos) break;
    caminho.remove_prefix(barra + 1);
  }
  return partes;
}

// Of two templates that both match, the one with a literal segment where the
// other has a placeholder, first from the left, wins (".../zones/preview"
// over ".../zones/{zoneId}").
bool maisEspecifica(const Rota& a, const Rota& b) {
  // Both routes must have the same segment count, which casar guarantees by comparing only routes
  // of the path's length. When both are equally specific the answer is false, so the earlier
  // catalog row is kept.
  for (size_t i = 0; i < a.variavel.size(); ++i) {
    if (a.variavel[i] != b.variavel[i]) return !a.variavel[i];
  }
  return false;
}

std::vector<std::string> textosDoEsquema(const Valor* v) {
  std::vector<std::string> r;
  // A schema member may be a single string or an array of strings. A missing member yields an
  // empty list.
  if (v == nullptr) return r;
  if (v->tipo() == Valor::Tipo::Texto) r.push_back(v->texto());
  for (const auto& i : v->itens()) r.push_back(i.texto());
  return r;
}

bool contem(const std::vector<std::string>& v, std::string_view t) {
  return std::find(v.begin(), v.end(), t) != v.end();
}

std::string juntar(const std::vector<std::string>& v) {
  std::string r;
  for (const auto& t : v) r += (r.empty() ? "" : ", ") + t;
  return r;
}

bool eDoTipo(const Valor& v, std::string_view tipo) {
  switch (v.tipo()) {
    case Valor::Tipo::Nulo: return tipo == "null";
    case Valor::Tipo::Booleano: return tipo == "boolean";
    // An integer also satisfies "number", but a real never satisfies "integer".
    case Valor::Tipo::Inteiro: return tipo == "integer" || tipo == "number";
    case Valor::Tipo::Real: return tipo == "number";
    case Valor::Tipo::Texto: return tipo == "string";
    case Valor::Tipo::Vetor: return tipo == "array";
    case Valor::Tipo::Objeto: return tipo == "object";
  }
  return false;
}

std::string nomeDoTipo(std::string_view tipo) {
  if (tipo == "string") return "um texto";
  if (tipo == "integer") return "um número inteiro";
  if (tipo == "number") return "um número";
  if (tipo == "boolean") return "verdadeiro ou falso";
  if (tipo == "array") return "uma lista";
  if (tipo == "object") return "um objeto";
  if (tipo == "null") return "nulo";
  return std::string(tipo);
}

bool inteiroEmTexto(std::string_view t) {
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  // At most 18 digits, so the text always fits in an int64. "-", "" and "+5" fail.
  return !t.empty() && t.size() <= 18 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The complaints about a JSON body against the body's schema: required
// members first, then members of the wrong type or outside their list.
std::vector<CampoInvalido> validarCorpo(const Valor& esquema, const Valor& corpo) {
  std::vector<CampoInvalido> campos;
  for (const auto& k : textosDoEsquema(esquema.membro("required"))) {
    const Valor* v = corpo.membro(k);
    // A required member counts as missing when it is absent, null or an empty string, so {"name":
    // ""} draws "obrigatório" for name.
    if (v == nullptr || v->nulo() || (v->tipo() == Valor::Tipo::Texto && v->texto().empty())) {
      campos.push_back({k, "obrigatório"});
    }
  }
  const Valor* props = esquema.membro("properties");
  for (const auto& [k, v] : corpo.membros()) {
    const Valor* p = props != nullptr ? props->membro(k) : nullptr;
    // Members the schema does not list, and null members, are not checked. A type mismatch skips
    // the enum check through the continue below.
    if (p == nullptr || v.nulo()) continue;
    auto tipos = textosDoEsquema(p->membro("type"));
    if (!tipos.empty() && std::none_of(tipos.begin(), tipos.end(), [&](const std::string& t) { return eDoTipo(v, t); })) {
      std::vector<std::string> nomes;
      for (const auto& t : tipos) nomes.push_back(nomeDoTipo(t));
      std::string msg = "deve ser ";
      // For example, type ["string", "null"] checked against 5 gives "deve ser um texto ou nulo".
      for (size_t i = 0; i < nomes.size(); ++i) msg += (i == 0 ? "" : " ou ") + nomes[i];
      campos.push_back({k, msg});
      continue;
    }
    auto lista = textosDoEsquema(p->membro("enum"));
    if (!lista.empty() && v.tipo() == Valor::Tipo::Texto && !contem(lista, v.texto())) {
      campos.push_back({k, "deve ser um de: " + juntar(lista)});
    }
  }
  return campos;
}

Resposta comProblema(Problema p) {
  Resposta r;
  r.status = p.status;
  r.problema = std::move(p);
  return r;
}

class Roteador {
 public:
  // Parses each catalog row's path template and input schema once, up front. A schema that fails
  // to parse leaves esquema as an empty Valor.
  Roteador(Config c, const std::atomic<bool>& parando) : cfg_(std::move(c)), parando_(parando), dados_(cfg_.org) {
    dados_.passoDaImplantacaoMs = cfg_.passoDaImplantacaoMs;
    for (const auto& op : kivo::Operacoes()) {
      Rota r{&op, partir(op.Path), {}, Valor()};
      for (auto& p : r.partes) {
        bool var = p.size() >= 2 && p.front() == '{' && p.back() == '}';
        r.variavel.push_back(var);
        if (var) p = p.substr(1, p.size() - 2);
      }
      auto doc = json::analisar(op.InputSchema);
      if (doc.ok()) r.esquema = Valor::de(doc->raiz());
      rotas_.push_back(std::move(r));
    }
    // The start time, in seconds truncated to 32 bits, goes into every request id and sets apart
    // ids from different starts.
    inicio_ = static_cast<uint32_t>(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  }

  void atender(const httplib::Request& req, httplib::Response& res) {
    std::string rid = novoRequestId();
    res.set_header("X-Request-Id", rid);
    Resposta r = chamar(req, res, rid);
    enviar(res, r, rid);
  }

  // Answers for what the HTTP layer refuses on its own (a malformed request,
  // a method it does not route), in the same problem form.
  void erroDoHttp(const httplib::Request&, httplib::Response& res) {
    std::string rid = novoRequestId();
    res.set_header("X-Request-Id", rid);
    Problema p;
    p.status = res.status;
    p.code = "HTTP_" + std::to_string(res.status);
    p.title = "Requisição recusada";
    p.detail = "O servidor recusou a requisição com o status " + std::to_string(res.status) + ".";
    res.set_content(Documento(p, rid), "application/json");
  }

 private:
  std::string novoRequestId() {
    char buf[40];
    // Ids are "req-", then eight hex digits of the start time, then at least six hex digits of a
    // counter that starts at 1.
    std::snprintf(buf, sizeof buf, "req-%08x%06llx", inicio_,
                  static_cast<unsigned long long>(contador_.fetch_add(1) + 1));
    return buf;
  }

  void enviar(httplib::Response& res, const Resposta& r, const std::string& rid) {
    res.status = r.status;
    if (r.problema) {
      res.set_content(Documento(*r.problema, rid), "application/json");
    } else if (r.continuacao) {
      // A streamed answer is given the mutex, the data and the stop flag, so the stream can read
      // the data under the same lock later.
      responderEmFluxo(res, r, FonteDoFluxo{mu_, dados_, parando_});
    } else if (r.status != 204) {
      res.set_content(r.corpo, r.tipo);
    }
  }

  bool autenticado(const httplib::Request& req) const {
    std::string a = req.get_header_value("Authorization");
    // The header must be "Bearer " followed by a non-empty token. An empty configured token
    // accepts any token; otherwise the token must match exactly.
    if (!a.starts_with("Bearer ") || a.size() == 7) return false;
    return cfg_.token.empty() || a.substr(7) == cfg_.token;
  }

  const Rota* casar(std::string_view metodo, const std::vector<std::string>& partes, std::string& permitidos) const {
    const Rota* melhor = nullptr;
    for (const auto& r : rotas_) {
      if (r.partes.size() != partes.size()) continue;
      bool bate = true;
      for (size_t i = 0; i < partes.size() && bate; ++i) {
        // A placeholder matches any non-empty segment; a literal segment must be equal.
        bate = r.variavel[i] ? !partes[i].empty() : r.partes[i] == partes[i];
      }
      if (!bate) continue;
      // Each route whose shape matches adds its method once, whatever the requested method. This
      // list becomes the Allow header when no route has the requested method.
      if (permitidos.find(r.op->Method) == std::string::npos) {
        permitidos += (permitidos.empty() ? "" : ", ") + std::string(r.op->Method);
      }
      if (r.op->Method != metodo) continue;
      if (melhor == nullptr || maisEspecifica(r, *melhor)) melhor = &r;
    }
    return melhor;
  }

  Resposta chamar(const httplib::Request& req, httplib::Response& res, const std::string& rid) {
    std::string_view alvo = req.target;
    std::string_view caminho = alvo.substr(0, alvo.find('?'));
    // The renewal path is checked before the /api/v1 prefix and needs no bearer token.
    if (req.method == "POST" && caminho == kRenovacao) return renovar(req);
    // The bare "/api/v1", without a trailing slash, fails this check.
    if (!caminho.starts_with(std::string(kBase) + "/")) return comProblema(RotaDesconhecida(req.method, caminho));

    std::vector<std::string> partes = partir(caminho.substr(kBase.size()));
    std::string permitidos;
    const Rota* rota = casar(req.method, partes, permitidos);
    bool publica = rota != nullptr && rota->op->Scope == "none";
    // Authentication is checked before an unmatched route is reported, so an unauthenticated call
    // to an unknown path gets the authentication problem.
    if (!publica && !autenticado(req)) {
      res.set_header("WWW-Authenticate", "Bearer realm=\"kivo\"");
      return comProblema(NaoAutenticado());
    }
    if (rota == nullptr) {
      if (permitidos.empty()) return comProblema(RotaDesconhecida(req.method, caminho));
      res.set_header("Allow", permitidos);
      return comProblema(MetodoNaoPermitido(req.method, caminho));
    }
    std::string orgPedida = req.get_header_value("X-Kivo-Organization");
    // The organization header is checked only when it is present and the row is not public.
    if (!publica && !orgPedida.empty() && orgPedida != cfg_.org) return comProblema(SemAcessoAOrganizacao(orgPedida));

    std::string chave = req.get_header_value("Idempotency-Key");
    // Only non-public POSTs need an Idempotency-Key; PUT, PATCH and DELETE never do.
    bool idempotente = req.method == "POST" && !publica;
    if (idempotente && chave.empty()) return comProblema(IdempotenciaAusente());

    Pedido pedido;
    pedido.op = rota->op;
    for (size_t i = 0; i < partes.size(); ++i) {
      // Path values are decoded after matching, so matching always sees the raw segments.
      if (rota->variavel[i]) pedido.caminho[rota->partes[i]] = decodificar(partes[i]);
    }
    // A negative Last-Event-ID is raised to 0.
    pedido.ultimoEvento = std::max<int64_t>(0, numero(req.get_header_value("Last-Event-ID"), 0));

    // The lock is held from here through executar and the handler, until chamar returns.
    std::lock_guard<std::mutex> trava(mu_);
    // Deployments in play move with the clock; every answer sees them where
    // they are now.
    atualizarAndamentos(dados_);
    // The target includes the query string, so reusing a key with a different query is a conflict.
    std::string impressao = req.method + " " + req.target + "\n" + req.body;
    if (idempotente) {
      auto it = idempotencia_.find(chave);
      if (it != idempotencia_.end()) {
        if (it->second.impressao != impressao) return comProblema(IdempotenciaConflitante(chave));
        res.set_header("Idempotent-Replayed", "true");
        // The stored answer already has its problem rendered. A replayed failure therefore keeps
        // the first request id in its body, while the header carries the new one.
        return it->second.resposta;
      }
    }
    Resposta r = executar(*rota, req, pedido, publica);
    if (r.problema) {
      // Problems are rendered here, before storing, so that a stored answer is complete text.
      r.corpo = Documento(*r.problema, rid);
      r.tipo = "application/json";
      r.problema.reset();
    }
    // Both successes and failures are stored under the key, so retrying a failed call replays the
    // same failure.
    if (idempotente) idempotencia_[chave] = Guardada{impressao, r};
    return r;
  }

  // The organization named in the path, the query and the body are checked
  // against the row before the handler runs. Called under the lock.
  Resposta executar(const Rota& rota, const httplib::Request& req, Pedido& pedido, bool publica) {
    // An organization id other than the configured one is refused as forbidden when that
    // organization exists, and as not found when it does not.
    if (auto it = pedido.caminho.find("organizationId"); it != pedido.caminho.end() && it->second != cfg_.org) {
      if (dados_.organizacoes.achar(it->second) != nullptr) return comProblema(SemAcessoAOrganizacao(it->second));
      return comProblema(NaoEncontrado(kOrganizacao, it->second));
    }

    const Valor* props = rota.esquema.membro("properties");
    auto obrigatorios = textosDoEsquema(rota.esquema.membro("required"));
    std::vector<CampoInvalido> campos;
    // Every declared query parameter is handled. A present one is checked as an integer and
    // against its enum, and is stored even when invalid, so all complaints are reported together.
    // An absent required one draws a complaint. An absent one with a default gets that default as
    // text, so a default of 20 is stored as "20".
    for (std::string_view nome : rota.op->QueryParams) {
      std::string n(nome);
      const Valor* esq = props != nullptr ? props->membro(nome) : nullptr;
      if (req.has_param(n)) {
        std::string v = req.get_param_value(n);
        auto lista = esq != nullptr ? textosDoEsquema(esq->membro("enum")) : std::vector<std::string>();
        if (esq != nullptr && esq->textoDe("type") == "integer" && !inteiroEmTexto(v)) {
          campos.push_back({n, "deve ser um número inteiro"});
        } else if (!lista.empty() && !contem(lista, v)) {
          campos.push_back({n, "deve ser um de: " + juntar(lista)});
        }
        pedido.consulta[n] = v;
      } else if (contem(obrigatorios, nome)) {
        campos.push_back({n, "obrigatório"});
      } else if (const Valor* padrao = esq != nullptr ? esq->membro("default") : nullptr) {
        pedido.consulta[n] = padrao->tipo() == Valor::Tipo::Texto ? padrao->texto() : padrao->json();
      }
    }
    if (!campos.empty()) return comProblema(Invalido(std::move(campos)));

    // An empty body, or one of only whitespace, counts as no body.
    bool vazio = std::all_of(req.body.begin(), req.body.end(), [](char c) {
      return c == ' ' || c == '\n' || c == '\r' || c == '\t';
    });
    if (!vazio) {
      auto doc = json::analisar(req.body);
      if (doc.ok()) {
        pedido.corpo = Valor::de(doc->raiz());
      } else if (rota.op->HasBody && !publica) {
        return comProblema(CorpoIlegivel(doc.erro().mensagem()));
      }
      if (rota.op->HasBody && !publica && pedido.corpo.tipo() != Valor::Tipo::Objeto) {
        return comProblema(CorpoIlegivel("esperado um objeto"));
      }
      // A body that is not an object is dropped on rows where it was not refused above.
      if (pedido.corpo.tipo() != Valor::Tipo::Objeto) pedido.corpo = Valor();
    }
    if (rota.op->HasBody && !publica) {
      const Valor* esquemaDoCorpo = props != nullptr ? props->membro("body") : nullptr;
      // A missing required body reports "body" and also each required member of the body schema,
      // checked against an empty object.
      if (vazio && contem(obrigatorios, "body")) {
        std::vector<CampoInvalido> falta = {{"body", "obrigatório"}};
        if (esquemaDoCorpo != nullptr) {
          for (auto& c : validarCorpo(*esquemaDoCorpo, Valor::objeto())) falta.push_back(std::move(c));
        }
        return comProblema(Invalido(std::move(falta)));
      }
      if (esquemaDoCorpo != nullptr) {
        auto queixas = validarCorpo(*esquemaDoCorpo, pedido.corpo.nulo() ? Valor::objeto() : pedido.corpo);
        if (!queixas.empty()) return comProblema(Invalido(std::move(queixas)));
      }
    }
    // The handler always receives an object as the body.
    if (pedido.corpo.nulo()) pedido.corpo = Valor::objeto();

    Tratador t = AcharTratador(rota.op->ID);
    // A catalog row with no registered handler gets the not-implemented problem.
    if (t == nullptr) return comProblema(NaoImplementada(rota.op->ID));
    return t(dados_, pedido);
  }

  // Brokered renewal: the refresh token given at start-up buys a new access
  // token, the same one every time.
  Resposta renovar(const httplib::Request& req) {
    std::string refresh, sessao;
    auto doc = json::analisar(req.body);
    if (doc.ok()) {
      auto obj = json::Objeto::de(doc->raiz());
      if (obj.ok()) {
        base::ignorar(obj->texto("refresh_token", refresh));
        base::ignorar(obj->texto("sessao", sessao));
      }
    }
    Resposta r;
    // Renewal needs a configured refresh token, an exact match with it, and a non-empty sessao. A
    // failure is answered with an OAuth-style error object with status 400, not a problem
    // document.
    if (cfg_.refreshToken.empty() || refresh != cfg_.refreshToken || sessao.empty()) {
      r.status = 400;
      r.corpo = Valor::objeto({{"error", "invalid_grant"},
                               {"error_description", "refresh token desconhecido ou vencido"}})
                    .json();
      return r;
    }
    // The lock is taken because novoId works on the shared data.
    std::lock_guard<std::mutex> trava(mu_);
    // Returns the configured access token every time. sessao is "ctx-" plus a new "s" id with its
    // first two characters dropped.
    r.corpo = Valor::objeto({{"access_token", cfg_.token},
                             {"refresh_token", cfg_.refreshToken},
                             {"expires_in", cfg_.validade},
                             {"sessao", "ctx-" + dados_.novoId("s").substr(2)}})
                  .json();
    return r;
  }

  Config cfg_;
  std::vector<Rota> rotas_;
  // A reference only, so the flag it names must outlive the Roteador.
  const std::atomic<bool>& parando_;
  std::mutex mu_;
  Dados dados_;                                   // guarded by mu_
  std::map<std::string, Guardada> idempotencia_;  // guarded by mu_
  // Atomic because novoRequestId runs before the lock, possibly in several requests at once.
  std::atomic<uint64_t> contador_{0};
  uint32_t inicio_ = 0;
};

}  // namespace

void Registrar(httplib::Server& servidor, const Config& config, const std::atomic<bool>& parando) {
  // One Roteador is shared by every handler through the captured pointer, which keeps it alive as
  // long as the server holds the handlers.
  auto r = std::make_shared<Roteador>(config, parando);
  auto h = [r](const httplib::Request& req, httplib::Response& res) { r->atender(req, res); };
  // The ".*" pattern sends every path of these five methods to atender.
  servidor.Get(".*", h);
  servidor.Post(".*", h);
  servidor.Put(".*", h);
  servidor.Patch(".*", h);
  servidor.Delete(".*", h);
  httplib::Server::HandlerWithResponse erro = [r](const httplib::Request& req, httplib::Response& res) {
    // An error response that already has a body is left as it is; any other gets the problem form.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    r->erroDoHttp(req, res);
    return httplib::Server::HandlerResponse::Handled;
  };
  servidor.set_error_handler(std::move(erro));
}

}  // namespace sandbox
