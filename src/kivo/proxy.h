#pragma once
// The proxy between this program and the API: which one the environment
// names for an address, as libcurl picks it, and the failure of a proxy that
// refused to open the tunnel to the API (the API was never reached).
#include <functional>
#include <string>
#include <string_view>

#include "base/erro.h"

namespace kivo {

// The proxy libcurl takes from the environment for an https address (the
// only kind this program reaches through a tunnel): https_proxy, then
// HTTPS_PROXY, all_proxy and ALL_PROXY; the first one set and not empty.
// Given as it may appear in a message: "http://" in front when it names no
// scheme (as libcurl reads it), the password masked. Empty when none is set.
// `ler` reads a variable (getenv when not given).
std::string proxyDoTunel(const std::function<const char*(const char*)>& ler = nullptr);

// A proxy answered CONNECT with a status other than 2xx.
struct RecusaDoProxy : base::Carga {
  std::string proxy;  // as proxyDoTunel gives it
  int status = 0;

  // 502, 503 and 504: the proxy could not reach the API just then. Its own
  // refusals (401, 403, 407, ...) stay the same however often one asks.
  bool repetivel() const { return status == 502 || status == 503 || status == 504; }
};

// "o proxy \"<proxy>\" recusou o túnel: CONNECT respondeu <status>" (just
// "o proxy" when `proxy` is empty), carrying a RecusaDoProxy.
base::Erro recusaDoProxy(std::string proxy, int status);

}  // namespace kivo
