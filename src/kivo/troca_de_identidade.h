#pragma once
// The HTTP exchanges of both renewals with the identity side (the OpenID
// provider, or the platform's own renewal entry): the default client, the
// size an answer is read up to, and a POST of a form or JSON object that asks
// for JSON back.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/contexto.h"
#include "base/resultado.h"
#include "kivo/http.h"

namespace kivo {

// Identity answers are read up to this size; a longer one is cut and then
// fails to decode.
constexpr size_t kLimiteDeIdentidade = 256 * 1024;
// The default client's overall limit per exchange.
constexpr std::chrono::milliseconds kTempoDoClientePadrao{30'000};

// Sends `req` with `cliente`, or with a new default client (30 s overall per
// exchange, covering connection, request, redirects and the body) when it is
// null. `ctx` bounds it as well. The body is read up to `limite(status)`.
base::Resultado<RespostaHTTP> doHTTP(const base::Contexto& ctx, ClienteHTTP* cliente, const RequisicaoHTTP& req,
                                     const std::function<size_t(int)>& limite);

// An answer of the identity side: every status that came with a readable body.
struct Postagem {
  std::string corpo;
  int status = 0;
};

// POSTs `corpo` (of media type `tipo`) to `url` with Content-Type `tipo`,
// Accept application/json and nothing else, reading the answer up to
// kLimiteDeIdentidade. An address holding a control character is refused
// before anything is sent ("kivo: o endereço ... tem caractere de controle");
// a failure to get an answer comes back after `falarCom` ("kivo: falar com
// ...: "); a body that broke off comes back as its own read error.
base::Resultado<Postagem> postar(const base::Contexto& ctx, ClienteHTTP* cliente, std::string url,
                                 std::string_view tipo, std::string corpo, std::string_view falarCom);

}  // namespace kivo
