// Writing JSON under the wire's escaping: the compact writer, quoted texts,
// and raw JSON compacted or re-indented with its member order and number text
// kept.
#include <charconv>
#include <cstring>

#include "json/interno.h"

namespace json {
namespace interno {
namespace {

// ASCII bytes a string body cannot carry as they are: control characters, the
// quote, the backslash, and `<` `>` `&`, which are escaped so the output can
// sit inside HTML.
struct TabelaEscape {
  bool escapar[128];
  constexpr TabelaEscape() : escapar() {
    for (int c = 0; c < 0x20; ++c) escapar[c] = true;
    escapar[int('"')] = escapar[int('\\')] = true;
    escapar[int('<')] = escapar[int('>')] = escapar[int('&')] = true;
  }
};
constexpr TabelaEscape kTabela;

}  // namespace

void escaparCorpo(std::string& d, std::string_view t, bool manterEscapes) {
  auto* p = reinterpret_cast<const unsigned char*>(t.data());
  auto* fim = p + t.size();
  auto* corrida = p;
  auto despejar = [&](const unsigned char* ate) {
    d.append(reinterpret_cast<const char*>(corrida), ate - corrida);
  };
  while (p < fim) {
    while (fim - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if ((swar::foraDoASCIIVisivel(w) | swar::tem(w, '"') | swar::tem(w, '\\') | swar::tem(w, '<') |
           swar::tem(w, '>') | swar::tem(w, '&')) != 0) {
        break;
      }
      p += 8;
    }
    if (p >= fim) break;
    unsigned char c = *p;
    if (c < 0x80) {
      if (!kTabela.escapar[c]) {
        ++p;
        continue;
      }
      despejar(p);
      if (manterEscapes && c == '\\' && p + 1 < fim) {
        d += '\\';
        d += static_cast<char>(p[1]);
        p += 2;
        corrida = p;
        continue;
      }
      switch (c) {
        case '"': d += "\\\""; break;
        case '\\': d += "\\\\"; break;
        case '\n': d += "\\n"; break;
        case '\r': d += "\\r"; break;
        case '\t': d += "\\t"; break;
        case '\b': d += "\\b"; break;
        case '\f': d += "\\f"; break;
        default:
          d += "\\u00";
          d += kHex[c >> 4];
          d += kHex[c & 15];
      }
      ++p;
      corrida = p;
      continue;
    }
    char32_t cp;
    size_t n = decodificarUtf8(p, fim, cp);
    if (n == 0) {
      despejar(p);
      d += "\\ufffd";
      ++p;
      corrida = p;
    } else if (cp == 0x2028 || cp == 0x2029) {
      despejar(p);
      d += cp == 0x2028 ? "\\u2028" : "\\u2029";
      p += n;
      corrida = p;
    } else {
      p += n;
    }
  }
  despejar(p);
}

}  // namespace interno

void escreverTexto(std::string& destino, std::string_view t) {
  destino += '"';
  interno::escaparCorpo(destino, t, false);
  destino += '"';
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
        interno::escaparCorpo(d, s.substr(i + 1, j - i - 1), true);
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
