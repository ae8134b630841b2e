#pragma once
// The rules of following a redirect, apart from the transfer that meets it:
// where it may lead, what the next request is, and which headers go along.
// Pure functions over addresses, methods and header names.
#include <string>
#include <string_view>

#include "base/erro.h"
#include "base/resultado.h"

namespace kivo {

// One request on the wire: the first, or one a redirect led to.
struct Salto {
  std::string metodo;
  std::string url;
  const std::string* corpo = nullptr;
  bool comCredenciais = true;        // the headers of soParaAOrigem go along
  bool comCabecalhosDeCorpo = true;  // the headers of descreveOCorpo go along
};

// Why a redirect from `de` may not be followed to `para` (both absolute, as
// libcurl resolves them), or an empty error: only http and https are
// followed, and never from https down to plain http.
base::Erro recusaDeRedirecionamento(std::string_view de, std::string_view para);
// Why a request of `metodo` first sent to `primeira` may not follow a redirect
// to `para`, or an empty error: a read (GET, HEAD) may leave the origin
// (scheme, host, port) of the first address; any other method stays with it,
// for another origin would receive the write, with its body, and its answer
// would stand for one the first never gave.
base::Erro recusaForaDaOrigem(std::string_view metodo, std::string_view primeira, std::string_view para);

// The request that follows `atual` answered by a redirect of `status` to
// `para`, the exchange having begun as `metodoOriginal` to `urlOriginal`; or
// why it is not followed. 301, 302 and 303 turn every method but GET and HEAD
// into a GET and drop the body with the headers that describe it; 307 and 308
// keep method and body. The credentials go only back to the first origin.
base::Resultado<Salto> proximoSalto(const Salto& atual, int status, std::string para,
                                    std::string_view metodoOriginal, std::string_view urlOriginal);

// Headers that describe a body, dropped with it.
bool descreveOCorpo(std::string_view nome);
// Headers that go only to the first address's origin: the credentials, and the
// organization the call acts for.
bool soParaAOrigem(std::string_view nome);

}  // namespace kivo
