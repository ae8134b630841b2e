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

base::Erro Escritor::bruto(std::string_view json) {
  auto doc = analisar(json);
  if (!doc) return doc.erro();
  separar();
  formatar(s_, json, nullptr);
  return {};
}

}  // namespace json
