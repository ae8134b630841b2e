// The strict parser: one JSON value, RFC 8259 grammar, into a flat node array.
// Texts without escapes stay views of the source; only texts with escapes or
// invalid UTF-8 (kept and read as U+FFFD, as Go reads it) are decoded into the
// document's arena.
#include <algorithm>
#include <cstring>
#include <string>

#include "json/interno.h"

namespace json {
namespace {

using No = Documento::No;

// Bounds the frames in quadros_ instead of the call stack; the failure message spells out the same
// number, so both change together.
constexpr size_t kProfundidadeMaxima = 10000;

inline bool digito(unsigned char c) { return c >= '0' && c <= '9'; }

inline int hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at p, or -1.
inline int32_t hex4(const unsigned char* p) {
  int a = hex(p[0]), b = hex(p[1]), c = hex(p[2]), d = hex(p[3]);
  // hex gives -1 for a bad digit and OR keeps that sign bit, so one bad digit is enough. Valid
  // results are at most 0xFFFF and never negative.
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

// Walks the text once with an explicit frame stack, not recursion, and appends one node per value
// to d_.nos in document order. With indice_, each container's direct children gather in pilha_ and
// move to d_.filhos when it closes. Without it, only a count is kept.
class Analisador {
 public:
  Analisador(std::string_view texto, Documento::Impl& d, bool indice, size_t maximoDeNos)
      : ini_(reinterpret_cast<const unsigned char*>(texto.data())),
        p_(ini_),
        fim_(ini_ + texto.size()),
        d_(d),
        indice_(indice),
        maximoDeNos_(maximoDeNos) {
    // The thread's stacks from the last parse, with room for a request line's
    // nesting and members: a small document then parses without asking the
    // allocator for them.
    Pilhas& guardadas = pilhas();
    // Swapping takes the kept buffers out of the thread slot, so a parse started meanwhile on this
    // thread finds the slot empty and does not share them.
    quadros_.swap(guardadas.quadros);
    pilha_.swap(guardadas.pilha);
    quadros_.reserve(8);
    if (indice_) pilha_.reserve(32);
  }
  ~Analisador() {
    // Stacks grown by a deep or wide document are given back.
    Pilhas& guardadas = pilhas();
    // Buffers go back only if the slot is still empty and they stayed within kMaiorGuardado
    // entries; otherwise the member vector frees them.
    if (quadros_.capacity() <= kMaiorGuardado && guardadas.quadros.capacity() == 0) {
      quadros_.clear();
      guardadas.quadros.swap(quadros_);
    }
    if (pilha_.capacity() <= kMaiorGuardado && guardadas.pilha.capacity() == 0) {
      pilha_.clear();
      guardadas.pilha.swap(pilha_);
    }
  }
  Analisador(const Analisador&) = delete;
  Analisador& operator=(const Analisador&) = delete;

  base::Erro executar();

 private:
  struct Quadro {
    uint32_t no;
    uint32_t base;  // where this container's children start in pilha_
    uint32_t contagem;  // its children so far, when no index is built
    bool objeto;
  };

  // Entries a kept stack may hold.
  static constexpr size_t kMaiorGuardado = 1024;
  struct Pilhas {
    std::vector<uint32_t> pilha;
    std::vector<Quadro> quadros;
  };
  static Pilhas& pilhas() {
    thread_local Pilhas guardadas;
    return guardadas;
  }

  uint32_t pos(const unsigned char* p) const { return static_cast<uint32_t>(p - ini_); }

  void espacos() {
    while (p_ < fim_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // A new node counts as a child of the innermost open frame. A container's own node is made
  // before its frame is pushed, so it counts in its parent.
  uint32_t novoNo(Tipo t, const unsigned char* inicio, const unsigned char* fim) {
    uint32_t i = static_cast<uint32_t>(d_.nos.size());
    d_.nos.push_back(No::novo(t, pos(inicio), pos(fim)));
    if (!quadros_.empty()) {
      if (indice_) {
        pilha_.push_back(i);
      } else {
        ++quadros_.back().contagem;
      }
    }
    return i;
  }

  base::Erro inesperado(const unsigned char* p) const;
  base::Erro falha(const char* oque, const unsigned char* p) const;
  base::Erro demais() const;
  base::Erro texto();
  base::Erro textoLento(const unsigned char* corpo, const unsigned char* q);
  base::Erro numero();
  base::Erro literal(std::string_view palavra, Tipo t, uint8_t marca);
  void fechar();

  const unsigned char* ini_;
  const unsigned char* p_;
  const unsigned char* fim_;
  Documento::Impl& d_;
  const bool indice_;
  const size_t maximoDeNos_;
  std::vector<uint32_t> pilha_;
  std::vector<Quadro> quadros_;
};

base::Erro Analisador::inesperado(const unsigned char* p) const {
  if (p >= fim_) {
    return base::Erro::novo("json: fim inesperado do texto no byte " + std::to_string(pos(p)));
  }
  return base::Erro::novo("json: caractere inesperado " +
                          base::citar(std::string_view(reinterpret_cast<const char*>(p), 1)) +
                          " no byte " + std::to_string(pos(p)));
}

base::Erro Analisador::falha(const char* oque, const unsigned char* p) const {
  return base::Erro::novo(std::string("json: ") + oque + " no byte " + std::to_string(pos(p)));
}

base::Erro Analisador::texto() {
  const unsigned char* abre = p_;
  const unsigned char* corpo = p_ + 1;
  const unsigned char* q = corpo;
  for (;;) {
    // Fast path: plain bytes are skipped in runs, and the node stays a view into the source (a:
    // offset of the body, b: its length, no mark).
    q = interno::pularSimples<false>(q, fim_);
    if (q >= fim_) return inesperado(q);
    unsigned char c = *q;
    if (c == '"') break;
    // The first backslash or invalid UTF-8 sequence hands over to textoLento, which copies the
    // prefix already scanned.
    if (c == '\\') return textoLento(corpo, q);
    if (c < 0x20) return falha("caractere de controle dentro de texto", q);
    char32_t cp;
    size_t n = interno::decodificarUtf8(q, fim_, cp);
    if (n == 0) return textoLento(corpo, q);
    q += n;
  }
  uint32_t i = novoNo(Tipo::Texto, abre, q + 1);
  d_.nos[i].a = pos(corpo);
  d_.nos[i].b = static_cast<uint32_t>(q - corpo);
  p_ = q + 1;
  return {};
}

// The string from `corpo` needs decoding; everything before `q` is plain.
base::Erro Analisador::textoLento(const unsigned char* corpo, const unsigned char* q) {
  std::string& s = d_.arena;
  size_t inicio = s.size();
  s.append(reinterpret_cast<const char*>(corpo), q - corpo);
  for (;;) {
    const unsigned char* corrida = q;
    q = interno::pularSimples<false>(q, fim_);
    s.append(reinterpret_cast<const char*>(corrida), q - corrida);
    if (q >= fim_) return inesperado(q);
    unsigned char c = *q;
    if (c == '"') break;
    if (c < 0x20) return falha("caractere de controle dentro de texto", q);
    if (c >= 0x80) {
      char32_t cp;
      size_t n = interno::decodificarUtf8(q, fim_, cp);
      if (n == 0) {
        // Each invalid byte becomes one U+FFFD and the scan resumes at the next byte, so "a\xFFb"
        // decodes as 'a', U+FFFD, 'b'.
        s += "\xEF\xBF\xBD";
        ++q;
      } else {
        s.append(reinterpret_cast<const char*>(q), n);
        q += n;
      }
      continue;
    }
    // A backslash escape.
    if (fim_ - q < 2) return inesperado(q + 1);
    switch (q[1]) {
      case '"': s += '"'; break;
      case '\\': s += '\\'; break;
      case '/': s += '/'; break;
      case 'b': s += '\b'; break;
      case 'f': s += '\f'; break;
      case 'n': s += '\n'; break;
      case 'r': s += '\r'; break;
      case 't': s += '\t'; break;
      case 'u': {
        // Fewer than four digits before the end: a bad digit among them is reported as such, else
        // the end of text.
        if (fim_ - q < 6) {
          for (const unsigned char* h = q + 2; h < fim_; ++h) {
            if (hex(*h) < 0) return falha("escape \\u inválido", q);
          }
          return inesperado(fim_);
        }
        int32_t u = hex4(q + 2);
        if (u < 0) return falha("escape \\u inválido", q);
        q += 6;
        char32_t cp = static_cast<char32_t>(u);
        if (cp >= 0xD800 && cp <= 0xDFFF) {
          // A surrogate pair makes one character; a lone half reads as U+FFFD
          // and whatever follows it is read on its own.
          int32_t baixo = -1;
          // Only a high half looks ahead. When the next escape is not a low half, q stays put and
          // that escape is read on its own.
          if (cp <= 0xDBFF && fim_ - q >= 6 && q[0] == '\\' && q[1] == 'u') baixo = hex4(q + 2);
          if (baixo >= 0xDC00 && baixo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(baixo) - 0xDC00);
            q += 6;
          } else {
            cp = 0xFFFD;
          }
        }
        interno::anexarUtf8(s, cp);
        // The escape has already advanced q, so the shared q += 2 below is skipped.
        continue;
      }
      default:
        return falha("escape inválido", q);
    }
    q += 2;
  }
  // The span starts at the opening quote. The mark tells textoDoNo that a and b index the arena,
  // not the source.
  uint32_t i = novoNo(Tipo::Texto, corpo - 1, q + 1);
  d_.nos[i].a = static_cast<uint32_t>(inicio);
  d_.nos[i].b = static_cast<uint32_t>(s.size() - inicio);
  d_.nos[i].marcar();
  p_ = q + 1;
  return {};
}

base::Erro Analisador::numero() {
  const unsigned char* q = p_;
  if (*q == '-') ++q;
  if (q >= fim_) return inesperado(q);
  // Only one leading zero is consumed. In "01" the '1' is left over, and the caller rejects it as
  // an unexpected character.
  if (*q == '0') {
    ++q;
  } else if (*q >= '1' && *q <= '9') {
    ++q;
    while (q < fim_ && digito(*q)) ++q;
  } else {
    return inesperado(q);
  }
  if (q < fim_ && *q == '.') {
    ++q;
    if (q >= fim_ || !digito(*q)) return inesperado(q);
    while (q < fim_ && digito(*q)) ++q;
  }
  if (q < fim_ && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < fim_ && (*q == '+' || *q == '-')) ++q;
    if (q >= fim_ || !digito(*q)) return inesperado(q);
    while (q < fim_ && digito(*q)) ++q;
  }
  // Only the source span is kept; no numeric value is computed while parsing.
  novoNo(Tipo::Numero, p_, q);
  p_ = q;
  return {};
}

base::Erro Analisador::literal(std::string_view palavra, Tipo t, uint8_t marca) {
  size_t n = palavra.size();
  for (size_t k = 0; k < n; ++k) {
    // "tru" at the end fails as end of text, and "trux" fails at 'x'. "truex" passes here, and its
    // 'x' is rejected afterwards.
    if (p_ + k >= fim_ || p_[k] != static_cast<unsigned char>(palavra[k])) return inesperado(p_ + k);
  }
  uint32_t i = novoNo(t, p_, p_ + n);
  // Only true passes a nonzero marca; Valor::booleano reads the mark.
  if (marca) d_.nos[i].marcar();
  p_ += n;
  return {};
}

void Analisador::fechar() {
  // Called with p_ on the closing bracket. An object's children alternate name and value, so its
  // member count is half of n.
  Quadro q = quadros_.back();
  quadros_.pop_back();
  No& no = d_.nos[q.no];
  uint32_t n;
  if (indice_) {
    n = static_cast<uint32_t>(pilha_.size() - q.base);
    no.a = static_cast<uint32_t>(d_.filhos.size());
    d_.filhos.insert(d_.filhos.end(), pilha_.begin() + q.base, pilha_.end());
    pilha_.resize(q.base);
  } else {
    n = q.contagem;
    // Without an index, a records the node index just past the container's last descendant.
    no.a = static_cast<uint32_t>(d_.nos.size());
  }
  no.b = q.objeto ? n / 2 : n;
  no.fim = pos(p_ + 1);
  ++p_;
}

base::Erro Analisador::demais() const {
  return base::Erro::novo("json: mais de " + std::to_string(maximoDeNos_) + " valores, no byte " +
                          std::to_string(pos(p_)));
}

base::Erro Analisador::executar() {
  base::Erro e;
// A state machine over three labels: valor expects a value, depois follows a finished one, and
// chave reads a member name and its colon.
valor:
  espacos();
  if (p_ >= fim_) return inesperado(p_);
  // The node cap is checked before each value and each member name, so d_.nos never grows past
  // maximoDeNos_.
  if (d_.nos.size() >= maximoDeNos_) return demais();
  switch (*p_) {
    case '"':
      e = texto();
      break;
    case '{':
    case '[': {
      if (quadros_.size() >= kProfundidadeMaxima) {
        return falha("aninhamento mais fundo que 10000 níveis", p_);
      }
      bool objeto = *p_ == '{';
      uint32_t i = novoNo(objeto ? Tipo::Objeto : Tipo::Vetor, p_, p_ + 1);
      quadros_.push_back(Quadro{i, static_cast<uint32_t>(pilha_.size()), 0, objeto});
      ++p_;
      espacos();
      // "[]" and "{ }" close at once with no children. "[1,]" fails because valor then meets ']'.
      if (p_ < fim_ && *p_ == (objeto ? '}' : ']')) {
        fechar();
        goto depois;
      }
      if (objeto) goto chave;
      goto valor;
    }
    case 't':
      e = literal("true", Tipo::Booleano, 1);
      break;
    case 'f':
      e = literal("false", Tipo::Booleano, 0);
      break;
    case 'n':
      e = literal("null", Tipo::Nulo, 0);
      break;
    default:
      if (*p_ == '-' || digito(*p_)) {
        e = numero();
        break;
      }
      return inesperado(p_);
  }
  if (e) return e;

depois:
  // At top level only white space may follow the single value, so "1 2" fails at '2'.
  if (quadros_.empty()) {
    espacos();
    if (p_ < fim_) return inesperado(p_);
    return {};
  }
  espacos();
  if (p_ >= fim_) return inesperado(p_);
  if (*p_ == ',') {
    ++p_;
    // After a comma in an object a name must come next, so a trailing comma fails at the '}'.
    if (quadros_.back().objeto) {
      espacos();
      goto chave;
    }
    goto valor;
  }
  if (*p_ == (quadros_.back().objeto ? '}' : ']')) {
    fechar();
    goto depois;
  }
  return inesperado(p_);

chave:
  // At the name of a member, white space already skipped.
  if (p_ >= fim_ || *p_ != '"') return inesperado(p_);
  if (d_.nos.size() >= maximoDeNos_) return demais();
  e = texto();
  if (e) return e;
  espacos();
  if (p_ >= fim_ || *p_ != ':') return inesperado(p_);
  ++p_;
  goto valor;
}

}  // namespace

namespace interno {

base::Erro analisarEm(std::string_view texto, Documento::Impl& d, bool indice, size_t maximoDeNos) {
  if (texto.size() >= kTamanhoMaximo) {
    return base::Erro::novo("json: texto grande demais (" + std::to_string(texto.size()) + " bytes)");
  }
  // Only a view is stored: unescaped texts point into it, so the text must outlive the document.
  d.fonte = texto;
  // Reserves an estimate of one node per 8 bytes, capped at maximoDeNos for nodes.
  d.nos.reserve(std::min(texto.size() / 8 + 4, maximoDeNos));
  if (indice) d.filhos.reserve(texto.size() / 8 + 4);
  Analisador a(texto, d, indice, maximoDeNos);
  return a.executar();
}

}  // namespace interno

base::Resultado<Documento> analisar(std::string_view texto) {
  Documento doc;
  // Builds the child index, so Valor's member and element lookups can read d_.filhos.
  if (base::Erro e = interno::analisarEm(texto, *doc.impl_, true)) return e;
  return doc;
}

}  // namespace json
