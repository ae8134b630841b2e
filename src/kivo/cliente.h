#pragma once
// The API client: one call to the Kivo HTTP API with its headers, deadline and
// size limits. Immutable after New; one connection kept for reuse.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/contexto.h"
#include "base/resultado.h"
#include "base/url.h"
#include "json/json.h"
#include "kivo/http.h"

namespace kivo {

// Gives the bearer token of one call; an empty token sends no Authorization.
using TokenSource = std::function<base::Resultado<std::string>(const base::Contexto&)>;

// The options of one call.
struct chamada {
  std::map<std::string, std::vector<std::string>> consulta;
  std::string organizacao;
  std::string idempotencia;
  std::string ultimoEvento;
  std::chrono::nanoseconds prazo{0};
  bool semPrazo = false;
  std::map<std::string, std::vector<std::string>> cabecalhos;
};

using CallOption = std::function<void(chamada&)>;
CallOption WithQuery(std::string nome, std::optional<std::string> valor);
CallOption WithOrganization(std::string organizacao);
CallOption WithIdempotencyKey(std::string chave);

// Percent-encodes one path segment.
inline std::string PathSegment(std::string_view texto) { return base::escaparSegmento(texto); }
// Trailing "/" removed, then "/api/v1" appended unless already there.
std::string NormalizarBase(std::string_view endereco);
std::string primeiroNaoVazio(std::initializer_list<std::string_view> textos);

// A TokenSource that always gives `token`.
TokenSource StaticToken(std::string token);

constexpr size_t kLimiteDeResposta = 8 << 20;  // 8 MiB of a 2xx answer

class Client {
 public:
  // base: the normalised API address; prazo 0 means 30 s; http null means a
  // default client of its own.
  static base::Resultado<std::shared_ptr<Client>> New(std::string base, TokenSource token,
                                                      std::string org, std::chrono::nanoseconds prazo,
                                                      std::shared_ptr<ClienteHTTP> http,
                                                      std::string userAgent);

  // One call. `corpo`, when given, is a parsed JSON value sent compacted.
  // Gives the response body (at most 8 MiB, empty for 204) or an error.
  base::Resultado<std::string> Do(const base::Contexto& ctx, std::string_view metodo,
                                  std::string_view caminho, const json::Valor* corpo,
                                  const std::vector<CallOption>& opcoes) const;

  // A GET of an event stream: the body of a 2xx answer goes to `aoReceber`
  // as it arrives (false stops it), for as long as `ctx` allows (the call
  // deadline does not apply; `desde`, when not empty, goes as
  // Last-Event-ID). Gives the answer, its body empty and `erroDeLeitura` set
  // when the stream stopped on an error (the context's own included), or the
  // error that kept it from starting: a refusal of the API as Do gives it.
  // `aCadaVolta`, when set, is called at least every 25 ms while it runs.
  base::Resultado<RespostaHTTP> Acompanhar(const base::Contexto& ctx, std::string_view caminho,
                                           std::vector<CallOption> opcoes, std::string desde,
                                           std::function<bool(std::string_view)> aoReceber,
                                           std::function<void()> aCadaVolta = {}) const;

  std::string_view baseURL() const { return base_; }
  // The same client (address, organization, deadline, connections) with
  // another caller's credential: what a server with many callers gives each.
  std::shared_ptr<const Client> comToken(TokenSource token) const;
  // Told the status of every API answer that arrives, from any thread (set
  // before the first call; the clients made by comToken keep it).
  void observarStatus(std::function<void(int)> observador) { observador_ = std::move(observador); }
  Client(std::string base, TokenSource token, std::string org, std::chrono::nanoseconds prazo,
         std::shared_ptr<ClienteHTTP> http, std::string userAgent);

 private:
  // The request underneath Do: options, URL, body, deadline, headers, send.
  // Gives a 2xx response (its body read up to `limite(status)`) or an error.
  base::Resultado<RespostaHTTP> executar(const base::Contexto& ctx, std::string_view metodo,
                                         std::string_view caminho, const json::Valor* corpo,
                                         const std::vector<CallOption>& opcoes, std::string_view aceitar,
                                         const std::function<size_t(int)>& limite,
                                         std::function<bool(std::string_view)> fluxo = {},
                                         std::function<void()> aCadaVolta = {}) const;

  std::string base_;  // scheme://host[:port]/path, no trailing "/"
  TokenSource token_;
  std::string org_;
  std::chrono::nanoseconds prazo_;
  std::shared_ptr<ClienteHTTP> http_;
  std::string userAgent_;
  std::function<void(int)> observador_;
};

}  // namespace kivo
