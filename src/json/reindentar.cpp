// The re-encoding of an API answer as generic values: objects with their keys
// sorted (a repeated key keeping its last value), every number read as a double
// and written in the shortest form that reads back to it, two spaces a level.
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
  int exp = 0;
  std::from_chars(q + 1 + (q[1] == '+' ? 1 : 0), r.ptr, exp);

  if (abs < 1e-6 || abs >= 1e21) {
    *o++ = digitos[0];
    if (nd > 1) {
      *o++ = '.';
      std::memcpy(o, digitos + 1, nd - 1);
      o += nd - 1;
    }
    *o++ = 'e';
    *o++ = exp < 0 ? '-' : '+';
    auto w = std::to_chars(o, o + 8, exp < 0 ? -exp : exp);
    o = w.ptr;
  } else if (exp < 0) {
    *o++ = '0';
    *o++ = '.';
    for (int k = 0; k < -exp - 1; ++k) *o++ = '0';
    std::memcpy(o, digitos, nd);
    o += nd;
  } else if (nd <= exp + 1) {
    std::memcpy(o, digitos, nd);
    o += nd;
    for (int k = nd; k < exp + 1; ++k) *o++ = '0';
  } else {
    std::memcpy(o, digitos, exp + 1);
    o += exp + 1;
    *o++ = '.';
    std::memcpy(o, digitos + exp + 1, nd - exp - 1);
    o += nd - exp - 1;
  }
  return static_cast<size_t>(o - saida);
}

// The common numbers, written without going through a double: a decimal
// without exponent and with at most 15 significant digits reads as the double
// whose shortest form has exactly those digits (15 decimal digits always
// survive the round trip), so only trailing zeros of the fraction go. Values
// below 1e-6 take the exponent form and are left to the general path.
bool numeroCurto(std::string_view t, interno::SaidaBruta& s) {
  size_t i = 0, n = t.size();
  bool negativo = t[0] == '-';
  if (negativo) ++i;
  size_t ini = i;
  while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
  size_t fimInteiro = i;
  size_t fimFracao = i;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    fimFracao = i;
    while (fimFracao > fimInteiro + 1 && t[fimFracao - 1] == '0') --fimFracao;
    if (fimFracao == fimInteiro + 1) fimFracao = fimInteiro;  // only zeros after the point
  }
  if (i != n) return false;  // an exponent
  size_t significativos;
  if (fimInteiro - ini == 1 && t[ini] == '0') {
    if (fimFracao == fimInteiro) {
      s.anexar(negativo ? std::string_view("-0") : std::string_view("0"));
      return true;
    }
    size_t z = fimInteiro + 1;
    while (t[z] == '0') ++z;
    if (z - (fimInteiro + 1) >= 6) return false;
    significativos = fimFracao - z;
  } else {
    significativos = (fimInteiro - ini) + (fimFracao > fimInteiro ? fimFracao - fimInteiro - 1 : 0);
  }
  if (significativos > 15) return false;
  s.anexar(t.data(), fimFracao);
  return true;
}

struct Membro {
  std::string_view chave;
  uint32_t valor;
};

// Byte order of keys; most keys differ early, so a plain loop beats memcmp.
inline bool menorChave(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

class Reindentador {
 public:
  Reindentador(const Documento::Impl& d, interno::SaidaBruta& s) : d_(d), s_(s) {}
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
  void quebrar(size_t nivel) {
    static constexpr char kRecuo[] =
        "\n                                                                "
        "                                                                ";
    if (2 * nivel < sizeof kRecuo - 1) {
      s_.anexar(kRecuo, 2 * nivel + 1);
    } else {
      s_.anexar('\n');
      for (size_t k = 0; k < 2 * nivel; ++k) s_.anexar(' ');
    }
  }
  void escrever(std::string_view t) {
    s_.anexar('"');
    interno::escaparCorpo(s_, t, false);
    s_.anexar('"');
  }
  base::Erro valor(uint32_t i);
  void membrosEmOrdem(uint32_t i);

  const Documento::Impl& d_;
  interno::SaidaBruta& s_;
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
  Forma formas_[kFormas];
  size_t proximaForma_ = 0;
  std::vector<Membro> temp_;
};

// Pushes the object's members onto membros_ sorted by key, one per key: the last.
void Reindentador::membrosEmOrdem(uint32_t i) {
  const No& n = d_.nos[i];
  size_t base = membros_.size();
  bool ordenado = true;
  uint32_t c = i + 1;
  for (uint32_t k = 0; k < n.b; ++k) {
    std::string_view chave = texto(d_.nos[c]);
    if (k > 0 && !menorChave(membros_.back().chave, chave)) ordenado = false;
    membros_.push_back(Membro{chave, c + 1});
    c = proximo(c + 1);
  }
  if (ordenado) return;

  // Records in a list usually repeat the keys of one before, in the same
  // order: then the order found for that one serves again.
  const Membro* mem = membros_.data() + base;
  Forma* f = nullptr;
  for (Forma& candidata : formas_) {
    if (candidata.chaves.size() != n.b) continue;
    bool mesmas = true;
    for (size_t k = 0; mesmas && k < n.b; ++k) mesmas = candidata.chaves[k] == mem[k].chave;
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
    for (size_t k = 0; k < n.b; ++k) chaves.push_back(mem[k].chave);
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

base::Erro Reindentador::valor(uint32_t i) {
  const No& n = d_.nos[i];
  switch (n.tipo()) {
    case Tipo::Nulo:
      s_.anexar("null", 4);
      break;
    case Tipo::Booleano:
      s_.anexar(n.marca() ? std::string_view("true") : std::string_view("false"));
      break;
    case Tipo::Numero: {
      std::string_view t = d_.fonte.substr(n.inicio(), n.fim - n.inicio());
      if (numeroCurto(t, s_)) break;
      double v;
      if (!lerDouble(t, v)) {
        return base::Erro::novo("json: número fora do alcance de um double: " + std::string(t.substr(0, 64)));
      }
      char buf[40];
      s_.anexar(buf, formatarNumero(v, buf));
      break;
    }
    case Tipo::Texto:
      escrever(texto(n));
      break;
    case Tipo::Vetor:
      if (n.b == 0) {
        s_.anexar("[]", 2);
      } else {
        s_.anexar('[');
        quadros_.push_back(Quadro{0, n.b, i + 1, false});
      }
      break;
    case Tipo::Objeto:
      if (n.b == 0) {
        s_.anexar("{}", 2);
      } else {
        s_.anexar('{');
        uint32_t ini = static_cast<uint32_t>(membros_.size());
        membrosEmOrdem(i);
        quadros_.push_back(Quadro{ini, static_cast<uint32_t>(membros_.size()), ini, true});
      }
      break;
  }
  return {};
}

base::Erro Reindentador::executar() {
  if (base::Erro e = valor(0)) return e;
  while (!quadros_.empty()) {
    size_t topo = quadros_.size() - 1;
    Quadro& q = quadros_[topo];
    if (q.objeto ? q.cur == q.fim : q.fim == 0) {
      bool objeto = q.objeto;
      if (objeto) membros_.resize(q.ini);
      quadros_.pop_back();
      quebrar(quadros_.size());
      s_.anexar(objeto ? '}' : ']');
      continue;
    }
    if (q.objeto ? q.cur != q.ini : q.ini != 0) s_.anexar(',');
    quebrar(quadros_.size());
    uint32_t filho;
    if (q.objeto) {
      const Membro& m = membros_[q.cur];
      escrever(m.chave);
      s_.anexar(": ", 2);
      filho = m.valor;
      ++q.cur;
    } else {
      filho = q.cur;
      q.cur = proximo(filho);
      --q.fim;
      q.ini = 1;  // an element has been written
    }
    if (base::Erro e = valor(filho)) return e;
  }
  return {};
}

}  // namespace

std::string numeroECMAScript(double d) {
  char buf[40];
  return std::string(buf, formatarNumero(d, buf));
}

base::Resultado<std::string> reindentar(std::string_view json) {
  Documento::Impl d;
  if (base::Erro e = interno::analisarEm(json, d, false)) return e;
  interno::SaidaBruta s(json.size() * 2);
  Reindentador r(d, s);
  if (base::Erro e = r.executar()) return e;
  return s.terminar();
}

}  // namespace json
