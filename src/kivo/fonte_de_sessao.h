#pragma once
// The stored-session token source: before every API call it reads the session
// from the vault, renews it when a minute or less of it remains, and writes
// the renewed one back.
#include <memory>

#include "kivo/cliente.h"
#include "kivo/http.h"
#include "kivo/sessao.h"

namespace kivo {

// A TokenSource over `cofre`, with a lock of its own held across read, renewal
// and save. Nothing is kept between calls: the vault is the only state.
// `cliente` null: each renewal uses the default client (30 s per exchange);
// when given, it must outlive the token source.
TokenSource FonteDeSessao(std::shared_ptr<Cofre> cofre, ClienteHTTP* cliente = nullptr);

}  // namespace kivo
