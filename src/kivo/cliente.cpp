/*
 * Builds and sends each call to the API. New checks the base address and fills in defaults for the
 * deadline, the HTTP client and the User-Agent. comToken makes a copy of a client with another
 * token source. Do and Acompanhar both go through executar, which applies the call's options,
 * joins the URL, sets the headers, gets the token under the call's deadline and sends through the
 * shared ClienteHTTP. Any status outside 200 to 299 becomes an error. The two entries differ in
 * Accept header, body-size limit per status and whether the deadline applies.
 */
#include "kivo/cliente.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/url.h"
#include "json/json.h"
#include "kivo/erros.h"

namespace kivo {

namespace {

constexpr std::chrono::nanoseconds kPrazoPadrao = std::chrono::seconds(30);

// These are the same six characters that isspace treats as white space in the C locale.
bool branco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Sets `nome` to `valor`, replacing any value it held.
void definir(std::vector<std::pair<std::string, std::string>>& cabecalhos, std::string nome, std::string valor) {
  std::vector<std::pair<std::string, std::string>> outros;
  for (auto& c : cabecalhos) {
    if (!base::iguaisSemCaixa(c.first, nome)) {
      outros.push_back(std::move(c));
    }
  }
  outros.emplace_back(std::move(nome), std::move(valor));
  cabecalhos = std::move(outros);
}

}  // namespace

// An absent value leaves the query untouched; a present one replaces every earlier value of that
// name with itself alone.
CallOption WithQuery(std::string nome, std::optional<std::string> valor) {
  return [nome = std::move(nome), valor = std::move(valor)](chamada& c) {
    if (!valor) return;
    c.consulta[nome] = {*valor};
  };
}

CallOption WithOrganization(std::string organizacao) {
  return [organizacao = std::move(organizacao)](chamada& c) { c.organizacao = organizacao; };
}

CallOption WithIdempotencyKey(std::string chave) {
  return [chave = std::move(chave)](chamada& c) { c.idempotencia = chave; };
}

std::string primeiroNaoVazio(std::initializer_list<std::string_view> textos) {
  for (std::string_view t : textos) {
    if (!t.empty()) return std::string(t);
  }
  return {};
}

TokenSource StaticToken(std::string token) {
  return [token = std::move(token)](const base::Contexto&) -> base::Resultado<std::string> { return token; };
}

Client::Client(std::string base, TokenSource token, std::string org, std::chrono::nanoseconds prazo,
               std::shared_ptr<ClienteHTTP> http, std::string userAgent)
    : base_(std::move(base)),
      token_(std::move(token)),
      org_(std::move(org)),
      prazo_(prazo),
      http_(std::move(http)),
      userAgent_(std::move(userAgent)) {}

base::Resultado<std::shared_ptr<Client>> Client::New(std::string base, TokenSource token, std::string org,
                                                     std::chrono::nanoseconds prazo,
                                                     std::shared_ptr<ClienteHTTP> http, std::string userAgent) {
  // An empty base also passes all_of, so it is refused along with one of only white space.
  if (std::all_of(base.begin(), base.end(), branco)) return base::Erro::novo("kivo: BaseURL é obrigatória");
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto url = base::analisarURL(base);
  if (!url) return base::Erro::comPrefixo("kivo: BaseURL inválida: ", url.erro());
  if (url->esquema != "http" && url->esquema != "https") {
    return base::Erro::novo("kivo: BaseURL precisa ser http ou https, e é " + base::citar(url->esquema));
  }
  // Every call puts its own path after the base's, which a query or a
  // fragment would end: "http://h/?q=1" would send "/?q=1/api/v1/projects".
  if (url->temConsulta || url->temFragmento) {
    return base::Erro::comPrefixo(
        "kivo: BaseURL inválida: ",
        base::Erro::novo(std::string("o endereço da API não pode ter ") +
                         (url->temConsulta ? "consulta (\"?\"): " : "fragmento (\"#\"): ") +
                         base::citar(base::semSenha(base))));
  }
  if (prazo.count() == 0) prazo = kPrazoPadrao;
  if (!http) http = std::make_shared<ClienteHTTP>();
  if (userAgent.empty()) userAgent = "kivo-mcp";
  return std::make_shared<Client>(url->esquema + ":" + url->resto, std::move(token), std::move(org), prazo,
                                  std::move(http), std::move(userAgent));
}

// The observer is not a constructor argument and is copied by hand; the HTTP client is shared, not
// duplicated.
std::shared_ptr<const Client> Client::comToken(TokenSource token) const {
  auto c = std::make_shared<Client>(base_, std::move(token), org_, prazo_, http_, userAgent_);
  c->observador_ = observador_;
  return c;
}

base::Resultado<RespostaHTTP> Client::executar(const base::Contexto& ctx, std::string_view metodo,
                                               std::string_view caminho, const json::Valor* corpo,
                                               const std::vector<CallOption>& opcoes, std::string_view aceitar,
                                               const std::function<size_t(int)>& limite,
                                               std::function<bool(std::string_view)> fluxo,
                                               std::function<void()> aCadaVolta) const {
  chamada c;
  for (const auto& opcao : opcoes) {
    // Options run in order, so a later one overrides what an earlier one set; empty ones are
    // skipped.
    if (opcao) opcao(c);
  }

  std::optional<std::string> json;
  if (corpo != nullptr) json::escreverCompacto(json.emplace(), *corpo);

  // A call without a deadline runs under the caller's context as it is. Otherwise its own
  // deadline, or the client's, bounds the whole call, token lookup included. The chosen value is
  // also kept apart for the deadline error.
  base::Contexto ctxChamada = c.semPrazo ? ctx : ctx.comPrazo(c.prazo.count() != 0 ? c.prazo : prazo_);
  std::chrono::nanoseconds prazo = c.prazo.count() != 0 ? c.prazo : prazo_;
  auto montagem = [&](base::Erro e) {
    return base::Erro::comPrefixo("kivo: requisição não pôde ser montada: ", std::move(e));
  };

  RequisicaoHTTP req;
  req.metodo = std::string(metodo);
  // The base's path and the call's path go out as they are, save for bytes
  // that cannot travel in a path; the base keeps its own query only when the
  // call has none.
  auto url = base::juntarURL(base_, caminho, c.consulta.empty() ? "" : base::codificarConsulta(c.consulta));
  if (!url) return montagem(url.erro());
  req.url = std::move(*url);
  if (metodo.empty()) return montagem(base::Erro::novo("método vazio"));
  if (!tokenHTTP(metodo)) return montagem(base::Erro::novo("método inválido " + base::citar(metodo)));
  req.corpo = std::move(json);
  req.fluxo = std::move(fluxo);
  req.aCadaVolta = std::move(aCadaVolta);

  auto& h = req.cabecalhos;
  // Headers set here replace each other by name. The call's own extra headers are appended later
  // and may repeat a name.
  definir(h, "Accept", std::string(aceitar));
  definir(h, "User-Agent", userAgent_);
  if (req.corpo) definir(h, "Content-Type", "application/json");

  // Without a token source no credential is asked for; a failing source stops the call before
  // anything is sent.
  if (token_) {
    auto token = token_(ctxChamada);
    if (!token) {
      return base::Erro::comPrefixo("kivo: credencial indisponível: ", token.erro());
    }
    if (!token->empty()) definir(h, "Authorization", "Bearer " + *token);
  }
  // The call's organization wins over the client's; with both empty, no header goes.
  if (std::string org = primeiroNaoVazio({c.organizacao, org_}); !org.empty()) {
    definir(h, "X-Kivo-Organization", std::move(org));
  }
  if (!c.idempotencia.empty()) definir(h, "Idempotency-Key", c.idempotencia);
  if (!c.ultimoEvento.empty()) definir(h, "Last-Event-ID", c.ultimoEvento);
  for (const auto& [nome, valores] : c.cabecalhos) {
    for (const auto& v : valores) h.emplace_back(nome, v);
  }
  // A line break in a value would split the header and forge another one.
  for (const auto& [nome, valor] : h) {
    if (quebraDeLinha(nome) || quebraDeLinha(valor)) {
      return montagem(base::Erro::novo("quebra de linha no cabeçalho " + base::citar(nome)));
    }
  }

  auto resposta = http_->enviar(ctxChamada, req, limite);
  if (!resposta) {
    // Only when the call ran under its own deadline and that context expired does the failure
    // become erroDePrazo's deadline error; any other failure passes through unchanged.
    if (!c.semPrazo && ctxChamada.erro().e(base::ErrPrazoEstourado)) {
      return erroDePrazo(metodo, caminho, prazo, resposta.erro());
    }
    return resposta.erro();
  }
  // The observer hears every status that arrives, error statuses included, before those outside
  // 2xx become errors.
  if (observador_) observador_(resposta->status);
  if (resposta->status < 200 || resposta->status > 299) return erroDaResposta(*resposta);
  return resposta;
}

base::Resultado<std::string> Client::Do(const base::Contexto& ctx, std::string_view metodo,
                                        std::string_view caminho, const json::Valor* corpo,
                                        const std::vector<CallOption>& opcoes) const {
  // A 204 reads nothing, other 2xx answers are read up to 8 MiB, and anything else up to
  // kLimiteDeErro.
  auto limite = [](int status) -> size_t {
    if (status == 204) return 0;  // nothing is read of a 204
    if (status >= 200 && status <= 299) return kLimiteDeResposta;
    return kLimiteDeErro;
  };
  auto resposta = executar(ctx, metodo, caminho, corpo, opcoes, "application/json", limite);
  if (!resposta) return resposta.erro();
  // A 204 counts as success even when reading was interrupted, since nothing was meant to be read.
  if (resposta->status == 204) return std::string();
  if (resposta->erroDeLeitura) return base::Erro::comPrefixo("kivo: resposta interrompida: ", resposta->erroDeLeitura);
  return std::move(resposta->corpo);
}

base::Resultado<RespostaHTTP> Client::Acompanhar(const base::Contexto& ctx, std::string_view caminho,
                                                std::vector<CallOption> opcoes, std::string desde,
                                                std::function<bool(std::string_view)> aoReceber,
                                                std::function<void()> aCadaVolta) const {
  // This option is appended after the caller's, so it always drops the deadline and sets
  // Last-Event-ID from desde, overriding them. An empty desde sends no header.
  opcoes.push_back([desde = std::move(desde)](chamada& c) {
    c.semPrazo = true;
    c.ultimoEvento = desde;
  });
  // A 2xx answer keeps no body, because the stream goes to aoReceber; error bodies are still read
  // up to kLimiteDeErro.
  auto limite = [](int status) -> size_t { return status >= 200 && status <= 299 ? 0 : kLimiteDeErro; };
  return executar(ctx, "GET", caminho, nullptr, opcoes, "text/event-stream", limite, std::move(aoReceber),
                 std::move(aCadaVolta));
}

}  // namespace kivo
