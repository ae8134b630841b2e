/*
 * Keeps an issuer's discovery metadata and JWK set in memory and fetches them again on demand.
 * chavesPara and metadados read the held state under trava_ and call buscar when it is missing or
 * stale, or lacks the named key. buscar serialises fetches on busca_ and throttles them by the
 * interval. It runs discovery and the JWKS GET outside trava_, then stores either the new keys or
 * the failure. Readers take shared_ptr snapshots of the key vector, so a replacement never
 * disturbs keys already in use.
 */
#include "transporte/jwks.h"

#include <utility>

#include "kivo/troca_de_identidade.h"

namespace transporte {
namespace {

using Relogio = std::chrono::steady_clock;

// A JWK set of 100 RSA keys of 4096 bits stays well below this.
constexpr size_t kLimiteDoJWKS = 512 * 1024;

}  // namespace

ChavesDoEmissor::ChavesDoEmissor(std::string emissor, std::shared_ptr<kivo::ClienteHTTP> cliente,
                                 Relogio::duration intervalo)
    : emissor_(std::move(emissor)), cliente_(std::move(cliente)), intervalo_(intervalo) {}

base::Erro ChavesDoEmissor::buscar(const base::Contexto& ctx, bool forcar) {
  // busca_ is taken before trava_, and trava_ is dropped before any network call. inicio is read
  // after the wait, so the freshness test sees a fetch that finished meanwhile.
  std::lock_guard<std::mutex> umaBusca(busca_);
  const Relogio::time_point inicio = Relogio::now();
  std::optional<MetadadosDoEmissor> metadados;
  std::optional<Relogio::time_point> anterior;
  {
    std::lock_guard<std::mutex> g(trava_);
    // Another caller may have fetched while this one waited for busca_.
    const bool frescas = chaves_ && inicio - buscadasEm_ < kIdadeDasChaves;
    if (!forcar && frescas) return {};
    // Within the interval after the last attempt, the stored failure is returned. It is empty when
    // that attempt succeeded, so a forced refetch right after a success reports no error.
    if (ultimaTentativa_ && inicio - *ultimaTentativa_ < intervalo_) return ultimaFalha_;
    // Kept so that a cancelled attempt can be undone below.
    anterior = ultimaTentativa_;
    ultimaTentativa_ = inicio;
    metadados = metadados_;
  }

  base::Erro falha;
  if (!metadados) {
    auto m = descobrirEmissor(ctx, cliente_.get(), emissor_);
    if (m) {
      metadados = std::move(*m);
    } else {
      falha = m.erro();
    }
  }
  std::shared_ptr<const std::vector<ChavePublica>> chaves;
  if (!falha) {
    kivo::RequisicaoHTTP req;
    req.metodo = "GET";
    req.url = metadados->jwksUri;
    req.cabecalhos = {{"Accept", "application/json"}};
    // Only a 200 body may be read, up to kLimiteDoJWKS; any other status gets a limit of 0.
    auto resp = kivo::doHTTP(ctx, cliente_.get(), req, [](int status) { return status == 200 ? kLimiteDoJWKS : 0; });
    if (!resp) {
      falha = base::Erro::comPrefixo("jwks: falar com o emissor: ", resp.erro());
    } else if (resp->status != 200) {
      falha = base::Erro::novo("jwks: o emissor respondeu " + std::to_string(resp->status) + " em " +
                               base::citar(req.url));
    } else if (resp->erroDeLeitura) {
      falha = base::Erro::comPrefixo("jwks: ", resp->erroDeLeitura);
    } else if (auto lidas = lerConjuntoJWK(resp->corpo); !lidas) {
      falha = lidas.erro();
    } else {
      chaves = std::make_shared<const std::vector<ChavePublica>>(std::move(*lidas));
    }
  }

  std::lock_guard<std::mutex> g(trava_);
  if (chaves) {
    metadados_ = std::move(metadados);
    chaves_ = std::move(chaves);
    buscadasEm_ = Relogio::now();
    ultimaFalha_ = {};
    return {};
  }
  // Keys that could not be had because this caller gave up are no reason to
  // keep the others from trying.
  if (ctx.terminado()) {
    ultimaTentativa_ = anterior;
    return falha;
  }
  // The metadata is found again next time: the jwks_uri may have moved.
  if (metadados_ && metadados) metadados_.reset();
  // The failure is kept for callers throttled within the interval, and the keys already in chaves_
  // stay in use.
  ultimaFalha_ = falha;
  return falha;
}

base::Resultado<std::vector<ChavePublica>> ChavesDoEmissor::chavesPara(const base::Contexto& ctx, const JWS& jws) {
  bool buscou = false;
  while (true) {
    std::shared_ptr<const std::vector<ChavePublica>> chaves;
    bool velhas = false;
    {
      std::lock_guard<std::mutex> g(trava_);
      chaves = chaves_;
      velhas = chaves_ && Relogio::now() - buscadasEm_ >= kIdadeDasChaves;
    }
    if (!buscou && (!chaves || velhas)) {
      base::Erro falha = buscar(ctx, false);
      buscou = true;
      // Stale keys that could not be refreshed are still used. The failure counts only when there
      // are no keys at all, and only after rechecking chaves_, which a concurrent fetch may have
      // filled.
      if (falha && !chaves) {
        std::lock_guard<std::mutex> g(trava_);
        if (!chaves_) return falha;
      }
      continue;
    }
    if (!chaves) return base::Erro::novo("jwks: nenhuma chave do emissor");

    // Example: keys are fresh and the token's kid "k2" is not held. The first pass finds nothing,
    // and a forced fetch runs or is throttled. The loop then re-reads chaves_, and a second miss
    // is refused because buscou is now true.
    std::vector<ChavePublica> servem;
    for (const ChavePublica& c : *chaves) {
      if (!jws.kid.empty() && c.kid() != jws.kid) continue;
      if (chaveServe(c, jws.alg)) servem.push_back(c);
    }
    if (!servem.empty()) return servem;
    // A kid not held may be a key the issuer has just started to use.
    if (jws.kid.empty() || buscou) return base::Erro::envolver("chave desconhecida", ErrTokenRecusado);
    // Its error is dropped: a failed or throttled refetch leaves the held keys, and the next pass
    // refuses if still no key fits.
    base::ignorar(buscar(ctx, true));
    buscou = true;
  }
}

base::Resultado<MetadadosDoEmissor> ChavesDoEmissor::metadados(const base::Contexto& ctx) {
  {
    std::lock_guard<std::mutex> g(trava_);
    if (metadados_) return *metadados_;
  }
  // A forced fetch that failed drops metadados_ but keeps fresh keys. When that has happened,
  // buscar returns without fetching, and the fallback error below is what the caller gets.
  base::Erro falha = buscar(ctx, false);
  std::lock_guard<std::mutex> g(trava_);
  if (metadados_) return *metadados_;
  return falha ? falha : base::Erro::novo("descoberta: o emissor ainda não foi lido");
}

}  // namespace transporte
