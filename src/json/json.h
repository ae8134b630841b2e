#pragma once
// The JSON layer: a strict RFC 8259 parser that keeps every value's raw text,
// record decoding with case-folded member names, and a writer with the wire's
// escaping. Built on the standard library only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"
#include "base/resultado.h"

namespace json {

enum class Tipo : uint8_t { Nulo, Booleano, Numero, Texto, Objeto, Vetor };

class Documento;
struct Interno;  // the layer's own access to a document's nodes

// A read-only view of one value inside a Documento; valid while it lives.
class Valor {
 public:
  Tipo tipo() const;
  bool nulo() const { return tipo() == Tipo::Nulo; }
  // The exact text of the value in the source (numbers as written).
  std::string_view bruto() const;
  // Booleano: its value.
  bool booleano() const;
  // Texto: the decoded text (escapes resolved; UTF-8).
  std::string_view texto() const;
  // Objeto: number of members; Vetor: number of elements.
  size_t tamanho() const;
  // Objeto: the i-th member's decoded name and value, in document order.
  std::string_view chave(size_t i) const;
  Valor valor(size_t i) const;
  // Vetor: the i-th element.
  Valor elemento(size_t i) const;

  Valor(const Documento* d, uint32_t i) : d_(d), i_(i) {}

 private:
  friend class Objeto;  // reads members straight from the nodes
  const Documento* d_;
  uint32_t i_;
};

// A parsed document. Holds views into the source text, which must outlive it.
class Documento {
 public:
  Documento();
  ~Documento();
  Documento(Documento&&) noexcept;
  Documento& operator=(Documento&&) noexcept;
  Documento(const Documento&) = delete;
  Documento& operator=(const Documento&) = delete;

  Valor raiz() const { return Valor(this, 0); }

  struct No;
  struct Impl;

 private:
  friend class Valor;
  friend class Objeto;
  friend struct Interno;
  friend base::Resultado<Documento> analisar(std::string_view);
  Impl* impl_;
};

// Parses exactly one JSON value (white space around it allowed). The error
// names the byte offset. Nesting deeper than 10,000 levels is refused, and so
// is a text of 256 MiB or more.
base::Resultado<Documento> analisar(std::string_view texto);

// The member of the object `objeto` named exactly `chave` (no case folding),
// its last occurrence when repeated; none when absent or not an object.
std::optional<Valor> ultimoExato(const Valor& objeto, std::string_view chave);

// The first member name of the object `objeto` that another member's name
// equals, exactly or after the case folding record decoding applies: two
// members one reader could take for one and another reader for two. None
// when every name stands apart or `objeto` is not an object.
std::optional<std::string_view> nomeRepetido(const Valor& objeto);

// Record decoding with the wire rules: member names matched ignoring letter
// case (an exact match preferred), the last occurrence wins, unknown members
// ignored, `null` accepted for every member (the destination stays empty), a
// wrong JSON type fails the whole decoding.
class Objeto {
 public:
  // Absent value (member missing) or JSON null: an empty object, no members.
  Objeto() = default;
  // Fails unless `v` is an object or null.
  static base::Resultado<Objeto> de(const Valor& v);

  // Each reader leaves the destination untouched when the member is missing
  // or null, and fails when the member has the wrong JSON type.
  base::Erro texto(std::string_view chave, std::string& destino) const;
  base::Erro booleano(std::string_view chave, bool& destino) const;
  // An integer that fits in 64 bits, written without fraction or exponent.
  base::Erro inteiro(std::string_view chave, int64_t& destino) const;
  base::Erro textos(std::string_view chave, std::vector<std::string>& destino) const;
  // Optional text / boolean: `presente` tells absent (or null) from empty.
  base::Erro texto(std::string_view chave, std::string& destino, bool& presente) const;
  base::Erro booleano(std::string_view chave, bool& destino, bool& presente) const;
  // The raw JSON text of the member's value (`null` stays "null"); empty when missing.
  void bruto(std::string_view chave, std::string& destino) const;
  // The member itself, or nullptr when missing.
  const Valor* membro(std::string_view chave) const;
  // A text read as `texto` reads it, the destination a view into the
  // document, valid while the document lives: no copy made.
  base::Erro texto(std::string_view chave, std::string_view& destino) const;
  // The member's value (the last occurrence, null included), or none. Unlike
  // `membro` it keeps nothing: a lookup or two on a small record, such as a
  // request line's, costs no allocation.
  std::optional<Valor> ultimo(std::string_view chave) const;

  // The members as the document's nodes hold them (the layer's own reading).
  struct Membros;

 private:
  explicit Objeto(Valor v) : v_(v), temValor_(true) {}
  Membros membros() const;
  Valor v_{nullptr, 0};
  bool temValor_ = false;
  mutable std::vector<std::pair<std::string_view, Valor>> cache_;
};

// A compact writer appending to a string. Commas are placed automatically.
// Strings are escaped as on the wire: `<` `>` `&` as \u003c \u003e \u0026,
// U+2028 and U+2029 escaped, invalid UTF-8 replaced by U+FFFD.
class Escritor {
 public:
  explicit Escritor(std::string& destino) : s_(destino) {}
  void abrirObjeto();
  void fecharObjeto();
  void abrirVetor();
  void fecharVetor();
  void chave(std::string_view nome);
  void texto(std::string_view t);
  void inteiro(int64_t n);
  void booleano(bool b);
  void nulo();
  // Raw JSON, compacted (white space between tokens removed) and escaped as
  // above. Fails, writing nothing, when `json` is not one valid JSON value.
  base::Erro bruto(std::string_view json);
  // Raw JSON already in wire form (compact, escaped as above): appended as it
  // is when a quick scan confirms that form, otherwise written as `bruto`
  // writes it. Fails only as `bruto` fails.
  base::Erro brutoNaForma(std::string_view json);

 private:
  void separar();
  std::string& s_;
  std::vector<bool> primeiro_;
  bool depoisDeChave_ = false;
};

// Appends `t` as a quoted JSON string with the wire's escaping.
void escreverTexto(std::string& destino, std::string_view t);
// The same without the quotes: a string's body, which may be written in
// parts when each part is whole UTF-8 (escaping goes character by character).
void escreverCorpoDeTexto(std::string& destino, std::string_view t);

// One JSON value (white space around it allowed) written compactly under the
// wire's escaping, members and number text kept as they are.
base::Resultado<std::string> compactar(std::string_view json);
// The same for a value of a parsed document, appended to `destino`: its text
// is known to be valid, so it is not parsed again.
void escreverCompacto(std::string& destino, const Valor& v);

// One JSON value re-indented with `recuo` per level, member order and number
// text kept (the session file's layout). No line feed at the end.
base::Resultado<std::string> indentar(std::string_view json, std::string_view recuo = "  ");

// The re-encoding of an API answer: read into generic values, then written with
// two spaces per level, keys in ascending byte order (a repeated key keeps its
// last value), every number as a double in the shortest round-trip ECMAScript
// form, strings escaped as on the wire, `{}` and `[]` for empty ones, no line
// feed at the end. Fails when `json` is not exactly one JSON value, when it
// holds more than 1,572,864 values (the memory of its nodes), when a
// number's written form would not denote the value of its text ("1.0" may
// become "1"; 9007199254740993, 1e400 or 1e-400 fail), and when the text would
// pass four times the size of `json` or 32 MiB, whichever is less, but never
// below 1 MiB (deep nesting multiplies the indentation).
base::Resultado<std::string> reindentar(std::string_view json);

// The text `reindentar` gives, appended to `destino` as the JSON string that
// `escreverTexto` would write for it, in one pass. With `compacto`, the text
// `compactar` would make of it instead (no line breaks, no indentation, no
// space after a colon), still without parsing it again. Fails where
// `reindentar` fails, leaving `destino` as it was.
base::Erro reindentarComoTexto(std::string_view json, std::string& destino, bool compacto = false);

// The two above keep the nodes and decoded texts of a large body with the
// thread (up to 32 MiB each), so a run of them reuses that memory. This gives
// it back, keeping up to 1 MiB of each; for when an answer is done.
void devolverMemoria();

// The shortest round-trip ECMAScript form of a double (1 → "1", 1e21 → "1e+21",
// 1e-7 → "1e-7", 12345678901234567890 → "12345678901234567000").
std::string numeroECMAScript(double d);

}  // namespace json
