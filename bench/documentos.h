#pragma once
// The API-like answers the benchmarks re-encode: records of a project listing
// with texts (escapes and non-ASCII included), integers, decimals, booleans,
// nulls, nested objects and arrays, from a fixed pseudo-random sequence, so
// every run and every benchmark measures the same bytes.
#include <cstdint>
#include <string>

namespace bench {

// xorshift64: the sequence behind every generated document.
struct Aleatorio {
  uint64_t x = 88172645463325252ULL;
  uint64_t operator()() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

// Appends record `i` of a project listing to `r`.
inline void registroDeProjeto(std::string& r, int i, Aleatorio& aleatorio) {
  std::string n = std::to_string(i);
  r += "{\"id\":\"prj_" + n + "\",";
  r += "\"name\":\"Projeto \\\"Ação\\\" nº " + n + "\",";
  r += "\"description\":\"Serviço de produção em São Paulo\\nlinha 2 <b>&</b> \\u00e9 😀 " +
       std::to_string(aleatorio() % 100000) + "\",";
  r += "\"slug\":\"projeto-" + n + "-web\",";
  r += "\"count\":" + std::to_string(aleatorio() % 10000000) + ",";
  r += "\"price\":" + std::to_string(aleatorio() % 100000) + "." + std::to_string(aleatorio() % 100) + ",";
  r += "\"ratio\":0.000" + std::to_string(aleatorio() % 1000) + ",";
  // An id of up to 53 bits, written in 16 digits or so: a double holds it
  // exactly, so the re-encoding keeps it (a larger one would send the body
  // as it came).
  r += "\"big\":" + std::to_string(aleatorio() >> 11) + ",";
  r += std::string("\"active\":") + (aleatorio() % 2 ? "true" : "false") + ",";
  r += "\"deleted_at\":null,";
  r += "\"created_at\":\"2024-0" + std::to_string(1 + aleatorio() % 9) + "-15T10:20:30.123456Z\",";
  r += "\"tags\":[\"api\",\"web\",\"região-sul\"],";
  r += "\"owner\":{\"id\":\"usr_" + std::to_string(aleatorio() % 1000) + "\",\"email\":\"pessoa" + n +
       "@exemplo.com.br\",\"roles\":[\"admin\",\"dev\"],\"mfa\":true},";
  r += "\"metrics\":{\"cpu\":0." + std::to_string(aleatorio() % 1000) +
       ",\"memory\":1073741824,\"history\":[1.5,2.25,3.125,4,5e-7,1e21],\"region\":null}}";
}

}  // namespace bench
