#pragma once
// One HTTP exchange over libcurl, shared by the API client and the identity
// requests. Any status is a response; only failing to get one is an error.
// TLS against the system trust store (SSL_CERT_FILE / SSL_CERT_DIR honoured),
// proxies from the environment, redirects followed, the path sent as built,
// the connection kept for the next exchange. Verbose output is never on.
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

namespace kivo {

struct RequisicaoHTTP {
  std::string metodo;  // GET, POST, ...
  std::string url;     // absolute, already escaped
  std::vector<std::pair<std::string, std::string>> cabecalhos;  // name, value, in order
  std::optional<std::string> corpo;
};

struct RespostaHTTP {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> cabecalhos;  // names in lower case
  std::string corpo;   // at most the limit given for this status
  base::Erro erroDeLeitura;  // the body stopped before its end (not set for a cut at the limit)

  // The first value of a header (name compared without regard to case), or "".
  std::string cabecalho(std::string_view nome) const;
};

class ClienteHTTP {
 public:
  // `tempoTotal`: an overall limit per exchange of this client's own (0: none).
  explicit ClienteHTTP(std::chrono::milliseconds tempoTotal = std::chrono::milliseconds{0});
  ~ClienteHTTP();
  ClienteHTTP(const ClienteHTTP&) = delete;
  ClienteHTTP& operator=(const ClienteHTTP&) = delete;

  // Sends the request under `ctx` (its deadline and cancellation abandon the
  // exchange within 100 ms). The body is read up to `limite(status)` bytes;
  // what lies beyond is not read and is no error. A failure before a response
  // arrived is returned as an error (ctx's ErrPrazoEstourado / ErrCancelado
  // stay reachable as its cause when they were the reason).
  base::Resultado<RespostaHTTP> enviar(const base::Contexto& ctx, const RequisicaoHTTP& req,
                                      const std::function<size_t(int status)>& limite);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The address as it may appear in a message: a password in it becomes
// "xxxxx" ("https://ana:xxxxx@host/"). Works on any text, parsed or not.
std::string semSenha(std::string_view url);

}  // namespace kivo
