#pragma once
// A loopback server for answers that take their time, as an event stream
// does: each accepted connection has its request head read and is handed to
// the test, which writes to it whenever it likes (headers, then events, or
// nothing at all), closes it, or watches for the client to close it. Nothing
// runs behind the test's back: every step happens in the calling thread (a
// test that writes while it reads the program's output starts a thread of its
// own). The destructors close what is still open.
//
//   teste::ServidorDeEventos srv;
//   ... the program connects to srv.url() ...
//   auto c = srv.aceitar(5s);
//   c->abrirFluxo();
//   c->escrever("data: {\"status\":\"live\"}\n\n");
//   c->fechadaPeloCliente(1s);  // the moment the client let go, if it did
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace teste {

// One accepted connection whose request head has arrived.
class ConexaoDeEventos {
 public:
  ConexaoDeEventos(int fd, std::string cabeca);
  ~ConexaoDeEventos();
  ConexaoDeEventos(const ConexaoDeEventos&) = delete;
  ConexaoDeEventos& operator=(const ConexaoDeEventos&) = delete;

  // The request head as received (request line and headers, no blank line).
  const std::string& cabeca() const { return cabeca_; }
  // The request target of the request line ("/api/v1/...").
  std::string alvo() const;
  // The first value of a header (name without regard to case), trimmed;
  // none when absent.
  std::optional<std::string> cabecalho(std::string_view nome) const;

  // Sends every byte, waiting at most kPrazoDeEscrita for the client to make
  // room; false once the client has gone (or never made room).
  bool escrever(std::string_view bytes);
  // The head of a 200 event stream whose body lasts until the connection
  // closes (no length, no chunks).
  bool abrirFluxo();
  // Closes the connection from this side (a FIN: the body's end).
  void fechar();
  // Waits at most `prazo` for the client to close the connection (or reset
  // it); gives the moment it was seen, none when it stayed open.
  std::optional<std::chrono::steady_clock::time_point> fechadaPeloCliente(std::chrono::milliseconds prazo);

  static constexpr std::chrono::milliseconds kPrazoDeEscrita{10000};

 private:
  int fd_;
  std::string cabeca_;
};

class ServidorDeEventos {
 public:
  ServidorDeEventos();
  ~ServidorDeEventos();
  ServidorDeEventos(const ServidorDeEventos&) = delete;
  ServidorDeEventos& operator=(const ServidorDeEventos&) = delete;

  int porta() const { return porta_; }
  // "http://127.0.0.1:PORT" (no trailing "/").
  std::string url() const;

  // The next connection once its request head has arrived, waiting at most
  // `prazo` in all; null when none came (or its head did not).
  std::unique_ptr<ConexaoDeEventos> aceitar(std::chrono::milliseconds prazo);
  // Whether a connection is waiting to be accepted after `prazo`.
  bool alguemEspera(std::chrono::milliseconds prazo) const;
  // Connections accepted so far.
  size_t aceitas() const { return aceitas_; }

 private:
  int escuta_ = -1;
  int porta_ = 0;
  size_t aceitas_ = 0;
};

}  // namespace teste
