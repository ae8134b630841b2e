#pragma once
// Renewal of a session brokered by the platform, through the Kivo API itself:
// the login entry's sentinel errors, the API root, the POST to the platform,
// and the renewal's outcome that both renewals share.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/contexto.h"
#include "base/erro.h"
#include "base/resultado.h"
#include "kivo/http.h"
#include "kivo/sessao.h"
#include "kivo/troca_de_identidade.h"

namespace kivo {

// The login entry's answers, each one value compared by identity.
extern const base::Erro ErrAutorizacaoPendente;  // "kivo: autorização pendente"
extern const base::Erro ErrPollingRapido;        // "kivo: polling rápido demais"
extern const base::Erro ErrAutorizacaoRecusada;  // "kivo: autorização recusada"
extern const base::Erro ErrCodigoExpirado;       // "kivo: código expirado"
extern const base::Erro ErrEntradaIndisponivel;  // "kivo: entrada por e-mail indisponível nesta instalação"
extern const base::Erro ErrTentativasDemais;     // "kivo: tentativas demais; espere um minuto"
// The session can no longer be renewed (at the platform or at its provider).
extern const base::Erro ErrSessaoInvalida;  // "kivo: a sessão não vale mais"

// A successful brokered renewal.
struct RespostaDeDispositivo {
  std::string AccessToken;   // access_token
  std::string RefreshToken;  // refresh_token; empty keeps the old one
  int64_t ExpiraEmSeg = 0;   // expires_in
  std::string Sessao;        // sessao; empty keeps the old handle
};

// Renews a brokered session at its own BaseAPI. On failure the session given
// is returned as it was, beside the error.
struct Renovada {
  Sessao sessao;
  base::Erro erro;
};
Renovada RenovarPelaAPI(const base::Contexto& ctx, ClienteHTTP* cliente, const Sessao& s);

// POSTs `campos` as one JSON object (keys sorted) to raizDaAPI(endereco) +
// caminho, with Content-Type and Accept application/json and nothing else.
base::Resultado<Postagem> postarNoKivo(const base::Contexto& ctx, ClienteHTTP* cliente,
                                       std::string_view endereco, std::string_view caminho,
                                       const std::map<std::string, std::string>& campos);

// The API root: trimmed, trailing "/" removed, one "/api/v1" suffix removed.
base::Resultado<std::string> raizDaAPI(std::string_view endereco);

// The login entry's refusal as an error: a known `error` code first, then
// 404/503 as ErrEntradaIndisponivel, then "kivo: a entrada respondeu %d".
base::Erro erroDaEntrada(std::string_view corpo, int status);

// `agora` plus `segundos` (> 0) carrying the machine's local offset at that
// instant. Lifetimes beyond a century are taken as a century.
Instante expiracaoDepois(const Instante& agora, int64_t segundos);

}  // namespace kivo
