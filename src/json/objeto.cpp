// Record decoding with Go's rules: a member name matches a record key when the
// two are equal after case folding; every occurrence is looked at in document
// order, so the last one wins and a wrong type anywhere fails.
#include <charconv>
#include <string>
#include <unordered_set>

#include "json/interno.h"

namespace json {
namespace {

// The folded form of the character at s[i] (advancing i): ASCII letters to
// upper case, and the four characters outside ASCII whose case folding lands
// on an ASCII letter: U+017F (long s) on S, U+212A (Kelvin sign) on K, U+0130
// and U+0131 (dotted and dotless i) on I. Any other character stays itself.
char32_t dobrar(std::string_view s, size_t& i) {
  auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  auto* fim = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
  char32_t cp;
  size_t n = interno::decodificarUtf8(p, fim, cp);
  if (n == 0) {
    i += 1;
    return 0xFFFD;
  }
  i += n;
  if (cp >= 'a' && cp <= 'z') return cp - ('a' - 'A');
  switch (cp) {
    case 0x017F: return 'S';
    case 0x212A: return 'K';
    case 0x0130:
    case 0x0131: return 'I';
    default: return cp;
  }
}

bool mesmoNome(std::string_view a, std::string_view b) {
  // Most names differ already in their first character, and an ASCII one
  // folds to itself or its upper case: no decoding, nor comparison of the
  // rest, needed to tell.
  if (!a.empty() && !b.empty()) {
    auto x = static_cast<unsigned char>(a[0]), y = static_cast<unsigned char>(b[0]);
    auto maiuscula = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; };
    if (x < 0x80 && y < 0x80 && maiuscula(x) != maiuscula(y)) return false;
  }
  if (a == b) return true;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (dobrar(a, i) != dobrar(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

// `nome` folded character by character, for a set of names compared as
// record decoding compares them.
std::u32string dobrado(std::string_view nome) {
  std::u32string s;
  s.reserve(nome.size());
  for (size_t i = 0; i < nome.size();) s.push_back(dobrar(nome, i));
  return s;
}

base::Erro tipoErrado(std::string_view chave, const char* esperado, const Valor& v) {
  return base::Erro::novo("json: o membro " + base::citar(chave) + " deveria ser " + esperado +
                          ", não " + interno::nomeDoTipo(v.tipo()));
}

}  // namespace

std::optional<std::string_view> nomeRepetido(const Valor& objeto) {
  if (objeto.tipo() != Tipo::Objeto) return std::nullopt;
  std::unordered_set<std::u32string> vistos;
  vistos.reserve(objeto.tamanho());
  for (size_t i = 0; i < objeto.tamanho(); ++i) {
    std::string_view nome = objeto.chave(i);
    if (!vistos.insert(dobrado(nome)).second) return nome;
  }
  return std::nullopt;
}

base::Resultado<Objeto> Objeto::de(const Valor& v) {
  if (v.tipo() == Tipo::Nulo) return Objeto();
  if (v.tipo() != Tipo::Objeto) {
    return base::Erro::novo(std::string("json: esperava um objeto, não ") + interno::nomeDoTipo(v.tipo()));
  }
  return Objeto(v);
}

// Every lookup reads each member's name; through Valor's checked accessors
// that reading cost more than the comparison, so the members are read here
// straight from the nodes of a document known to hold this object.
struct Objeto::Membros {
  const Documento* doc = nullptr;
  const Documento::Impl* impl = nullptr;
  const uint32_t* filhos = nullptr;  // name, value, name, value, ...
  size_t n = 0;

  std::string_view nome(size_t i) const {
    // A member's name is always a Texto node.
    const Documento::No& no = impl->nos[filhos[2 * i]];
    const char* base = no.marca() ? impl->arena.data() : impl->fonte.data();
    return std::string_view(base + no.a, no.b);
  }
  Valor valor(size_t i) const { return Valor(doc, filhos[2 * i + 1]); }
};

Objeto::Membros Objeto::membros() const {
  Membros m;
  if (!temValor_ || v_.d_ == nullptr || v_.d_->impl_ == nullptr) return m;
  const Documento::Impl& impl = *v_.d_->impl_;
  if (v_.i_ >= impl.nos.size() || impl.nos[v_.i_].tipo() != Tipo::Objeto) return m;
  m.doc = v_.d_;
  m.impl = &impl;
  m.filhos = impl.filhos.data() + impl.nos[v_.i_].a;
  m.n = impl.nos[v_.i_].b;
  return m;
}

const Valor* Objeto::membro(std::string_view chave) const {
  if (!temValor_) return nullptr;
  if (cache_.empty()) {
    Membros m = membros();
    cache_.reserve(m.n);
    for (size_t i = 0; i < m.n; ++i) cache_.emplace_back(m.nome(i), m.valor(i));
  }
  for (size_t i = cache_.size(); i-- > 0;) {
    if (mesmoNome(cache_[i].first, chave)) return &cache_[i].second;
  }
  return nullptr;
}

// Calls `f` on every occurrence of `chave`, in document order, until it fails.
template <class F>
static base::Erro cadaOcorrencia(const Objeto::Membros& m, std::string_view chave, F f) {
  for (size_t i = 0; i < m.n; ++i) {
    if (!mesmoNome(m.nome(i), chave)) continue;
    if (base::Erro e = f(m.valor(i))) return e;
  }
  return {};
}

std::optional<Valor> Objeto::ultimo(std::string_view chave) const {
  Membros m = membros();
  for (size_t i = m.n; i-- > 0;) {
    if (mesmoNome(m.nome(i), chave)) return m.valor(i);
  }
  return std::nullopt;
}

// The text of the last non-null occurrence of `chave`, left alone when there
// is none; fails when any occurrence is neither text nor null.
static base::Erro ultimoTexto(const Objeto::Membros& m, std::string_view chave,
                              std::optional<std::string_view>& achado) {
  return cadaOcorrencia(m, chave, [&](const Valor& v) -> base::Erro {
    Tipo t = v.tipo();
    if (t == Tipo::Nulo) return {};
    if (t != Tipo::Texto) return tipoErrado(chave, "texto", v);
    achado = v.texto();
    return {};
  });
}

base::Erro Objeto::texto(std::string_view chave, std::string& destino) const {
  if (!temValor_) return {};
  std::optional<std::string_view> achado;
  if (base::Erro e = ultimoTexto(membros(), chave, achado)) return e;
  if (achado) destino.assign(*achado);
  return {};
}

base::Erro Objeto::texto(std::string_view chave, std::string_view& destino) const {
  if (!temValor_) return {};
  std::optional<std::string_view> achado;
  if (base::Erro e = ultimoTexto(membros(), chave, achado)) return e;
  if (achado) destino = *achado;
  return {};
}

base::Erro Objeto::texto(std::string_view chave, std::string& destino, bool& presente) const {
  // Like a pointer in Go: the last occurrence decides, and null clears it.
  if (!temValor_) return {};
  int estado = -1;  // -1 untouched, 0 null, 1 a text
  Valor ultimo(nullptr, 0);
  base::Erro e = cadaOcorrencia(membros(), chave, [&](const Valor& v) -> base::Erro {
    if (v.tipo() == Tipo::Nulo) {
      estado = 0;
      return {};
    }
    if (v.tipo() != Tipo::Texto) return tipoErrado(chave, "texto", v);
    estado = 1;
    ultimo = v;
    return {};
  });
  if (e) return e;
  if (estado == 0) presente = false;
  if (estado == 1) {
    destino.assign(ultimo.texto());
    presente = true;
  }
  return {};
}

base::Erro Objeto::booleano(std::string_view chave, bool& destino) const {
  if (!temValor_) return {};
  return cadaOcorrencia(membros(), chave, [&](const Valor& v) -> base::Erro {
    if (v.tipo() == Tipo::Nulo) return {};
    if (v.tipo() != Tipo::Booleano) return tipoErrado(chave, "booleano", v);
    destino = v.booleano();
    return {};
  });
}

base::Erro Objeto::booleano(std::string_view chave, bool& destino, bool& presente) const {
  if (!temValor_) return {};
  int estado = -1;
  bool valor = false;
  base::Erro e = cadaOcorrencia(membros(), chave, [&](const Valor& v) -> base::Erro {
    if (v.tipo() == Tipo::Nulo) {
      estado = 0;
      return {};
    }
    if (v.tipo() != Tipo::Booleano) return tipoErrado(chave, "booleano", v);
    estado = 1;
    valor = v.booleano();
    return {};
  });
  if (e) return e;
  if (estado == 0) presente = false;
  if (estado == 1) {
    destino = valor;
    presente = true;
  }
  return {};
}

base::Erro Objeto::inteiro(std::string_view chave, int64_t& destino) const {
  if (!temValor_) return {};
  int64_t valor = 0;
  bool achou = false;
  base::Erro e = cadaOcorrencia(membros(), chave, [&](const Valor& v) -> base::Erro {
    if (v.tipo() == Tipo::Nulo) return {};
    if (v.tipo() != Tipo::Numero) return tipoErrado(chave, "número inteiro", v);
    std::string_view t = v.bruto();
    int64_t n = 0;
    auto [fim, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || fim != t.data() + t.size()) {
      return base::Erro::novo("json: o membro " + base::citar(chave) +
                              " deveria ser um inteiro de 64 bits, não " + std::string(t));
    }
    valor = n;
    achou = true;
    return {};
  });
  if (e) return e;
  if (achou) destino = valor;
  return {};
}

base::Erro Objeto::textos(std::string_view chave, std::vector<std::string>& destino) const {
  if (!temValor_) return {};
  const Valor* achado = nullptr;
  Valor ultimo(nullptr, 0);
  base::Erro e = cadaOcorrencia(membros(), chave, [&](const Valor& v) -> base::Erro {
    if (v.tipo() == Tipo::Nulo) {
      achado = nullptr;
      return {};
    }
    if (v.tipo() != Tipo::Vetor) return tipoErrado(chave, "vetor de textos", v);
    for (size_t i = 0; i < v.tamanho(); ++i) {
      Valor el = v.elemento(i);
      if (el.tipo() != Tipo::Texto && el.tipo() != Tipo::Nulo) {
        return base::Erro::novo("json: o membro " + base::citar(chave) + " deveria ser vetor de textos, mas tem " +
                                interno::nomeDoTipo(el.tipo()));
      }
    }
    ultimo = v;
    achado = &ultimo;
    return {};
  });
  if (e) return e;
  if (achado) {
    destino.clear();
    destino.reserve(ultimo.tamanho());
    for (size_t i = 0; i < ultimo.tamanho(); ++i) destino.emplace_back(ultimo.elemento(i).texto());
  }
  return {};
}

void Objeto::bruto(std::string_view chave, std::string& destino) const {
  const Valor* v = membro(chave);
  if (v) {
    destino.assign(v->bruto());
  } else {
    destino.clear();
  }
}

std::optional<Valor> ultimoExato(const Valor& objeto, std::string_view chave) {
  if (objeto.tipo() != Tipo::Objeto) return std::nullopt;
  for (size_t i = objeto.tamanho(); i-- > 0;) {
    if (objeto.chave(i) == chave) return objeto.valor(i);
  }
  return std::nullopt;
}

}  // namespace json
