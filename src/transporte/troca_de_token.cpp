/*
 * Gets a token for the platform API by trading the caller's token at the issuer, and keeps the
 * result in memory. tokenPara checks the cache, which is keyed by a SHA-256 digest of the caller's
 * token. If no entry is valid, it joins an exchange that is already in flight for that digest, or
 * registers its own. It then calls trocar outside the lock, stores the result with guardar and
 * wakes the callers that were waiting. Every secret held in a std::string along the way is wiped
 * with apagar before it is dropped.
 */
#include "transporte/troca_de_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/url.h"
#include "json/json.h"
#include "kivo/base64.h"
#include "kivo/troca_de_identidade.h"

namespace transporte {
namespace {

using namespace std::chrono_literals;

// OPENSSL_cleanse zeroes the bytes in a way the compiler may not remove as a dead store. Only then
// is the string emptied.
void apagar(std::string& segredo) {
  if (!segredo.empty()) OPENSSL_cleanse(segredo.data(), segredo.size());
  segredo.clear();
}

// The cache key: SHA-256 of the caller's token, 32 raw bytes; empty if
// OpenSSL fails (the token is then exchanged and not kept).
std::string resumo(std::string_view token) {
  // For SHA-256, n comes back as 32, so the key is 32 raw bytes and not hex text.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(token.data(), token.size(), md, &n, EVP_sha256(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(md), n);
}

// An error code from the issuer, fit for a message: at most 64 printable
// ASCII characters, quoted.
std::string codigoDeErro(std::string_view codigo) {
  // Keeps at most the first 64 bytes. Any byte that is not printable ASCII becomes '?', and this
  // includes space and every byte from 0x7f up. For example, "bad code\n" becomes "bad?code?".
  std::string limpo;
  for (char c : codigo.substr(0, 64)) limpo += (c > 0x20 && c < 0x7f) ? c : '?';
  return limpo;
}

// These two errors mean the caller stopped waiting; they are not the issuer's answer. A waiter
// that sees one retries the exchange itself instead of sharing the failure.
bool foiDesistencia(const base::Erro& e) { return e.e(base::ErrCancelado) || e.e(base::ErrPrazoEstourado); }

}  // namespace

TrocaDeToken::TrocaDeToken(OpcoesDaTroca opcoes, std::shared_ptr<kivo::ClienteHTTP> cliente)
    : opcoes_(std::move(opcoes)), cliente_(std::move(cliente)) {}

// Wipes every cached platform token before the map frees its memory.
TrocaDeToken::~TrocaDeToken() {
  std::lock_guard<std::mutex> g(trava_);
  for (auto& [chave, entrada] : cache_) apagar(entrada.token);
}

size_t TrocaDeToken::entradas() const {
  std::lock_guard<std::mutex> g(trava_);
  return cache_.size();
}

// Reads naOrdem before the map entry is erased, since the iterator is gone afterwards. This keeps
// the rule that cache_ and ordem_ hold the same digests.
void TrocaDeToken::esquecer(std::unordered_map<std::string, Entrada>::iterator it) {
  apagar(it->second.token);
  ordem_.erase(it->second.naOrdem);
  cache_.erase(it);
}

void TrocaDeToken::guardar(const std::string& chave, std::string token, Relogio::time_point validoAte) {
  // Drops any old entry for this digest first, so ordem_ never lists one digest twice.
  if (auto it = cache_.find(chave); it != cache_.end()) esquecer(it);
  // When full, expired entries go first (a pass over all of them, so only
  // then); then, while still full, the oldest.
  if (cache_.size() >= opcoes_.maximoDeEntradas) {
    const auto agora = Relogio::now();
    // o is advanced before esquecer runs, because esquecer erases the list node that o pointed to.
    for (auto o = ordem_.begin(); o != ordem_.end();) {
      auto it = cache_.find(*o);
      ++o;
      if (it != cache_.end() && it->second.validoAte <= agora) esquecer(it);
    }
  }
  while (!ordem_.empty() && cache_.size() >= opcoes_.maximoDeEntradas) esquecer(cache_.find(ordem_.front()));
  // With a capacity of 0, the loop above has already emptied the cache, and nothing is kept.
  if (opcoes_.maximoDeEntradas == 0) return;
  ordem_.push_back(chave);
  // naOrdem points at the list node just pushed, so esquecer can remove it in constant time.
  cache_.emplace(chave, Entrada{std::move(token), validoAte, std::prev(ordem_.end())});
}

base::Resultado<std::string> TrocaDeToken::tokenPara(const base::Contexto& ctx, std::string_view endpoint,
                                                     std::string_view tokenDoSujeito, int64_t expiraDoSujeito) {
  if (tokenDoSujeito.empty()) return base::Erro::novo("troca: sem token do chamador");
  const std::string chave = resumo(tokenDoSujeito);
  if (chave.empty()) return base::Erro::novo("troca: SHA-256 indisponível");

  std::unique_lock<std::mutex> l(trava_);
  std::shared_ptr<EmCurso> minha;
  while (!minha) {
    if (auto it = cache_.find(chave); it != cache_.end()) {
      // Returns a copy of the token. An entry at or past validoAte is dropped on the next line.
      if (Relogio::now() < it->second.validoAte) return it->second.token;
      esquecer(it);
    }
    auto voo = emCurso_.find(chave);
    // No exchange for this token is in flight, so this caller registers one. Others asking for the
    // same token then wait on it instead of calling the issuer too.
    if (voo == emCurso_.end()) {
      minha = std::make_shared<EmCurso>();
      emCurso_.emplace(chave, minha);
      break;
    }
    // Another caller is exchanging this very token: its answer is ours.
    std::shared_ptr<EmCurso> outra = voo->second;
    // Waits in 25 ms slices so that a cancelled or expired ctx is noticed even when no notify_all
    // comes.
    while (!outra->pronta) {
      if (base::Erro e = ctx.erro()) return base::Erro::comPrefixo("troca: ", e);
      terminou_.wait_for(l, 25ms);
    }
    // Unless that caller gave up: then the exchange is ours to make.
    if (outra->resultado.ok() || !foiDesistencia(outra->resultado.erro())) return outra->resultado;
  }
  // The lock is released during the HTTP request, so exchanges for other tokens and cache hits are
  // not blocked.
  l.unlock();

  // Taken before the request, so the lifetime is counted from before sending and the entry expires
  // early, not late.
  const auto antes = Relogio::now();
  base::Resultado<std::pair<std::string, int64_t>> r = trocar(ctx, endpoint, tokenDoSujeito);
  // The token is copied into resultado here, because r->first may be moved into the cache below.
  base::Resultado<std::string> resultado = r ? base::Resultado<std::string>(r->first) : r.erro();

  l.lock();
  // expires_in of 0 (missing or not a whole number) means nothing is kept. Example: antes = T,
  // expires_in = 300 and margem = 60 give T+240. This is then capped at the caller token's expiry.
  if (r && r->second > 0) {
    auto validoAte = std::min(antes + std::chrono::seconds(r->second) - opcoes_.margem,
                              Relogio::time_point(std::chrono::seconds(expiraDoSujeito)));
    // An entry whose validity is already in the past is never stored.
    if (validoAte > Relogio::now()) guardar(chave, std::move(r->first), validoAte);
  }
  // Wipes whatever is left in r->first, whether that is the full token or a moved-from string.
  if (r) apagar(r->first);
  // Publishes the result under the lock. The emCurso_ entry is removed before waking the waiters,
  // so a retrying waiter can register a new exchange.
  minha->resultado = resultado;
  minha->pronta = true;
  emCurso_.erase(chave);
  terminou_.notify_all();
  return resultado;
}

base::Resultado<std::pair<std::string, int64_t>> TrocaDeToken::trocar(const base::Contexto& ctx,
                                                                      std::string_view endpoint,
                                                                      std::string_view tokenDoSujeito) {
  kivo::RequisicaoHTTP req;
  req.metodo = "POST";
  req.url = std::string(endpoint);
  // The id and the secret are escaped before being joined with ':', so a ':' inside either cannot
  // shift where the pair splits.
  std::string credencial =
      base::escaparComponente(opcoes_.clienteId) + ":" + base::escaparComponente(opcoes_.clienteSegredo);
  req.cabecalhos = {{"Authorization", "Basic " + kivo::codificarBase64(credencial)},
                    {"Content-Type", "application/x-www-form-urlencoded"},
                    {"Accept", "application/json"}};
  // The plain credential is wiped once its Base64 form is in the header.
  apagar(credencial);
  req.corpo = base::codificarFormulario({
      {"grant_type", {std::string(kTrocaDeToken)}},
      {"subject_token", {std::string(tokenDoSujeito)}},
      {"subject_token_type", {std::string(kTipoAccessToken)}},
      {"requested_token_type", {std::string(kTipoAccessToken)}},
      {"resource", {opcoes_.recurso}},
  });
  // The callback ignores the status and gives kivo::kLimiteDeIdentidade for every one.
  auto resp = kivo::doHTTP(ctx, cliente_.get(), req, [](int) { return kivo::kLimiteDeIdentidade; });
  // Wipes the header that carries the client secret and the body that carries the caller's token.
  // This happens before the error checks, so it runs on every path.
  apagar(req.cabecalhos[0].second);
  apagar(*req.corpo);
  if (!resp) return base::Erro::comPrefixo("troca: falar com o emissor: ", resp.erro());
  if (resp->erroDeLeitura) return base::Erro::comPrefixo("troca: ", resp->erroDeLeitura);

  auto doc = json::analisar(resp->corpo);
  std::optional<json::Valor> raiz;
  // raiz is set only for a JSON object body. Otherwise texto yields an empty string for every
  // field.
  if (doc && doc->raiz().tipo() == json::Tipo::Objeto) raiz = doc->raiz();
  // A field that is missing or not a string yields an empty string.
  auto texto = [&](std::string_view nome) -> std::string {
    auto v = raiz ? json::ultimoExato(*raiz, nome) : std::nullopt;
    return v && v->tipo() == json::Tipo::Texto ? std::string(v->texto()) : std::string();
  };
  const std::string status = std::to_string(resp->status);
  // On any status other than 200, the message names only the status or the cleaned error code,
  // never a token.
  if (resp->status != 200) {
    std::string codigo = texto("error");
    if (codigo.empty()) return base::Erro::novo("troca: o emissor respondeu " + status);
    return base::Erro::novo("troca: o emissor recusou a troca (" + codigoDeErro(codigo) + ")");
  }
  if (!raiz) return base::Erro::novo("troca: o emissor respondeu 200 com um corpo que não é um objeto JSON");
  std::string token = texto("access_token");
  if (token.empty()) return base::Erro::novo("troca: o emissor respondeu sem access_token");
  // An issuer that echoes the caller's token back is refused, so that token is never sent on to
  // the platform API.
  if (token == tokenDoSujeito) {
    apagar(token);
    return base::Erro::novo("troca: o emissor devolveu o próprio token do chamador");
  }
  std::string tipo = texto("token_type");
  // A missing token_type is accepted; "Bearer" is matched in any letter case.
  if (!tipo.empty() && !base::iguaisSemCaixa(tipo, "Bearer")) {
    apagar(token);
    return base::Erro::novo("troca: o emissor deu um token do tipo " + base::citar(codigoDeErro(tipo)) +
                            ", não Bearer");
  }
  // Without a lifetime (or with one that is no whole number) the token is
  // used for this call and not kept.
  int64_t expira = 0;
  // A failure to read expires_in is ignored, so expira stays 0.
  if (auto o = json::Objeto::de(*raiz); o) base::ignorar(o->inteiro("expires_in", expira));
  // The response body holds the platform token, so it is wiped here.
  apagar(resp->corpo);
  return std::make_pair(std::move(token), expira);
}

}  // namespace transporte
