// The re-encoding of an API answer as generic values: objects with their keys
// sorted (a repeated key keeping its last value), every number read as a double
// and written in the shortest form that reads back to it, two spaces a level.
// A number whose value the double would change fails the whole re-encoding.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/interno.h"

namespace json {
namespace {

using No = Documento::No;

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

// A member of an object being written: the node of its name, whose value is
// the node right after it, and the name's first four bytes (zeros past its
// end) read as a big-endian number, which orders most names without a look at
// the nodes. Eight bytes, as an object may have hundreds of thousands of them.
struct Membro {
  uint32_t no;
  uint32_t prefixo;
};

uint32_t prefixoDe(std::string_view chave) {
  uint32_t p = 0;
  for (size_t i = 0; i < 4; ++i) p = (p << 8) | (i < chave.size() ? static_cast<unsigned char>(chave[i]) : 0u);
  return p;
}

// Byte order of keys; most keys differ early, so a plain loop beats memcmp.
inline bool menorChave(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// Writes the re-encoding of a parsed document. With `escapado` the text goes
// out already escaped as the body of a JSON string, as the wire's escaping
// would write the plain text: the line breaks as \n, every quote and
// backslash of the plain text behind a backslash. Stops with an error once the
// plain text would pass `limite` bytes.
template <bool escapado>
class Reindentador {
 public:
  // With `compacto`, no line breaks, no indentation and no space after the
  // colon: the compact form of the same text.
  Reindentador(const Documento::Impl& d, interno::SaidaBruta& s, size_t limite, bool compacto)
      : d_(d), s_(s), limite_(limite), inicio_(s.escritos()), compacto_(compacto) {}
  base::Erro executar();

 private:
  struct Quadro {
    // Objects: [ini, fim) of membros_, cur the next one. Arrays: cur the next
    // element's node and fim the elements left.
    uint32_t ini, fim, cur;
    bool objeto;
  };

  // The node after the subtree of node i.
  uint32_t proximo(uint32_t i) const {
    const No& n = d_.nos[i];
    return n.tipo() == Tipo::Objeto || n.tipo() == Tipo::Vetor ? n.a : i + 1;
  }

  std::string_view texto(const No& n) const {
    return n.marca() ? std::string_view(d_.arena).substr(n.a, n.b) : d_.fonte.substr(n.a, n.b);
  }
  std::string_view chave(Membro m) const { return texto(d_.nos[m.no]); }
  // The plain text's length so far passes the bound.
  bool passou() const { return s_.escritos() - inicio_ - acrescidos_ > limite_; }
  base::Erro excesso() const {
    return base::Erro::novo("json: o texto reindentado passaria de " + std::to_string(limite_) + " bytes");
  }
  // A line break and the indentation of `nivel`, with room for it and 32
  // bytes more already made.
  char* quebrar(char* o, size_t nivel) {
    static constexpr char kEspacos[33] = "                                ";
    if (compacto_) return o;
    if constexpr (escapado) {
      *o++ = '\\';
      *o++ = 'n';
      ++acrescidos_;
    } else {
      *o++ = '\n';
    }
    if (2 * nivel <= 32) {
      std::memcpy(o, kEspacos, 32);
    } else {
      std::memset(o, ' ', 2 * nivel);
    }
    return o + 2 * nivel;
  }
  template <bool decodificado>
  void textoValido(std::string_view t);
  void escrever(std::string_view t, bool decodificado) {
    if (decodificado) {
      textoValido<true>(t);
    } else {
      textoValido<false>(t);
    }
  }
  base::Erro valor(uint32_t i);
  void membrosEmOrdem(uint32_t i);

  const Documento::Impl& d_;
  interno::SaidaBruta& s_;
  size_t limite_;
  size_t inicio_;  // what the output held before
  const bool compacto_;
  // Bytes the escaping added over the plain text (always 0 without it).
  size_t acrescidos_ = 0;
  std::vector<Quadro> quadros_;
  std::vector<Membro> membros_;
  // The last few sorts: the keys each ordered and the order found (after
  // dropping repeated keys), as positions among those keys. Several, because
  // a list of records with nested objects alternates between shapes.
  struct Forma {
    std::vector<std::string_view> chaves;
    std::vector<uint32_t> ordem;
  };
  static constexpr size_t kFormas = 8;
  // Objects of more members than this are sorted without a remembered order.
  static constexpr uint32_t kMaiorForma = 1024;
  Forma formas_[kFormas];
  size_t proximaForma_ = 0;
  std::vector<Membro> temp_;
};

// Pushes the object's members onto membros_ sorted by key, one per key: the last.
template <bool escapado>
void Reindentador<escapado>::membrosEmOrdem(uint32_t i) {
  const No& n = d_.nos[i];
  size_t base = membros_.size();
  bool ordenado = true;
  uint32_t c = i + 1;
  for (uint32_t k = 0; k < n.b; ++k) {
    std::string_view nome = texto(d_.nos[c]);
    if (k > 0 && !menorChave(chave(membros_.back()), nome)) ordenado = false;
    membros_.push_back(Membro{c, prefixoDe(nome)});
    c = proximo(c + 1);
  }
  if (ordenado) return;

  // A large object is sorted where it lies: no copy of its members, and no
  // memory of its order, as no other object will repeat so many keys. The
  // value's node breaks ties, so the last of equal keys stays last.
  Membro* ini = membros_.data() + base;
  Membro* fim = membros_.data() + membros_.size();
  if (n.b > kMaiorForma) {
    std::sort(ini, fim, [this](Membro a, Membro b) {
      if (a.prefixo != b.prefixo) return a.prefixo < b.prefixo;
      std::string_view x = chave(a), y = chave(b);
      if (x != y) return menorChave(x, y);
      return a.no < b.no;
    });
    Membro* w = ini;
    for (Membro* m = ini; m < fim; ++m) {
      if (m + 1 < fim && m[1].prefixo == m->prefixo && chave(m[1]) == chave(*m)) continue;
      *w++ = *m;
    }
    membros_.resize(static_cast<size_t>(w - membros_.data()));
    return;
  }

  // Records in a list usually repeat the keys of one before, in the same
  // order: then the order found for that one serves again.
  const Membro* mem = membros_.data() + base;
  Forma* f = nullptr;
  for (Forma& candidata : formas_) {
    if (candidata.chaves.size() != n.b) continue;
    bool mesmas = true;
    for (size_t k = 0; mesmas && k < n.b; ++k) mesmas = candidata.chaves[k] == chave(mem[k]);
    if (mesmas) {
      f = &candidata;
      break;
    }
  }
  if (f == nullptr) {
    f = &formas_[proximaForma_];
    proximaForma_ = (proximaForma_ + 1) % kFormas;
    std::vector<std::string_view>& chaves = f->chaves;
    std::vector<uint32_t>& ordem = f->ordem;
    chaves.clear();
    for (size_t k = 0; k < n.b; ++k) chaves.push_back(chave(mem[k]));
    // Stable, so equal keys stay in document order and the last is kept.
    // Most objects are small: an insertion sort there needs no buffer.
    ordem.resize(n.b);
    for (uint32_t k = 0; k < n.b; ++k) ordem[k] = k;
    auto menor = [&chaves](uint32_t a, uint32_t b) { return menorChave(chaves[a], chaves[b]); };
    if (n.b <= 24) {
      for (size_t k = 1; k < n.b; ++k) {
        uint32_t m = ordem[k];
        size_t j = k;
        for (; j > 0 && menor(m, ordem[j - 1]); --j) ordem[j] = ordem[j - 1];
        ordem[j] = m;
      }
    } else {
      std::stable_sort(ordem.begin(), ordem.end(), menor);
    }
    size_t w = 0;
    for (size_t k = 0; k < ordem.size(); ++k) {
      if (k + 1 < ordem.size() && chaves[ordem[k + 1]] == chaves[ordem[k]]) continue;
      ordem[w++] = ordem[k];
    }
    ordem.resize(w);
  }
  const std::vector<uint32_t>& ordem = f->ordem;
  temp_.assign(membros_.begin() + base, membros_.end());
  membros_.resize(base + ordem.size());
  for (size_t k = 0; k < ordem.size(); ++k) membros_[base + k] = temp_[ordem[k]];
}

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
void Reindentador<escapado>::textoValido(std::string_view t) {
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
base::Erro Reindentador<escapado>::valor(uint32_t i) {
  const No& n = d_.nos[i];
  char* o = s_.garantir(48);
  switch (n.tipo()) {
    case Tipo::Nulo:
      std::memcpy(o, "null", 4);
      o += 4;
      break;
    case Tipo::Booleano:
      if (n.marca()) {
        std::memcpy(o, "true", 4);
        o += 4;
      } else {
        std::memcpy(o, "false", 5);
        o += 5;
      }
      break;
    case Tipo::Numero: {
      std::string_view t = d_.fonte.substr(n.inicio(), n.fim - n.inicio());
      if (char* fim = numeroCurto(t, o)) {
        o = fim;
        break;
      }
      double v;
      if (!inteiroLongo(t, v) && !lerDouble(t, v)) {
        return base::Erro::novo("json: número fora do alcance de um double: " + std::string(t.substr(0, 64)));
      }
      size_t escritos = formatarNumero(v, o);
      // A number the double rounds (a large id, more digits than a double
      // holds, a value below the smallest) would reach the reader as another.
      if (!mesmoValor(t, std::string_view(o, escritos))) {
        return base::Erro::novo("json: o número " + std::string(t.substr(0, 64)) +
                                " mudaria de valor como double");
      }
      o += escritos;
      break;
    }
    case Tipo::Texto:
      escrever(texto(n), n.marca());
      return {};
    case Tipo::Vetor:
      if (n.b == 0) {
        std::memcpy(o, "[]", 2);
        o += 2;
      } else {
        *o++ = '[';
        quadros_.push_back(Quadro{0, n.b, i + 1, false});
      }
      break;
    case Tipo::Objeto:
      if (n.b == 0) {
        std::memcpy(o, "{}", 2);
        o += 2;
      } else {
        *o++ = '{';
        s_.em(o);
        uint32_t ini = static_cast<uint32_t>(membros_.size());
        membrosEmOrdem(i);
        quadros_.push_back(Quadro{ini, static_cast<uint32_t>(membros_.size()), ini, true});
        return {};
      }
      break;
  }
  s_.em(o);
  return {};
}

template <bool escapado>
base::Erro Reindentador<escapado>::executar() {
  if (base::Erro e = valor(0)) return e;
  while (!quadros_.empty()) {
    if (passou()) return excesso();
    size_t nivel = quadros_.size();
    Quadro& q = quadros_.back();
    char* o = s_.garantir(2 * nivel + 40);
    if (q.objeto ? q.cur == q.fim : q.fim == 0) {
      bool objeto = q.objeto;
      if (objeto) membros_.resize(q.ini);
      quadros_.pop_back();
      o = quebrar(o, nivel - 1);
      *o++ = objeto ? '}' : ']';
      s_.em(o);
      continue;
    }
    if (q.objeto ? q.cur != q.ini : q.ini != 0) *o++ = ',';
    o = quebrar(o, nivel);
    s_.em(o);
    uint32_t filho;
    if (q.objeto) {
      const Membro m = membros_[q.cur];
      escrever(chave(m), d_.nos[m.no].marca());
      if (passou()) return excesso();
      o = s_.garantir(2);
      *o++ = ':';
      if (!compacto_) *o++ = ' ';
      s_.em(o);
      filho = m.no + 1;
      ++q.cur;
    } else {
      filho = q.cur;
      q.cur = proximo(filho);
      --q.fim;
      q.ini = 1;  // an element has been written
    }
    if (base::Erro e = valor(filho)) return e;
  }
  if (passou()) return excesso();
  return {};
}

// The nodes and decoded texts of the last re-encoding stay with the thread, up
// to kRetidoEntreChamadas bytes each, so a run of large re-encodings does not
// fault fresh memory in for every one; devolverMemoria cuts them to kRetido,
// which still lets a run of small answers parse without the allocator.
constexpr size_t kRetido = size_t{1} << 20;
constexpr size_t kRetidoEntreChamadas = size_t{32} << 20;

thread_local Documento::Impl reencodados;

void aparar(Documento::Impl& d, size_t limite) {
  if (d.nos.capacity() * sizeof(No) > limite) std::vector<No>().swap(d.nos);
  if (d.arena.capacity() > limite) std::string().swap(d.arena);
}

// The re-indented text may be at most this many times the body, and never
// more than kTetoReindentado: nesting multiplies the indentation, and 10,000
// levels of brackets in 20 KB would otherwise become a text of 200 MB. Up to
// kPisoReindentado any shape goes: a small answer costs nothing, and a number
// alone grows more than that (1e20 is written out in 21 digits).
constexpr size_t kFatorReindentado = 4;
constexpr size_t kPisoReindentado = size_t{1} << 20;
constexpr size_t kTetoReindentado = size_t{32} << 20;

// The most the re-indented text of a body of `n` bytes may take.
size_t limiteDoTexto(size_t n) {
  size_t limite = n < kTetoReindentado / kFatorReindentado ? kFatorReindentado * n : kTetoReindentado;
  return limite < kPisoReindentado ? kPisoReindentado : limite;
}

// The room to reserve for the text of a body of `n` bytes, `largura` bytes
// out for each byte of the plain text. A small body gets a guess (a re-encoded
// API answer runs to about twice its size, escaped); a large one the most the
// bound lets through, so the text never moves to a larger buffer, which would
// hold both copies at once. Unwritten room is only address space.
size_t reservaDoTexto(size_t n, size_t largura) {
  if (n < (size_t{256} << 10)) return (largura + 1) * n + 64;
  return largura * limiteDoTexto(n) + (size_t{64} << 10);
}

// The most values a re-encoded body may hold. Each takes a node of 16 bytes
// while the text is written, and a body of tiny values ("[0,0,...]", "[{},...]")
// holds one in every two or three bytes: 8 MiB of them would take 64 MiB of
// nodes on top of the body and the text. A page of API records runs to a
// value in every seven bytes or more, so the largest (8 MiB) stays within the
// budget; past it the re-encoding fails and the caller sends the body as it
// came. With the body, the text and an object's members, a re-encoding at the
// budget stays below 80 MiB.
constexpr size_t kNosMaximos = size_t{3} << 19;

// Parses `json` with the thread's kept nodes and writes its re-encoding
// through `s`.
template <bool escapado>
base::Erro reencodar(std::string_view json, interno::SaidaBruta& s, bool compacto) {
  Documento::Impl& d = reencodados;
  struct Esvaziar {
    Documento::Impl& d;
    ~Esvaziar() {
      d.fonte = {};
      d.nos.clear();
      d.arena.clear();
      aparar(d, kRetidoEntreChamadas);
    }
  } esvaziar{d};
  // Decoded texts are never longer than the body (but for invalid bytes, which
  // take three each): room for them up front spares the copies and the
  // doubled peak of growing. It is only address space until written.
  // The nodes likewise: a value takes two bytes at least (the last one, one),
  // so this room is never outgrown, and a growing array never holds two
  // copies of its nodes.
  d.arena.reserve(json.size());
  d.nos.reserve(std::min(json.size() / 2 + 4, kNosMaximos));
  interno::paginasGrandes(d.arena.data(), d.arena.capacity());
  interno::paginasGrandes(d.nos.data(), d.nos.capacity() * sizeof(No));
  if (base::Erro e = interno::analisarEm(json, d, false, kNosMaximos)) return e;
  Reindentador<escapado> r(d, s, limiteDoTexto(json.size()), compacto);
  return r.executar();
}

}  // namespace

std::string numeroECMAScript(double d) {
  char buf[40];
  return std::string(buf, formatarNumero(d, buf));
}

base::Resultado<std::string> reindentar(std::string_view json) {
  std::string texto;
  interno::SaidaBruta s(texto, reservaDoTexto(json.size(), 1));
  if (base::Erro e = reencodar<false>(json, s, false)) return e;
  s.terminar();
  return texto;
}

void devolverMemoria() { aparar(reencodados, kRetido); }

base::Erro reindentarComoTexto(std::string_view json, std::string& destino, bool compacto) {
  // Escaping at most doubles the plain text.
  interno::SaidaBruta s(destino, reservaDoTexto(json.size(), 2));
  s.anexar('"');
  if (base::Erro e = reencodar<true>(json, s, compacto)) {
    s.desfazer();
    return e;
  }
  s.anexar('"');
  s.terminar();
  return {};
}

}  // namespace json
