#pragma once
// Where the HTTP transport listens, as a person writes it: "127.0.0.1:8080",
// "[::1]:8080", "localhost:8080", or a bare ":8080", which binds loopback. An
// address beyond this machine is bound only when written out in full
// ("0.0.0.0:8080", "192.0.2.7:8080"): nothing reaches the network by default.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace transporte {

struct EnderecoDeEscuta {
  std::string ip;  // numeric: "127.0.0.1", "::1", "0.0.0.0"
  uint16_t porta = 0;  // 0: one the system picks
  bool v6 = false;
  bool loopback = true;
  // "127.0.0.1:8080", "[::1]:8080"
  std::string texto() const;
};

base::Resultado<EnderecoDeEscuta> lerEnderecoDeEscuta(std::string_view texto);

}  // namespace transporte
