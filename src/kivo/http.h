#pragma once
// One HTTP exchange over libcurl, shared by the API client and the identity
// requests. Any status is a response; only failing to get one is an error (a
// proxy that refuses the tunnel, whatever its status, is one: see
// kivo/proxy.h).
// TLS against the system trust store (SSL_CERT_FILE / SSL_CERT_DIR honoured),
// proxies from the environment, redirects followed (see `enviar`), the path
// sent as built, the connection kept for the next exchange. Verbose output is
// never on. The wire syntax of a request (its method, header names and
// values, the address) is judged here and nowhere else.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/contexto.h"
#include "base/resultado.h"
#include "kivo/redirecionamento.h"

namespace kivo {

struct FuncoesCurl;

// A method or a header name: a non-empty HTTP token (ASCII letters, digits and
// "!#$%&'*+-.^_`|~").
bool tokenHTTP(std::string_view texto);
// CR, LF or NUL: a value holding one would split its header line.
bool quebraDeLinha(std::string_view texto);

struct RespostaHTTP;
// Why the body of a final answer, read to its end, belies the length the
// answer announced, or an empty error: each Content-Length must be one decimal
// number that fits in 64 bits and equal the bytes received. A body sent with a
// Transfer-Encoding has no length to hold it to, nor has a status that never
// carries one (1xx, 204, 304).
base::Erro recusaDoTamanhoDoCorpo(const RespostaHTTP& r);

struct RequisicaoHTTP {
  std::string metodo;  // GET, POST, ...
  std::string url;     // absolute, already escaped
  std::vector<std::pair<std::string, std::string>> cabecalhos;  // name, value, in order
  std::optional<std::string> corpo;
  // When set, the body of a 2xx final answer is handed here as it arrives
  // instead of being kept (RespostaHTTP::corpo stays empty); returning false
  // ends the exchange there, as a body read to its end. Such an exchange
  // lasts as long as its context allows: the client's own limit is not
  // applied to it.
  std::function<bool(std::string_view)> fluxo;
  // When set, called on the exchange's thread between its waits (at least
  // every 25 ms while it runs): what must happen in time while a stream is
  // quiet.
  std::function<void()> aCadaVolta;
};

struct RespostaHTTP {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> cabecalhos;  // names in lower case
  std::string corpo;   // at most the limit given for this status
  // The body stopped before its end, or its length belies the announced one
  // (not set for a cut at the limit).
  base::Erro erroDeLeitura;

  // The first value of a header (name compared without regard to case), or "".
  std::string cabecalho(std::string_view nome) const;
};

class ClienteHTTP {
 public:
  // `tempoTotal`: an overall limit per exchange of this client's own (0: none).
  explicit ClienteHTTP(std::chrono::milliseconds tempoTotal = std::chrono::milliseconds{0});
  // The same with libcurl's functions given (the tests give a copy with one
  // of them replaced); they must outlive the client.
  ClienteHTTP(std::chrono::milliseconds tempoTotal, const FuncoesCurl* curl);
  ~ClienteHTTP();
  ClienteHTTP(const ClienteHTTP&) = delete;
  ClienteHTTP& operator=(const ClienteHTTP&) = delete;

  // Sends the request under `ctx` (its deadline and cancellation abandon the
  // exchange within 100 ms). The body is read up to `limite(status)` bytes;
  // what lies beyond is not read and is no error. A failure before a response
  // arrived is returned as an error (ctx's ErrPrazoEstourado / ErrCancelado
  // stay reachable as its cause when they were the reason).
  //
  // Redirects (301, 302, 303, 307, 308 with a Location) are followed up to
  // ten times, to http and https addresses only, never from https down to
  // http. 301, 302 and 303 turn every method but GET and HEAD into a GET and
  // drop the body with the headers that describe it; 307 and 308 keep method
  // and body. Only GET and HEAD leave the origin (scheme, host, port) of the
  // first address (see recusaForaDaOrigem), and without Authorization, Cookie
  // and X-Kivo-Organization, which go only to that origin.
  base::Resultado<RespostaHTTP> enviar(const base::Contexto& ctx, const RequisicaoHTTP& req,
                                      const std::function<size_t(int status)>& limite);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo
