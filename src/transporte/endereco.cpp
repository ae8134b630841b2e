#include "transporte/endereco.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "base/texto.h"

namespace transporte {

namespace {

base::Erro invalido(std::string_view texto, std::string_view porque) {
  return base::Erro::novo("endereço HTTP inválido " + base::citar(texto) + ": " + std::string(porque) +
                          "; aceito: 127.0.0.1:8080, [::1]:8080, localhost:8080 ou :8080");
}

}  // namespace

std::string EnderecoDeEscuta::texto() const {
  std::string p = std::to_string(porta);
  return v6 ? "[" + ip + "]:" + p : ip + ":" + p;
}

base::Resultado<EnderecoDeEscuta> lerEnderecoDeEscuta(std::string_view texto) {
  std::string_view t = base::aparar(texto);
  // The last colon is used, so "[::1]:8080" splits into "[::1]" and "8080".
  size_t doisPontos = t.rfind(':');
  if (doisPontos == std::string_view::npos) return invalido(t, "falta a porta");
  std::string_view host = t.substr(0, doisPontos);
  std::string_view porta = t.substr(doisPontos + 1);

  EnderecoDeEscuta e;
  unsigned n = 0;
  auto [fim, ec] = std::from_chars(porta.data(), porta.data() + porta.size(), n);
  // from_chars takes no sign or space, and the end check refuses trailing text, so "8080x" fails;
  // "70000" fails the range check.
  if (porta.empty() || ec != std::errc() || fim != porta.data() + porta.size() || n > 65535) {
    return invalido(t, "a porta precisa ser um número de 0 a 65535");
  }
  e.porta = static_cast<uint16_t>(n);

  if (host.empty() || host == "localhost") {
    e.ip = "127.0.0.1";
    return e;
  }
  if (host.front() == '[') {
    // A size below 3 refuses "[]", which holds no address.
    if (host.size() < 3 || host.back() != ']') return invalido(t, "IPv6 vai entre colchetes");
    host = host.substr(1, host.size() - 2);
    e.v6 = true;
  }
  std::string ip(host);
  unsigned char bytes[16];
  if (inet_pton(e.v6 ? AF_INET6 : AF_INET, ip.c_str(), bytes) != 1) {
    return invalido(t, e.v6 ? "não é um endereço IPv6" : "não é um endereço IPv4 (nomes não são aceitos)");
  }
  static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // Any 127.x.x.x counts as loopback, but in IPv6 only ::1 does.
  e.loopback = e.v6 ? std::equal(bytes, bytes + 16, kLoopback6) : bytes[0] == 127;
  // The text as the system writes it back, so the banner and Host checks use one form.
  char escrito[INET6_ADDRSTRLEN];
  if (inet_ntop(e.v6 ? AF_INET6 : AF_INET, bytes, escrito, sizeof escrito) == nullptr) {
    return invalido(t, "não é um endereço IP");
  }
  e.ip = escrito;
  return e;
}

}  // namespace transporte
