#pragma once
// Reading a text/event-stream as it arrives: bytes in, in pieces of any
// size, whole events out. Lines end with CRLF, LF or CR; a first BOM is
// dropped; "event", "data" and "id" are kept, "retry", comments and unknown
// fields are not; an event is dispatched at a blank line, and an event the
// stream ends inside of is dropped. What one event may hold is bounded: a line
// past kLinhaMaxima keeps its first kLinhaMaxima bytes (the rest is read and
// dropped), and an event's data stops growing at kDadosMaximos, so memory
// stays bounded whatever the server sends. Bytes are passed on as they came:
// invalid UTF-8 is the writer's to replace.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kivo {

struct EventoSSE {
  std::string tipo;   // "message" when the stream named none
  std::string dados;  // the data lines joined by "\n"
  std::string id;     // the last event id seen up to this event (may be empty)
  bool cortado = false;  // a line or the data passed its bound and was cut
};

class LeitorDeEventos {
 public:
  static constexpr size_t kLinhaMaxima = 64 << 10;
  static constexpr size_t kDadosMaximos = 64 << 10;

  // `aoDespachar` gets each whole event; returning false stops the reading
  // (the rest of the piece is not looked at).
  explicit LeitorDeEventos(std::function<bool(const EventoSSE&)> aoDespachar);

  // Feeds the next bytes; false once the callback asked to stop.
  bool ler(std::string_view bytes);

  // The last event id the stream set (kept across events, as a client
  // resuming with Last-Event-ID would send it).
  const std::string& ultimoId() const { return ultimoId_; }
  // Lines cut at kLinhaMaxima so far.
  size_t linhasCortadas() const { return linhasCortadas_; }

 private:
  bool linha(std::string_view l);
  bool despachar();

  std::function<bool(const EventoSSE&)> aoDespachar_;
  std::string linha_;          // the line being read, at most kLinhaMaxima bytes
  bool linhaCortada_ = false;  // the line being read passed its bound
  bool depoisDeCR_ = false;    // the last byte was a CR: a LF right after it ends nothing
  bool inicio_ = true;         // nothing read yet: a BOM may come
  size_t bomLido_ = 0;         // bytes of a BOM seen at the start
  std::string tipo_;
  std::string dados_;
  bool temDados_ = false;
  bool cortado_ = false;
  std::string idDoEvento_;  // the id lines read so far; the stream's only once its event ends
  std::string ultimoId_;
  size_t linhasCortadas_ = 0;
  bool parado_ = false;
};

}  // namespace kivo
