/*
 * Renews a platform-brokered session by POSTing its refresh token and handle to the API that
 * issued it, and maps the login entry's error codes onto fixed sentinel errors. raizDaAPI
 * normalises the address, postarNoKivo builds a flat JSON body and sends it through postar, and
 * erroDaEntrada turns a refusal's body and status into a sentinel or a generic error.
 * RenovarPelaAPI decodes a 200 answer into an updated copy of the session and sets its expiry with
 * expiracaoDepois. On every failure the caller gets the old session back unchanged, beside the
 * error.
 */
#include "kivo/dispositivo_kivo.h"

#include "base/texto.h"
#include "base/url.h"

#include <limits>
#include <utility>

#include "json/json.h"

namespace kivo {

// erroDaEntrada returns these same objects, so a caller can compare a result against them.
const base::Erro ErrAutorizacaoPendente = base::Erro::novo("kivo: autorização pendente");
const base::Erro ErrPollingRapido = base::Erro::novo("kivo: polling rápido demais");
const base::Erro ErrAutorizacaoRecusada = base::Erro::novo("kivo: autorização recusada");
const base::Erro ErrCodigoExpirado = base::Erro::novo("kivo: código expirado");
const base::Erro ErrEntradaIndisponivel =
    base::Erro::novo("kivo: entrada por e-mail indisponível nesta instalação");
const base::Erro ErrTentativasDemais = base::Erro::novo("kivo: tentativas demais; espere um minuto");
const base::Erro ErrSessaoInvalida = base::Erro::novo("kivo: a sessão não vale mais");

namespace {

// Appended to the API root, never to the "/api/v1" form.
const char kCaminhoDeRenovacao[] = "/auth/dispositivo/renovar";

// Holds the refusal's "error" member; it is left empty when the body gives no usable code.
struct ErroDaEntrada {
  std::string Erro;  // error
};

}  // namespace

Instante expiracaoDepois(const Instante& agora, int64_t segundos) {
  // The clock below counts nanoseconds since 1970 in 64 bits, which ends in
  // 2262; a century is more than any token lives.
  constexpr int64_t kMaximo = 100LL * 365 * 86400;
  // The cap is 100 × 365 × 86400 = 3,153,600,000 seconds. Anything longer is cut to that, so the
  // addition below stays inside the clock's range.
  if (segundos > kMaximo) segundos = kMaximo;
  using std::chrono::nanoseconds;
  // Rebuilds the exact instant from whole seconds plus nanoseconds. For example, 12:00:00.5 plus
  // 3600 gives 13:00:00.5.
  auto t = std::chrono::sys_time<nanoseconds>(agora.segundos.time_since_epoch()) + nanoseconds(agora.nanos);
  return Instante::local(t + std::chrono::seconds(segundos));
}

base::Resultado<std::string> raizDaAPI(std::string_view endereco) {
  std::string_view r = base::semBarrasFinais(base::aparar(endereco));
  if (r.empty()) return base::Erro::novo("kivo: endereço da API vazio");
  constexpr std::string_view kSufixo = "/api/v1";
  if (r.size() >= kSufixo.size() && r.substr(r.size() - kSufixo.size()) == kSufixo) {
    r.remove_suffix(kSufixo.size());
  }
  return std::string(r);
}

base::Resultado<Postagem> postarNoKivo(const base::Contexto& ctx, ClienteHTTP* cliente,
                                       std::string_view endereco, std::string_view caminho,
                                       const std::map<std::string, std::string>& campos) {
  if (base::aparar(endereco).empty()) return base::Erro::novo("kivo: endereço da API vazio");
  auto raiz = raizDaAPI(endereco);
  if (!raiz) return raiz.erro();

  // std::map keeps the keys in sorted order.
  std::string corpo;
  json::Escritor w(corpo);
  w.abrirObjeto();
  // Every value is written as a JSON string, so the body is a flat object of strings.
  for (const auto& [chave, valor] : campos) {
    w.chave(chave);
    w.texto(valor);
  }
  w.fecharObjeto();

  return postar(ctx, cliente, *raiz + std::string(caminho), "application/json", std::move(corpo),
                "kivo: falar com o Kivo: ");
}

base::Erro erroDaEntrada(std::string_view corpo, int status) {
  ErroDaEntrada e;
  // A body that does not decode gives no code; that failure is not reported.
  if (auto doc = json::analisar(corpo)) {
    if (auto obj = json::Objeto::de(doc->raiz())) {
      // A missing or non-string member clears any partial value, so no half-read text can match a
      // code below.
      if (obj->texto("error", e.Erro)) e.Erro.clear();
    }
  }
  // A known code wins over the status: a 404 whose body says "slow_down" gives ErrPollingRapido.
  static const std::pair<std::string_view, const base::Erro*> kCodigos[] = {
      {"slow_down", &ErrPollingRapido},
      {"indisponivel", &ErrEntradaIndisponivel},
      {"access_denied", &ErrAutorizacaoRecusada},
      {"expired_token", &ErrCodigoExpirado},
      {"invalid_grant", &ErrSessaoInvalida},
      {"authorization_pending", &ErrAutorizacaoPendente},
      {"excesso_de_tentativas", &ErrTentativasDemais},
  };
  for (const auto& [codigo, erro] : kCodigos) {
    if (e.Erro == codigo) return *erro;
  }
  // Without a known code, only 404 and 503 mean the entry is unavailable; a 500, for example,
  // gives "kivo: a entrada respondeu 500".
  if (status == 503 || status == 404) return ErrEntradaIndisponivel;
  return base::Erro::novo("kivo: a entrada respondeu " + std::to_string(status));
}

Renovada RenovarPelaAPI(const base::Contexto& ctx, ClienteHTTP* cliente, const Sessao& s) {
  // With no refresh token or handle there is nothing to send, so this fails before any network
  // call.
  if (s.RefreshToken.empty() || s.Contexto.empty()) return {s, ErrSessaoInvalida};

  // Always the API that brokered the session, never the one the server talks to.
  auto post = postarNoKivo(ctx, cliente, s.BaseAPI, kCaminhoDeRenovacao,
                           {{"sessao", s.Contexto}, {"refresh_token", s.RefreshToken}});
  if (!post) return {s, post.erro()};
  // Any status other than 200 is a refusal, including other 2xx; for example, 400 with
  // "invalid_grant" gives ErrSessaoInvalida.
  if (post->status != 200) return {s, erroDaEntrada(post->corpo, post->status)};

  RespostaDeDispositivo r;
  base::Erro falha;
  auto doc = json::analisar(post->corpo);
  if (!doc) {
    falha = doc.erro();
  } else if (auto obj = json::Objeto::de(doc->raiz()); !obj) {
    falha = obj.erro();
  } else {
    // Each member is read only if the previous read succeeded. The first failure is the one
    // wrapped below.
    falha = obj->texto("access_token", r.AccessToken);
    if (!falha) falha = obj->texto("refresh_token", r.RefreshToken);
    if (!falha) falha = obj->inteiro("expires_in", r.ExpiraEmSeg);
    if (!falha) falha = obj->texto("sessao", r.Sessao);
  }
  if (falha) return {s, base::Erro::comPrefixo("kivo: a resposta da renovação não é o JSON esperado: ", falha)};

  // A session without an access token would be refused by every vault and
  // leave the user logged out; keep the old one and say why.
  if (r.AccessToken.empty()) return {s, base::Erro::novo("kivo: a renovação veio sem access_token")};

  // Starts from a copy of the old session, so BaseAPI and every field not in the answer carry
  // over. An empty refresh_token or sessao keeps the old value.
  Sessao n = s;
  n.AccessToken = r.AccessToken;
  if (!r.RefreshToken.empty()) n.RefreshToken = r.RefreshToken;
  if (!r.Sessao.empty()) n.Contexto = r.Sessao;
  // An expires_in of 0 or less leaves the expiry empty; 3600 gives now plus one hour.
  n.ExpiraEm = r.ExpiraEmSeg > 0 ? expiracaoDepois(Instante::agora(), r.ExpiraEmSeg) : Instante{};
  return {std::move(n), {}};
}

}  // namespace kivo
