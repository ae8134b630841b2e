/*
 * Converts bytes to and from Base64 in two forms: the standard alphabet with padding, and the
 * URL-safe alphabet without it. The encoders pack every three input bytes into a 24-bit number and
 * write four 6-bit indices. codificarBase64URL reuses the standard encoder and rewrites its
 * output. The standard decoder drops line breaks, then reads groups of four and requires padding.
 * The URL decoder takes six bits at a time and refuses leftover bits that are not zero.
 */
#include "kivo/base64.h"

#include <cstdint>
#include <vector>

namespace kivo {

std::string codificarBase64(std::string_view bytes) {
  static constexpr char alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  s.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each byte goes through unsigned char first, so a negative char cannot sign-extend into the
  // high bits of the 24-bit group.
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    s += alfabeto[v >> 18 & 63];
    s += alfabeto[v >> 12 & 63];
    s += alfabeto[v >> 6 & 63];
    s += alfabeto[v & 63];
  }
  // A tail of one or two bytes is shifted to the top of v and padded out to four characters: "M"
  // (77) gives indices 19 and 16, so "TQ==".
  if (size_t resto = bytes.size() - i; resto > 0) {
    uint32_t v = b(i) << 16 | (resto == 2 ? b(i + 1) << 8 : 0);
    s += alfabeto[v >> 18 & 63];
    s += alfabeto[v >> 12 & 63];
    s += resto == 2 ? alfabeto[v >> 6 & 63] : '=';
    s += '=';
  }
  return s;
}

base::Resultado<std::string> decodificarBase64(std::string_view texto) {
  auto valor = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  auto invalido = [](size_t pos) {
    return base::Erro::novo("illegal base64 data at input byte " + std::to_string(pos));
  };
  // Line breaks carry nothing; every other character counts, and `posicao`
  // keeps each one's offset in the input for the error.
  std::string limpo;
  std::vector<size_t> posicao;
  limpo.reserve(texto.size());
  for (size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '\n' || texto[i] == '\r') continue;
    limpo += texto[i];
    posicao.push_back(i);
  }
  std::string out;
  out.reserve(limpo.size() / 4 * 3);
  for (size_t q = 0; q < limpo.size(); q += 4) {
    if (q + 4 > limpo.size()) return invalido(posicao[q]);  // padding is required
    const bool ultimo = q + 4 == limpo.size();
    int v[4] = {0, 0, 0, 0};
    int preenchimento = 0;
    for (int k = 0; k < 4; ++k) {
      char c = limpo[q + static_cast<size_t>(k)];
      // '=' is taken only in the last group, and only in third or fourth place; anywhere else it
      // reaches valor, gives -1 and is refused. "==" marks one byte and a final "=" marks two;
      // "=x" is refused at the x.
      if (c == '=' && ultimo && k >= 2) {
        if (k == 2 && limpo[q + 3] != '=') return invalido(posicao[q + 3]);
        preenchimento = 4 - k;
        break;
      }
      v[k] = valor(c);
      if (v[k] < 0) return invalido(posicao[q + static_cast<size_t>(k)]);
    }
    // Only the sextets before the padding go into n, and only the bytes they fully cover are
    // written: padding 2 gives one byte, padding 1 gives two.
    uint32_t n = static_cast<uint32_t>(v[0]) << 18 | static_cast<uint32_t>(v[1]) << 12;
    if (preenchimento < 2) n |= static_cast<uint32_t>(v[2]) << 6;
    if (preenchimento < 1) n |= static_cast<uint32_t>(v[3]);
    out += static_cast<char>(n >> 16 & 0xFF);
    if (preenchimento < 2) out += static_cast<char>(n >> 8 & 0xFF);
    if (preenchimento < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::string codificarBase64URL(std::string_view bytes) {
  std::string s = codificarBase64(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  // The padding is removed first, then '+' and '/' become '-' and '_', so "TQ==" becomes "TQ".
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

base::Resultado<std::string> decodificarBase64URL(std::string_view texto) {
  auto valor = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  auto invalido = [](size_t pos) {
    return base::Erro::novo("illegal base64 data at input byte " + std::to_string(pos));
  };
  // A group of four characters carries three bytes; a final group of one
  // carries none and cannot be.
  if (texto.size() % 4 == 1) return invalido(texto.size() - 1);
  std::string out;
  out.reserve(texto.size() / 4 * 3 + 2);
  uint32_t acumulado = 0;
  int bits = 0;
  for (size_t i = 0; i < texto.size(); ++i) {
    int v = valor(texto[i]);
    if (v < 0) return invalido(i);
    // The mask keeps the accumulator within 24 bits, and at most 14 of them are unread at any
    // step. Example: "TQ" gives 19, then 19<<6|16 = 1232 with 12 bits, so one byte, 1232>>4 = 77
    // ("M"), is written and 4 bits remain.
    acumulado = (acumulado << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acumulado >> bits & 0xFF);
    }
  }
  // The bits left over after the last byte are padding and must be zero.
  if (bits > 0 && (acumulado & ((1u << bits) - 1)) != 0) return invalido(texto.size() - 1);
  // "TQ" leaves 1232 & 15 = 0 and decodes to "M", while "TR" leaves 1233 & 15 = 1 and is refused
  // at offset 1.
  return out;
}

}  // namespace kivo
