#pragma once
// OAuth 2.0 Token Exchange (RFC 8693) at the issuer's token endpoint: the
// caller's verified access token is traded for one the platform API accepts,
// so the caller's own token never goes past this server. This server asks
// as a confidential client (client_secret_basic).
//
// Tokens obtained are kept per caller token until 60 s before they expire
// (and never past the caller token's own expiry), keyed by a SHA-256 digest
// of the caller's token: the token itself is never kept. At most
// `maximoDeEntradas` are kept, the oldest given up first. Callers asking for
// the same token at once wait for one exchange.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/contexto.h"
#include "base/resultado.h"
#include "kivo/http.h"

namespace transporte {

constexpr std::string_view kTrocaDeToken = "urn:ietf:params:oauth:grant-type:token-exchange";
constexpr std::string_view kTipoAccessToken = "urn:ietf:params:oauth:token-type:access_token";

struct OpcoesDaTroca {
  std::string clienteId;
  std::string clienteSegredo;
  std::string recurso;  // the platform API's address, sent as "resource"
  size_t maximoDeEntradas = 10'000;
  // A token is given up this long before its expiry.
  std::chrono::seconds margem{60};
};

class TrocaDeToken {
 public:
  // `cliente` may be null (a default client per exchange).
  TrocaDeToken(OpcoesDaTroca opcoes, std::shared_ptr<kivo::ClienteHTTP> cliente);
  ~TrocaDeToken();
  TrocaDeToken(const TrocaDeToken&) = delete;
  TrocaDeToken& operator=(const TrocaDeToken&) = delete;

  // The platform token for `tokenDoSujeito` (which expires at `expiraDoSujeito`,
  // seconds since the Unix epoch), from the cache or exchanged at `endpoint`.
  // A refusal names the issuer's error code, never a token.
  base::Resultado<std::string> tokenPara(const base::Contexto& ctx, std::string_view endpoint,
                                         std::string_view tokenDoSujeito, int64_t expiraDoSujeito);

  // Entries held now (for the tests).
  size_t entradas() const;

 private:
  using Relogio = std::chrono::system_clock;
  struct Entrada {
    std::string token;
    Relogio::time_point validoAte;
    std::list<std::string>::iterator naOrdem;
  };
  // One exchange in flight, shared by the callers waiting for it.
  struct EmCurso {
    bool pronta = false;  // guarded by TrocaDeToken::trava_
    base::Resultado<std::string> resultado = base::Erro::novo("troca em curso");  // the same
  };

  // One exchange: the token and its expires_in (0 when not given).
  base::Resultado<std::pair<std::string, int64_t>> trocar(const base::Contexto& ctx, std::string_view endpoint,
                                                          std::string_view tokenDoSujeito);
  // Under trava_: keeps `token` for `chave` until `validoAte`; when the
  // cache is full, drops expired entries and then the oldest. (An expired
  // entry otherwise goes when its token is next asked for.)
  void guardar(const std::string& chave, std::string token, Relogio::time_point validoAte);
  void esquecer(std::unordered_map<std::string, Entrada>::iterator it);

  const OpcoesDaTroca opcoes_;
  const std::shared_ptr<kivo::ClienteHTTP> cliente_;

  // Guards cache_, ordem_, emCurso_ and every EmCurso they point to; never
  // held across an exchange.
  mutable std::mutex trava_;
  std::condition_variable terminou_;  // an EmCurso became pronta
  std::unordered_map<std::string, Entrada> cache_;  // digest of the caller's token -> entry
  std::list<std::string> ordem_;                     // digests, oldest first
  std::unordered_map<std::string, std::shared_ptr<EmCurso>> emCurso_;
};

}  // namespace transporte
