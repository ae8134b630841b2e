// The re-encoding of an API answer as generic values: objects with their keys
// sorted (a repeated key keeping its last value), every number written again
// by json/numero and every text by json/texto_escapado, two spaces a level.
#include <algorithm>
#include <cstring>

#include "json/interno.h"
#include "json/numero.h"
#include "json/texto_escapado.h"

namespace json {
namespace {

using No = Documento::No;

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
      : d_(d), s_(s), textos_(d, s, limite), compacto_(compacto) {}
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
  bool passou() const { return textos_.passou(); }
  base::Erro excesso() const {
    return base::Erro::novo("json: o texto reindentado passaria de " + std::to_string(textos_.limite()) + " bytes");
  }
  // A line break and the indentation of `nivel`, with room for it and 32
  // bytes more already made.
  char* quebrar(char* o, size_t nivel) {
    static constexpr char kEspacos[33] = "                                ";
    if (compacto_) return o;
    if constexpr (escapado) {
      *o++ = '\\';
      *o++ = 'n';
      textos_.acrescentar(1);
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
  void escrever(std::string_view t, bool decodificado) { textos_.escrever(t, decodificado); }
  base::Erro valor(uint32_t i);
  void membrosEmOrdem(uint32_t i);

  const Documento::Impl& d_;
  interno::SaidaBruta& s_;
  interno::EscritorDeTexto<escapado> textos_;
  const bool compacto_;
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
    case Tipo::Numero:
      if (base::Erro e = interno::escreverNumero(d_.fonte.substr(n.inicio(), n.fim - n.inicio()), o)) return e;
      break;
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
