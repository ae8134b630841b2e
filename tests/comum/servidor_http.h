#pragma once
// A scripted HTTP (or HTTPS) server on 127.0.0.1 for the tests: it records
// every request as it arrived and answers from a script. Each test makes its
// own; the destructor stops it.
//
//   teste::ServidorHTTP srv;                       // or ServidorHTTP(teste::comTLS)
//   srv.responder({.status = 200, .corpo = "{}"});  // next answer, in order
//   srv.roteiro([](const teste::Recebida& r) { ... return teste::Resposta{...}; });
//   ... call srv.url() + "/x" ...
//   srv.recebidas()[0].caminho == "/x"
//
// Answers come from the queue of `responder` first, then from the `roteiro`
// function, and otherwise a 404 with the text "sem roteiro".
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace teste {

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct Recebida {
  std::string metodo;
  std::string alvo;      // the request target exactly as on the wire: path and query
  std::string caminho;   // the path part of `alvo`, still percent-encoded
  std::string caminhoDecodificado;
  std::string consulta;  // the query part of `alvo` (without "?"), as sent
  Cabecalhos cabecalhos;  // names as sent, in order
  std::string corpo;
  int portaDoCliente = 0;  // tells the TCP connections apart

  // The first value of a header (name without regard to case); "" if absent.
  std::string cabecalho(std::string_view nome) const;
  bool tem(std::string_view nome) const;
  // Every value of a header, in order.
  std::vector<std::string> valores(std::string_view nome) const;
};

// One scripted answer.
struct Resposta {
  int status = 200;
  Cabecalhos cabecalhos{};  // "Content-Type" included; text/plain when a body has none
  std::string corpo{};
  std::chrono::milliseconds atraso{0};   // wait this long before answering
  std::chrono::milliseconds gotejar{0};  // pause between pieces of the body...
  size_t pedaco = 1024;                  // ...of this many bytes
  // Announce the whole body, send only this many bytes of it and drop the
  // connection.
  std::optional<size_t> cortarApos{};
};

// An answer with a JSON body ("Content-Type: application/json").
inline Resposta respostaJSON(int status, std::string corpo) {
  return Resposta{.status = status, .cabecalhos = {{"Content-Type", "application/json"}}, .corpo = std::move(corpo)};
}

struct ComTLS {};
inline constexpr ComTLS comTLS{};

class ServidorHTTP {
 public:
  ServidorHTTP();                  // plain HTTP
  explicit ServidorHTTP(ComTLS);   // HTTPS with a fresh self-signed certificate
  ~ServidorHTTP();
  ServidorHTTP(const ServidorHTTP&) = delete;
  ServidorHTTP& operator=(const ServidorHTTP&) = delete;

  int porta() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" (no trailing "/").
  std::string url() const;
  // HTTPS only: a PEM file holding the server's certificate (for
  // SSL_CERT_FILE), and a folder holding it under its hash name (for
  // SSL_CERT_DIR). The certificate names 127.0.0.1 and localhost.
  std::string arquivoDoCertificado() const;
  std::string pastaDoCertificado() const;

  void responder(Resposta r);
  void roteiro(std::function<Resposta(const Recebida&)> f);

  std::vector<Recebida> recebidas() const;
  Recebida ultima() const;  // an empty record when nothing arrived
  size_t quantas() const;
  // TCP connections accepted so far.
  size_t conexoes() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A loopback port on which nothing listens (for refused connections).
int portaFechada();

}  // namespace teste
