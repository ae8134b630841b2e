/*
 * Errors are immutable nodes, each sharing ownership of its cause, so wrapping never copies the
 * chain. The constructors build nodes, e() and encontrar walk the chain, and citar and
 * textoDoSistema produce text for messages.
 */
#include "base/erro.h"

#include <cstdint>
#include <cstring>

namespace base {

Erro Erro::novo(std::string mensagem) {
  return Erro(std::make_shared<const No>(No{std::move(mensagem), nullptr, nullptr}));
}

Erro Erro::envolver(std::string mensagem, Erro causa) {
  // The wrapper points at the cause's own node, which is why a sentinel is still found by pointer
  // identity after any number of wraps.
  return Erro(std::make_shared<const No>(No{std::move(mensagem), std::move(causa.no_), nullptr}));
}

Erro Erro::comPrefixo(std::string_view prefixo, Erro causa) {
  std::string m(prefixo);
  m += causa.mensagem();
  return envolver(std::move(m), std::move(causa));
}

Erro Erro::comCarga(std::string mensagem, std::shared_ptr<const Carga> carga, Erro causa) {
  return Erro(std::make_shared<const No>(No{std::move(mensagem), std::move(causa.no_), std::move(carga)}));
}

const std::string& Erro::mensagem() const {
  static const std::string vazia;
  return no_ ? no_->mensagem : vazia;
}

Erro Erro::causa() const { return no_ ? Erro(no_->causa) : Erro{}; }

const Carga* Erro::carga() const { return no_ ? no_->carga.get() : nullptr; }

bool Erro::e(const Erro& alvo) const {
  // An empty target matches only an empty error.
  if (!alvo.no_) return !no_;
  for (const No* n = no_.get(); n != nullptr; n = n->causa.get()) {
    if (n == alvo.no_.get()) return true;
    // A payload match needs payloads on both nodes, and corresponde is called on the chain node's
    // payload, not on the target's.
    if (n->carga && alvo.no_->carga && n->carga->corresponde(*alvo.no_->carga)) return true;
  }
  return false;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t decodificarUtf8(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  if (c < 0x80) { cp = c; return 1; }
  // Lead bytes C0 and C1 (always overlong) and F5 and above (past U+10FFFF) are refused here,
  // before any continuation byte is read.
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Catches the overlong and out-of-range forms the lead-byte check lets through, plus surrogates.
  // Example: E0 80 80 decodes to 0, which is below 0x800, so it returns 0.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

// A close approximation of "printable" for code points past ASCII: control
// characters, format characters that hide text, separators other than the
// plain space and non-characters are not printable.
bool imprimivel(char32_t cp) {
  if (cp >= 0x80 && cp <= 0xA0) return false;
  if (cp == 0xAD) return false;
  if (cp >= 0x2000 && cp <= 0x200F) return false;
  if (cp >= 0x2028 && cp <= 0x202F) return false;
  if (cp >= 0x205F && cp <= 0x206F) return false;
  if (cp == 0x3000 || cp == 0xFEFF) return false;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
  // True for the last two code points of every plane, such as U+FFFE, U+FFFF and U+1FFFF.
  if ((cp & 0xFFFE) == 0xFFFE) return false;
  // Private-use code points are escaped as well.
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;
  if (cp >= 0xF0000) return false;
  return true;
}

const char kHex[] = "0123456789abcdef";

}  // namespace

std::string citar(std::string_view s) {
  std::string r;
  r.reserve(s.size() + 2);
  r += '"';
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = decodificarUtf8(s, i, cp);
    if (n == 0) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      r += "\\x";
      r += kHex[c >> 4];
      r += kHex[c & 15];
      ++i;
      continue;
    }
    if (n == 1) {
      char c = static_cast<char>(cp);
      switch (c) {
        case '"': r += "\\\""; break;
        case '\\': r += "\\\\"; break;
        case '\a': r += "\\a"; break;
        case '\b': r += "\\b"; break;
        case '\f': r += "\\f"; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        case '\t': r += "\\t"; break;
        case '\v': r += "\\v"; break;
        default:
          if (cp < 0x20 || cp == 0x7F) {
            r += "\\x";
            r += kHex[cp >> 4];
            r += kHex[cp & 15];
          } else {
            r += c;
          }
      }
    } else if (imprimivel(cp)) {
      // A printable multi-byte character is copied as its original bytes, not re-encoded.
      r.append(s.substr(i, n));
    } else if (cp < 0x10000) {
      r += "\\u";
      for (int sh = 12; sh >= 0; sh -= 4) r += kHex[(cp >> sh) & 15];
    } else {
      r += "\\U";
      for (int sh = 28; sh >= 0; sh -= 4) r += kHex[(cp >> sh) & 15];
    }
    i += n;
  }
  r += '"';
  return r;
}

std::string textoDoSistema(int numero) {
  char buf[256];
  // The GNU strerror_r gives a pointer to the text, in `buf` or static.
  return strerror_r(numero, buf, sizeof buf);
}

}  // namespace base
