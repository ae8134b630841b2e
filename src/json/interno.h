#pragma once
// What the JSON files share among themselves: the node layout of a Documento,
// UTF-8 decoding, and the wire's string escaping. Not for use outside src/json.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/mman.h>

namespace json {

// One value of a document, in 16 bytes. Nodes sit in one flat array in
// document order; the children of a container are listed in `Impl::filhos`.
struct Documento::No {
  // The raw text starts at bits 0-27 of `cabeca` (documents stay under
  // 256 MiB); bit 28 is the mark, bits 29-31 the type.
  uint32_t cabeca;
  uint32_t fim;  // the raw text ends here (exclusive)
  // Texto: the decoded text, at `a` with length `b`, in the source or, when
  // marked, in the arena. Objeto and Vetor: the children start at filhos[a];
  // `b` is the number of elements, or of members (each member takes two
  // entries: the name, then the value). Booleano: marked when true.
  uint32_t a;
  uint32_t b;

  static No novo(Tipo t, uint32_t inicio, uint32_t fim) {
    return No{inicio | (static_cast<uint32_t>(t) << 29), fim, 0, 0};
  }
  uint32_t inicio() const { return cabeca & 0x0FFFFFFFu; }
  Tipo tipo() const { return static_cast<Tipo>(cabeca >> 29); }
  bool marca() const { return (cabeca >> 28) & 1u; }
  void marcar() { cabeca |= 1u << 28; }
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

// Skips the bytes of a string body that need no attention: printable ASCII
// other than the quote and the backslash, and with `html` other than `<` `>`
// `&` too. Returns the first byte that needs a look, or `fim`.
template <bool html>
inline const unsigned char* pularSimples(const unsigned char* p, const unsigned char* fim) {
#if defined(__SSE2__)
  const __m128i aspas = _mm_set1_epi8('"');
  const __m128i barra = _mm_set1_epi8('\\');
  const __m128i espaco = _mm_set1_epi8(0x20);
  while (fim - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Bytes from 0x80 up are negative as signed bytes: below 0x20 as well.
    __m128i ruim = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, aspas), _mm_cmpeq_epi8(x, barra)),
                                _mm_cmplt_epi8(x, espaco));
    if constexpr (html) {
      ruim = _mm_or_si128(ruim, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')),
                                             _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('>')),
                                                          _mm_cmpeq_epi8(x, _mm_set1_epi8('&')))));
    }
    unsigned mascara = static_cast<unsigned>(_mm_movemask_epi8(ruim));
    if (mascara != 0) return p + __builtin_ctz(mascara);
    p += 16;
  }
#endif
  while (fim - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t ruim = swar::foraDoASCIIVisivel(w) | swar::tem(w, '"') | swar::tem(w, '\\');
    if constexpr (html) ruim |= swar::tem(w, '<') | swar::tem(w, '>') | swar::tem(w, '&');
    if (ruim != 0) break;
    p += 8;
  }
  for (; p < fim; ++p) {
    unsigned char c = *p;
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    if (html && (c == '<' || c == '>' || c == '&')) break;
  }
  return p;
}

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

// Asks for huge pages over the whole 2 MiB blocks of a large buffer about to
// be filled: each block then faults in once instead of 512 times. A large
// answer's buffers are fresh memory every time, given back after it; this
// keeps the faulting cheap. Only a hint: a refusal changes nothing else.
inline void paginasGrandes(const void* p, size_t n) {
  constexpr uintptr_t kBloco = uintptr_t{2} << 20;
  if (n < 2 * kBloco) return;
  uintptr_t ini = (reinterpret_cast<uintptr_t>(p) + kBloco - 1) & ~(kBloco - 1);
  uintptr_t fim = (reinterpret_cast<uintptr_t>(p) + n) & ~(kBloco - 1);
  if (fim > ini) static_cast<void>(madvise(reinterpret_cast<void*>(ini), fim - ini, MADV_HUGEPAGE));
}

// Where the writers put their bytes: a std::string...
struct SaidaTexto {
  std::string& s;
  void anexar(char c) { s += c; }
  void anexar(const char* p, size_t n) { s.append(p, n); }
};

// ...or the end of a string written through a cursor, for the large
// re-encodings. Room is reserved up front, but the string's size only moves a
// piece ahead of the cursor: the pages past what is written are never touched.
class SaidaBruta {
 public:
  // Appends to `s` from its current end, with `reserva` bytes expected.
  SaidaBruta(std::string& s, size_t reserva) : s_(s), inicio_(s.size()) {
    s_.reserve(inicio_ + reserva);
    paginasGrandes(s_.data() + inicio_, s_.capacity() - inicio_);
    o_ = s_.data() + inicio_;
    lim_ = o_;
  }
  void anexar(char c) {
    if (o_ == lim_) crescer(1);
    *o_++ = c;
  }
  void anexar(const char* p, size_t n) {
    if (static_cast<size_t>(lim_ - o_) < n) crescer(n);
    std::memcpy(o_, p, n);
    o_ += n;
  }
  void anexar(std::string_view t) { anexar(t.data(), t.size()); }
  // Room for n more bytes at the cursor, which is returned; write there and
  // hand the cursor back with `em`.
  char* garantir(size_t n) {
    if (static_cast<size_t>(lim_ - o_) < n) crescer(n);
    return o_;
  }
  void em(char* o) { o_ = o; }
  // Bytes written so far.
  size_t escritos() const { return static_cast<size_t>(o_ - s_.data()) - inicio_; }
  // Cuts the string at the cursor.
  void terminar() { s_.resize(static_cast<size_t>(o_ - s_.data())); }
  // Gives the string back as it was before.
  void desfazer() {
    s_.resize(inicio_);
    o_ = lim_ = s_.data() + inicio_;
  }

 private:
  static constexpr size_t kPedaco = size_t{256} << 10;
  // Moves the string's end a piece past the cursor, within the reserved room
  // when it suffices (a small text never pays for a whole piece).
  void crescer(size_t n) {
    size_t usado = static_cast<size_t>(o_ - s_.data());
    size_t minimo = usado + n;
    if (minimo > s_.capacity()) s_.reserve(minimo > 2 * s_.capacity() ? minimo : 2 * s_.capacity());
    size_t alvo = usado + kPedaco > minimo ? usado + kPedaco : minimo;
    s_.resize(alvo < s_.capacity() ? alvo : s_.capacity());
    o_ = s_.data() + usado;
    lim_ = s_.data() + s_.size();
  }
  std::string& s_;
  size_t inicio_;
  char* o_;
  char* lim_;
};

// ASCII bytes a string body cannot carry as they are: control characters, the
// quote, the backslash, and `<` `>` `&`, which are escaped so the output can
// sit inside HTML.
struct TabelaEscape {
  bool escapar[128];
  constexpr TabelaEscape() : escapar() {
    for (int c = 0; c < 0x20; ++c) escapar[c] = true;
    escapar[int('"')] = escapar[int('\\')] = true;
    escapar[int('<')] = escapar[int('>')] = escapar[int('&')] = true;
  }
};
inline constexpr TabelaEscape kTabela;

// Appends the body of a string (no quotes) with the wire's escaping. With
// `manterEscapes`, the text is a string's raw JSON body and its backslash
// escapes are copied as they were written.
template <class Saida>
void escaparCorpo(Saida& d, std::string_view t, bool manterEscapes) {
  auto* p = reinterpret_cast<const unsigned char*>(t.data());
  auto* fim = p + t.size();
  auto* corrida = p;
  auto despejar = [&](const unsigned char* ate) {
    d.anexar(reinterpret_cast<const char*>(corrida), static_cast<size_t>(ate - corrida));
  };
  while (p < fim) {
    p = pularSimples<true>(p, fim);
    if (p >= fim) break;
    unsigned char c = *p;
    if (c < 0x80) {
      if (!kTabela.escapar[c]) {
        ++p;
        continue;
      }
      despejar(p);
      if (manterEscapes && c == '\\' && p + 1 < fim) {
        char par[2] = {'\\', static_cast<char>(p[1])};
        d.anexar(par, 2);
        p += 2;
        corrida = p;
        continue;
      }
      switch (c) {
        case '"': d.anexar("\\\"", 2); break;
        case '\\': d.anexar("\\\\", 2); break;
        case '\n': d.anexar("\\n", 2); break;
        case '\r': d.anexar("\\r", 2); break;
        case '\t': d.anexar("\\t", 2); break;
        case '\b': d.anexar("\\b", 2); break;
        case '\f': d.anexar("\\f", 2); break;
        default: {
          char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          d.anexar(u, 6);
        }
      }
      ++p;
      corrida = p;
      continue;
    }
    char32_t cp;
    size_t n = decodificarUtf8(p, fim, cp);
    if (n == 0) {
      despejar(p);
      d.anexar("\\ufffd", 6);
      ++p;
      corrida = p;
    } else if (cp == 0x2028 || cp == 0x2029) {
      despejar(p);
      d.anexar(cp == 0x2028 ? "\\u2028" : "\\u2029", 6);
      p += n;
      corrida = p;
    } else {
      p += n;
    }
  }
  despejar(p);
}

// The largest text a document holds (offsets take 28 bits).
inline constexpr size_t kTamanhoMaximo = size_t{1} << 28;

// Parses `texto` into `d` (fresh), with or without the children index. With
// `maximoDeNos`, a text of more values than that fails once it gets there.
base::Erro analisarEm(std::string_view texto, Documento::Impl& d, bool indice,
                      size_t maximoDeNos = SIZE_MAX);

// The name of a JSON type for messages.
const char* nomeDoTipo(Tipo t);

}  // namespace interno
}  // namespace json
