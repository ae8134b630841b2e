#pragma once
// What the JSON files share among themselves: the node layout of a Documento,
// UTF-8 decoding, and the wire's string escaping. Not for use outside src/json.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace json {

// One value of a document. Nodes sit in one flat array in document order;
// the children of a container are listed in `Impl::filhos`.
struct Documento::No {
  uint32_t inicio;  // the value's raw text: [inicio, fim) of the source
  uint32_t fim;
  // Texto: the decoded text, at `a` with length `b`, in the source or, when
  // `marca` is set, in the arena. Objeto and Vetor: the children start at
  // filhos[a]; `b` is the number of elements, or of members (each member
  // takes two entries: the name, then the value). Booleano: `marca` is the value.
  uint32_t a;
  uint32_t b;
  Tipo tipo;
  uint8_t marca;
};
// Without the index (the re-encoder's own reading), `a` of an Objeto or Vetor
// is instead the node right after its subtree; its children are the nodes
// that follow it, each child's subtree after the one before.

struct Documento::Impl {
  std::string_view fonte;
  std::vector<No> nos;
  std::vector<uint32_t> filhos;
  std::string arena;  // texts that needed decoding
};

struct Interno {
  static const Documento::Impl& impl(const Documento& d) { return *d.impl_; }
};

namespace interno {

inline constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at p (p < fim) the way Go's utf8.DecodeRune does:
// returns its length, or 0 when the bytes there do not start a valid sequence
// (overlong forms, surrogates and values past U+10FFFF are invalid).
inline size_t decodificarUtf8(const unsigned char* p, const unsigned char* fim, char32_t& cp) {
  unsigned char c = p[0];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t resto = static_cast<size_t>(fim - p);
  if (c >= 0xC2 && c <= 0xDF) {
    if (resto < 2 || (p[1] & 0xC0) != 0x80) return 0;
    cp = (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (resto < 3) return 0;
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80) return 0;
    cp = (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (resto < 4) return 0;
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    cp = (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
         (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

// Word-at-a-time tests on eight bytes of text.
namespace swar {
inline constexpr uint64_t k01 = 0x0101010101010101ULL;
inline constexpr uint64_t k80 = 0x8080808080808080ULL;
// Nonzero when some byte of w equals c.
inline uint64_t tem(uint64_t w, unsigned char c) {
  uint64_t x = w ^ (k01 * c);
  return (x - k01) & ~x & k80;
}
// Nonzero when some byte of w is below 0x20 or above 0x7F.
inline uint64_t foraDoASCIIVisivel(uint64_t w) { return (w & k80) | ((w - k01 * 0x20) & ~w & k80); }
}  // namespace swar

inline void anexarUtf8(std::string& s, char32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Appends the body of a string (no quotes) with the wire's escaping. With
// `manterEscapes`, the text is a string's raw JSON body and its backslash
// escapes are copied as they were written.
void escaparCorpo(std::string& d, std::string_view t, bool manterEscapes);

// The largest text a document holds (offsets are 32-bit).
inline constexpr size_t kTamanhoMaximo = 0xFFFFFFF0u;

// Parses `texto` into `d` (fresh), with or without the children index.
base::Erro analisarEm(std::string_view texto, Documento::Impl& d, bool indice);

// The name of a JSON type for messages.
const char* nomeDoTipo(Tipo t);

}  // namespace interno
}  // namespace json
