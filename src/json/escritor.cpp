// Writing JSON under the wire's escaping: the compact writer, quoted texts,
// and raw JSON compacted or re-indented with its member order and number text
// kept.
#include <charconv>
#include <cstring>

#include "json/interno.h"

namespace json {
void escreverTexto(std::string& destino, std::string_view t) {
  interno::SaidaTexto d{destino};
  d.anexar('"');
  interno::escaparCorpo(d, t, false);
  d.anexar('"');
}

void escreverCorpoDeTexto(std::string& destino, std::string_view t) {
  interno::SaidaTexto d{destino};
  interno::escaparCorpo(d, t, false);
}

namespace {

bool espaco(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

void quebrar(std::string& d, std::string_view recuo, size_t nivel) {
  d += '\n';
  for (size_t k = 0; k < nivel; ++k) d.append(recuo);
}

// Rewrites one valid JSON value token by token. Without `recuo` the output is
// compact; with it, laid out one member or element per line, empty objects
// and arrays kept as {} and [].
void formatar(std::string& d, std::string_view s, const std::string_view* recuo) {
  size_t nivel = 0;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    char c = s[i];
    switch (c) {
      case ' ':
      case '\n':
      case '\r':
      case '\t':
        ++i;
        break;
      case '"': {
        size_t j = i + 1;
        while (j < n && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
        d += '"';
        interno::SaidaTexto saida{d};
        interno::escaparCorpo(saida, s.substr(i + 1, j - i - 1), true);
        d += '"';
        i = j + 1;
        break;
      }
      case '{':
      case '[': {
        d += c;
        ++i;
        if (!recuo) break;
        size_t j = i;
        while (j < n && espaco(s[j])) ++j;
        if (j < n && (s[j] == '}' || s[j] == ']')) {
          d += s[j];
          i = j + 1;
        } else {
          quebrar(d, *recuo, ++nivel);
        }
        break;
      }
      case '}':
      case ']':
        if (recuo) quebrar(d, *recuo, --nivel);
        d += c;
        ++i;
        break;
      case ',':
        d += ',';
        if (recuo) quebrar(d, *recuo, nivel);
        ++i;
        break;
      case ':':
        d += ':';
        if (recuo) d += ' ';
        ++i;
        break;
      default: {
        size_t j = i;
        while (j < n && !espaco(s[j]) && s[j] != ',' && s[j] != '}' && s[j] != ']') ++j;
        d.append(s.substr(i, j - i));
        i = j;
      }
    }
  }
}

}  // namespace

base::Resultado<std::string> compactar(std::string_view json) {
  auto doc = analisar(json);
  if (!doc) return doc.erro();
  std::string d;
  d.reserve(json.size());
  formatar(d, json, nullptr);
  return d;
}

void escreverCompacto(std::string& destino, const Valor& v) {
  std::string_view texto = v.bruto();
  destino.reserve(destino.size() + texto.size());
  formatar(destino, texto, nullptr);
}

base::Resultado<std::string> indentar(std::string_view json, std::string_view recuo) {
  auto doc = analisar(json);
  if (!doc) return doc.erro();
  std::string d;
  d.reserve(json.size() + json.size() / 4);
  formatar(d, json, &recuo);
  return d;
}

void Escritor::separar() {
  if (depoisDeChave_) {
    depoisDeChave_ = false;
    return;
  }
  if (primeiro_.empty()) return;
  if (primeiro_.back()) {
    primeiro_.back() = false;
  } else {
    s_ += ',';
  }
}

void Escritor::abrirObjeto() {
  separar();
  s_ += '{';
  primeiro_.push_back(true);
}

void Escritor::fecharObjeto() {
  s_ += '}';
  if (!primeiro_.empty()) primeiro_.pop_back();
}

void Escritor::abrirVetor() {
  separar();
  s_ += '[';
  primeiro_.push_back(true);
}

void Escritor::fecharVetor() {
  s_ += ']';
  if (!primeiro_.empty()) primeiro_.pop_back();
}

void Escritor::chave(std::string_view nome) {
  separar();
  escreverTexto(s_, nome);
  s_ += ':';
  depoisDeChave_ = true;
}

void Escritor::texto(std::string_view t) {
  separar();
  escreverTexto(s_, t);
}

void Escritor::inteiro(int64_t n) {
  separar();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  s_.append(buf, r.ptr);
}

void Escritor::booleano(bool b) {
  separar();
  s_ += b ? "true" : "false";
}

void Escritor::nulo() {
  separar();
  s_ += "null";
}

namespace {

// True when compaction would leave `j` unchanged: no white space between
// tokens, and nothing inside strings that the wire escapes (<, >, &, U+2028,
// U+2029, control bytes, bytes of invalid UTF-8). The structure itself is not
// checked: callers give text that was produced or validated as JSON before.
bool naFormaDoFio(std::string_view j) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(j.data());
  const size_t n = j.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c != '"') {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return false;
      ++i;
      continue;
    }
    // A string: plain bytes in runs, the rest one by one.
    for (++i;; ++i) {
      i = static_cast<size_t>(interno::pularSimples<true>(p + i, p + n) - p);
      if (i >= n) return false;
      c = p[i];
      if (c == '"') break;
      if (c == '\\') {
        ++i;
        continue;
      }
      if (c < 0x80) return false;  // a control byte, <, > or &
      // Only whole, valid sequences other than U+2028/U+2029 pass.
      size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      if (len == 0 || c > 0xF4 || i + len > n) return false;
      for (size_t k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) return false;
      }
      unsigned char c1 = p[i + 1];
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
          (c == 0xF4 && c1 >= 0x90) || (c == 0xE2 && c1 == 0x80 && (p[i + 2] & 0xFE) == 0xA8)) {
        return false;
      }
      i += len - 1;
    }
    ++i;
  }
  return n > 0;
}

}  // namespace

base::Erro Escritor::brutoNaForma(std::string_view json) {
  if (!naFormaDoFio(json)) return bruto(json);
  separar();
  s_ += json;
  return {};
}

base::Erro Escritor::bruto(std::string_view json) {
  auto doc = analisar(json);
  if (!doc) return doc.erro();
  separar();
  formatar(s_, json, nullptr);
  return {};
}

}  // namespace json
