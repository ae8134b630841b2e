#pragma once
// The issuer's signing keys as this server holds them: the metadata found by
// discovery and the JWK set from its jwks_uri, both fetched on first need
// and kept. A token naming a key not held makes the set be fetched again,
// at most once per interval, so a flood of tokens with made-up key ids costs
// the issuer one request per interval. Keys older than an hour are fetched
// again on the next need; if that fails, the ones held stay in use.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/contexto.h"
#include "base/resultado.h"
#include "kivo/http.h"
#include "transporte/descoberta.h"
#include "transporte/jwk.h"
#include "transporte/jwt.h"

namespace transporte {

// The least time between two fetches of the issuer's documents.
constexpr std::chrono::seconds kIntervaloEntreBuscas{30};
// Keys this old are fetched again when next needed.
constexpr std::chrono::hours kIdadeDasChaves{1};

class ChavesDoEmissor {
 public:
  // `cliente` may be null (a default client per fetch).
  ChavesDoEmissor(std::string emissor, std::shared_ptr<kivo::ClienteHTTP> cliente,
                  std::chrono::steady_clock::duration intervalo = kIntervaloEntreBuscas);

  // The keys that may check `jws`: the one its "kid" names, or, without a
  // kid, every held key that fits its algorithm. An unknown kid fetches the
  // set again when the interval allows. Fails with ErrTokenRecusado ("chave
  // desconhecida") when no key fits, or with the fetch's error when the
  // issuer could not be read and no keys are held.
  base::Resultado<std::vector<ChavePublica>> chavesPara(const base::Contexto& ctx, const JWS& jws);

  // The issuer's metadata, discovered on first need (and again after a
  // failure, at most once per interval).
  base::Resultado<MetadadosDoEmissor> metadados(const base::Contexto& ctx);

 private:
  // Fetches the metadata (when not held) and the JWK set, one caller at a
  // time, unless the last attempt is more recent than the interval. Without
  // `forcar`, keys held and younger than kIdadeDasChaves are not fetched.
  // The error is the latest failure when no attempt could be made.
  base::Erro buscar(const base::Contexto& ctx, bool forcar);

  const std::string emissor_;
  const std::shared_ptr<kivo::ClienteHTTP> cliente_;
  const std::chrono::steady_clock::duration intervalo_;

  // Held only around a fetch, so that one fetch runs at a time and callers
  // waiting for it then see its result (the wait is bounded by the client's
  // own limit per exchange, not by the waiting caller's context); never
  // taken while holding trava_.
  std::mutex busca_;
  // Guards every member below; held only to read or replace them, never
  // across a network exchange.
  mutable std::mutex trava_;
  std::optional<MetadadosDoEmissor> metadados_;
  std::shared_ptr<const std::vector<ChavePublica>> chaves_;
  std::chrono::steady_clock::time_point buscadasEm_{};  // when chaves_ arrived
  std::optional<std::chrono::steady_clock::time_point> ultimaTentativa_;
  base::Erro ultimaFalha_;
};

}  // namespace transporte
