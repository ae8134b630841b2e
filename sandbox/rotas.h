#pragma once
// Catalog-driven routing of the sandbox. Every request under /api/v1 is matched
// against the path templates of the operation catalog and handed to its
// operation's handler, after the checks that the platform makes on every call:
// bearer credential, organization scope, idempotency key on POST, and the
// shape of the query and body described by the operation's input schema.
// The brokered renewal endpoint lives at the root, outside /api/v1.
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace sandbox {

struct Config {
  std::string token;         // the accepted bearer token; empty accepts any
  std::string org;           // the organization that owns the data
  std::string refreshToken;  // the refresh token that renewal accepts; empty refuses all
  int64_t validade = 3600;   // expires_in of a renewed access token, in seconds
  int64_t passoDaImplantacaoMs = 700;  // one step of a new deployment's play
};

// Installs the handlers of every route on `servidor`. The data they serve
// lives as long as the server's handlers do. Open streams end once
// `parando` is raised; it must outlive the server.
void Registrar(httplib::Server& servidor, const Config& config, const std::atomic<bool>& parando);

}  // namespace sandbox
