// JSON numbers re-encoded: read as a double and written in the shortest form
// that reads back to it, as ECMAScript writes numbers. A number whose value
// the double would change is refused.
#include "json/numero.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "json/json.h"

namespace json {
namespace {

// Reads a JSON number (already checked against the grammar) as a double.
// Like Go's strconv.ParseFloat: a value too large fails, a value too small to
// be represented becomes zero with its sign.
bool lerDouble(std::string_view t, double& v) {
  const char* ini = t.data();
  const char* fim = ini + t.size();
  auto [p, ec] = std::from_chars(ini, fim, v);
  if (ec == std::errc() && p == fim) return true;
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range: too large fails, too small reads as zero. The decimal order
  // of the first nonzero digit tells which.
  bool negativo = *ini == '-';
  const char* q = ini + (negativo ? 1 : 0);
  long inteiros = 0, indice = 0, primeiro = -1;
  bool ponto = false;
  for (; q < fim && *q != 'e' && *q != 'E'; ++q) {
    if (*q == '.') {
      ponto = true;
      continue;
    }
    if (!ponto) ++inteiros;
    if (primeiro < 0 && *q != '0') primeiro = indice;
    ++indice;
  }
  long expoente = 0;
  if (q < fim) {
    ++q;
    bool neg = false;
    if (q < fim && (*q == '+' || *q == '-')) neg = *q++ == '-';
    for (; q < fim && expoente < 1000000; ++q) expoente = expoente * 10 + (*q - '0');
    if (neg) expoente = -expoente;
  }
  if (primeiro < 0 || inteiros - 1 - primeiro + expoente < 0) {
    v = negativo ? -0.0 : 0.0;
    return true;
  }
  return false;
}

// Writes, without the sign, the number whose significant digits are
// dig[0..nd) (no leading or trailing zeros) and whose value is
// d.ddd × 10^exp, in ECMAScript's form: plain decimals from 1e-6 up to below
// 1e21, the exponent form outside.
char* escreverECMAScript(char* o, const char* dig, int nd, int exp) {
  if (exp < -6 || exp >= 21) {
    *o++ = dig[0];
    if (nd > 1) {
      *o++ = '.';
      std::memcpy(o, dig + 1, nd - 1);
      o += nd - 1;
    }
    *o++ = 'e';
    *o++ = exp < 0 ? '-' : '+';
    return std::to_chars(o, o + 8, exp < 0 ? -exp : exp).ptr;
  }
  if (exp < 0) {
    *o++ = '0';
    *o++ = '.';
    for (int k = 0; k < -exp - 1; ++k) *o++ = '0';
    std::memcpy(o, dig, nd);
    return o + nd;
  }
  if (nd <= exp + 1) {
    std::memcpy(o, dig, nd);
    o += nd;
    for (int k = nd; k < exp + 1; ++k) *o++ = '0';
    return o;
  }
  std::memcpy(o, dig, exp + 1);
  o += exp + 1;
  *o++ = '.';
  std::memcpy(o, dig + exp + 1, nd - exp - 1);
  return o + nd - exp - 1;
}

size_t formatarNumero(double v, char* saida) {
  char* o = saida;
  if (std::isnan(v)) {
    std::memcpy(o, "NaN", 3);
    return 3;
  }
  if (std::signbit(v)) *o++ = '-';
  double abs = std::fabs(v);
  if (abs == 0) {
    *o++ = '0';
    return static_cast<size_t>(o - saida);
  }
  if (std::isinf(abs)) {
    std::memcpy(o, "Infinity", 8);
    return static_cast<size_t>(o + 8 - saida);
  }
  // The shortest digits that read back to the value, and their exponent.
  char tmp[40];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, abs, std::chars_format::scientific);
  char digitos[24];
  int nd = 0;
  const char* q = tmp;
  for (; q < r.ptr && *q != 'e'; ++q) {
    if (*q != '.') digitos[nd++] = *q;
  }
  ++q;  // the 'e'
  bool negativo = *q == '-';
  int exp = 0;
  for (++q; q < r.ptr; ++q) exp = exp * 10 + (*q - '0');
  if (negativo) exp = -exp;
  return static_cast<size_t>(escreverECMAScript(o, digitos, nd, exp) - saida);
}

// The common numbers, written without going through a double: a decimal with
// at most 15 significant digits, well inside the range of normal doubles,
// reads as the double whose shortest form has exactly those digits (15
// decimal digits always survive the round trip), so only their placement
// changes. Returns the end of what was written, or nullptr for the numbers
// left to the general path.
char* numeroCurto(std::string_view t, char* o) {
  const char* p = t.data();
  const char* fim = p + t.size();
  if (*p == '-') *o++ = *p++;
  char dig[16];
  int nd = 0;
  int zeros = 0;  // zeros after the last nonzero digit, not yet kept
  long indice = 0, primeiro = -1, inteiros = -1;
  for (; p < fim; ++p) {
    char c = *p;
    if (c == '.') {
      inteiros = indice;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (c == '0') {
      if (primeiro >= 0) ++zeros;
    } else {
      if (primeiro < 0) primeiro = indice;
      if (nd + zeros >= 15) return nullptr;
      for (; zeros > 0; --zeros) dig[nd++] = '0';
      dig[nd++] = c;
    }
    ++indice;
  }
  if (inteiros < 0) inteiros = indice;
  long expoente = 0;
  if (p < fim) {  // the exponent
    ++p;
    bool negativo = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    for (; p < fim; ++p) {
      expoente = expoente * 10 + (*p - '0');
      if (expoente > 100000) return nullptr;
    }
    if (negativo) expoente = -expoente;
  }
  if (nd == 0) {
    *o++ = '0';
    return o;
  }
  long e = inteiros - 1 - primeiro + expoente;
  if (e < -300 || e > 300) return nullptr;
  return escreverECMAScript(o, dig, nd, static_cast<int>(e));
}

// An integer of up to 20 digits that fits in 64 bits, read exactly and
// rounded once to the nearest double, as the general reading would.
bool inteiroLongo(std::string_view t, double& v) {
  bool negativo = t[0] == '-';
  size_t i = negativo ? 1 : 0;
  if (t.size() - i > 20) return false;
  uint64_t n = 0;
  for (; i < t.size(); ++i) {
    unsigned d = static_cast<unsigned char>(t[i]) - '0';
    if (d > 9) return false;
    if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, d, &n)) return false;
  }
  v = static_cast<double>(n);
  if (negativo) v = -v;
  return true;
}

// A JSON number's value in a form two texts can be compared in: the sign, the
// significant digits (no leading or trailing zeros) and the decimal exponent of
// the first. More than kDigitos significant digits are not kept: no double is
// written with that many, so such a number has no double of the same value.
struct Decimal {
  static constexpr int kDigitos = 24;
  bool negativo = false;
  bool longo = false;  // more significant digits than kept
  int nd = 0;          // 0: the value is zero
  long expoente = 0;
  char dig[kDigitos];
};

// Reads a text that follows the JSON number grammar.
Decimal decimal(std::string_view t) {
  Decimal d;
  const char* p = t.data();
  const char* fim = p + t.size();
  if (p < fim && *p == '-') {
    d.negativo = true;
    ++p;
  }
  long zeros = 0;  // zeros after the last nonzero digit, not yet kept
  long indice = 0, primeiro = -1, inteiros = -1;
  for (; p < fim && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      inteiros = indice;
      continue;
    }
    if (*p == '0') {
      if (primeiro >= 0) ++zeros;
    } else if (!d.longo) {
      if (primeiro < 0) primeiro = indice;
      if (d.nd + zeros >= Decimal::kDigitos) {
        d.longo = true;
      } else {
        for (; zeros > 0; --zeros) d.dig[d.nd++] = '0';
        d.dig[d.nd++] = *p;
      }
    }
    ++indice;
  }
  if (inteiros < 0) inteiros = indice;
  long expoente = 0;
  if (p < fim) {
    ++p;
    bool negativo = p < fim && *p == '-';
    if (p < fim && (*p == '+' || *p == '-')) ++p;
    // Past a billion the exponent is beyond any double either way.
    for (; p < fim; ++p) expoente = expoente < 1000000000 ? expoente * 10 + (*p - '0') : expoente;
    if (negativo) expoente = -expoente;
  }
  if (primeiro >= 0) d.expoente = inteiros - 1 - primeiro + expoente;
  return d;
}

// Whether two number texts denote the same value: "1.0" and "1" do,
// "9007199254740993" and "9007199254740992" do not. Zero is zero whatever
// its sign.
bool mesmoValor(std::string_view a, std::string_view b) {
  Decimal x = decimal(a), y = decimal(b);
  if (x.longo || y.longo) return false;
  if (x.nd == 0 || y.nd == 0) return x.nd == y.nd;
  return x.negativo == y.negativo && x.expoente == y.expoente && x.nd == y.nd &&
         std::memcmp(x.dig, y.dig, static_cast<size_t>(x.nd)) == 0;
}

}  // namespace

namespace interno {

base::Erro escreverNumero(std::string_view t, char*& o) {
  if (char* fim = numeroCurto(t, o)) {
    o = fim;
    return {};
  }
  double v;
  if (!inteiroLongo(t, v) && !lerDouble(t, v)) {
    return base::Erro::novo("json: número fora do alcance de um double: " + std::string(t.substr(0, 64)));
  }
  size_t escritos = formatarNumero(v, o);
  // A number the double rounds (a large id, more digits than a double
  // holds, a value below the smallest) would reach the reader as another.
  if (!mesmoValor(t, std::string_view(o, escritos))) {
    return base::Erro::novo("json: o número " + std::string(t.substr(0, 64)) + " mudaria de valor como double");
  }
  o += escritos;
  return {};
}

}  // namespace interno

std::string numeroECMAScript(double d) {
  char buf[40];
  return std::string(buf, formatarNumero(d, buf));
}

}  // namespace json
