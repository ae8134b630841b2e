#include "json/texto_escapado.h"

#include <cstring>

namespace json::interno {

// Every text of a document is valid UTF-8: the parser keeps as a view of the
// source only a text with no escapes and no control bytes, and decodes the
// rest into the arena with U+FFFD for what was invalid. So of the wire's
// escapes, a view needs just `<` `>` `&` and U+2028/U+2029; a decoded text
// also the quote, the backslash and control bytes. The text goes out in
// 16-byte blocks, each stored whole and kept up to the first byte that needs
// escaping; a block may be read past the text's end while inside its buffer.
// With `escapado`, each escape is written once more escaped: its backslash
// doubled and a quote behind one.
template <bool escapado>
template <bool decodificado>
void EscritorDeTexto<escapado>::textoValido(std::string_view t) {
  auto* p = reinterpret_cast<const unsigned char*>(t.data());
  auto* const fim = p + t.size();
  std::string_view buffer = decodificado ? std::string_view(d_.arena) : d_.fonte;
  auto* const fimBuffer = reinterpret_cast<const unsigned char*>(buffer.data()) + buffer.size();
  // The quote of the plain text, and its escaped form.
  static constexpr std::string_view kAspas = escapado ? std::string_view("\\\"") : std::string_view("\"");
  char* o = s_.garantir(2);
  std::memcpy(o, kAspas.data(), kAspas.size());
  s_.em(o + kAspas.size());
  if constexpr (escapado) ++acrescidos_;
  while (p < fim) {
    // In pieces, so a long text needs no room for its worst case at once, and
    // the bound is looked at between them.
    if (passou()) return;
    auto* const lim = fim - p > 4096 ? p + 4096 : fim;
    o = s_.garantir(7 * static_cast<size_t>(lim - p) + 32);
    while (p < lim) {
      unsigned mascara = 0;
      size_t passo = 0;
#if defined(__SSE2__)
      if (fimBuffer - p >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), x);
        __m128i ruim = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')), _mm_cmpeq_epi8(x, _mm_set1_epi8('>'))),
            _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('&')),
                         _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xE2)))));
        if constexpr (decodificado) {
          __m128i controle = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
          ruim = _mm_or_si128(ruim, _mm_or_si128(controle, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')),
                                                                        _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')))));
        }
        mascara = static_cast<unsigned>(_mm_movemask_epi8(ruim));
        size_t resta = static_cast<size_t>(lim - p);
        if (resta < 16) mascara &= (1u << resta) - 1;
        passo = mascara ? static_cast<size_t>(__builtin_ctz(mascara)) : (resta < 16 ? resta : 16);
      } else
#endif
      {
        unsigned char c = *p;
        *o = static_cast<char>(c);
        bool ruim = c == '<' || c == '>' || c == '&' || c == 0xE2;
        if constexpr (decodificado) ruim = ruim || c < 0x20 || c == '"' || c == '\\';
        if (ruim) {
          mascara = 1;
        } else {
          passo = 1;
        }
      }
      p += passo;
      o += passo;
      if (mascara == 0) continue;
      unsigned char c = *p++;
      const char* curto = nullptr;
      if constexpr (escapado) {
        // Every escape below starts with a backslash, itself escaped here.
        if (c != 0xE2) {
          *o++ = '\\';
          ++acrescidos_;
        }
      }
      switch (c) {
        case 0xE2:
          if (fim - p >= 2 && p[0] == 0x80 && (p[1] & 0xFE) == 0xA8) {
            if constexpr (escapado) {
              *o++ = '\\';
              ++acrescidos_;
            }
            std::memcpy(o, p[1] == 0xA8 ? "\\u2028" : "\\u2029", 6);
            o += 6;
            p += 2;
          } else {
            *o++ = static_cast<char>(c);
          }
          continue;
        case '"': curto = "\\\""; break;
        case '\\': curto = "\\\\"; break;
        case '\n': curto = "\\n"; break;
        case '\r': curto = "\\r"; break;
        case '\t': curto = "\\t"; break;
        case '\b': curto = "\\b"; break;
        case '\f': curto = "\\f"; break;
        default: break;
      }
      if (curto) {
        if constexpr (escapado) {
          // The escape's second byte: a quote or a backslash is escaped again.
          if (curto[1] == '"' || curto[1] == '\\') {
            *o++ = '\\';
            ++acrescidos_;
          }
        }
        std::memcpy(o, curto, 2);
        o += 2;
      } else {
        char u[6] = {'\\', 'u', '0', '0', interno::kHex[c >> 4], interno::kHex[c & 15]};
        std::memcpy(o, u, 6);
        o += 6;
      }
    }
    s_.em(o);
  }
  o = s_.garantir(2);
  std::memcpy(o, kAspas.data(), kAspas.size());
  s_.em(o + kAspas.size());
  if constexpr (escapado) ++acrescidos_;
}

template <bool escapado>
void EscritorDeTexto<escapado>::escrever(std::string_view t, bool decodificado) {
  if (decodificado) {
    textoValido<true>(t);
  } else {
    textoValido<false>(t);
  }
}

template class EscritorDeTexto<false>;
template class EscritorDeTexto<true>;

}  // namespace json::interno
