#include "mcp/busca.h"

#include <algorithm>
#include <array>

#include "mcp/selecao.h"

namespace mcp {

namespace {

// U+00C0 to U+00FF without their accents, lower case; '\0' where the letter
// has no plain form (×, ÷, ß, Þ, þ), which then stays as it is.
constexpr char kLatin1[] =
    "aaaaaaaceeeeiiii"  // À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï
    "dnooooo\0ouuuuy\0\0"  // Ð Ñ Ò Ó Ô Õ Ö × Ø Ù Ú Û Ü Ý Þ ß
    "aaaaaaaceeeeiiii"  // à á â ã ä å æ ç è é ê ë ì í î ï
    "dnooooo\0ouuuuy\0y";  // ð ñ ò ó ô õ ö ÷ ø ù ú û ü ý þ ÿ

constexpr std::array<std::string_view, 24> kConectivos{
    "a",  "o",  "e",   "as",  "os",  "um",   "uma", "de",   "do",  "da",  "dos", "das",
    "em", "no", "na",  "nos", "nas", "para", "por", "com",  "que", "se",  "ao",  "the"};

bool letraOuDigito(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80; }

bool contem(std::string_view campo, std::string_view palavra) {
  return campo.find(palavra) != std::string_view::npos;
}

bool terminaEm(const std::string& p, std::string_view fim) {
  return p.size() >= fim.size() && std::string_view(p).substr(p.size() - fim.size()) == fim;
}

// The part a word shares with its singular or plural, folded, so either
// form in a query meets either form in a title: "implantacao" and
// "implantacoes" → "implantac", "variavel" and "variaveis" → "variave",
// "imagem" and "imagens" → "image", "projetos" → "projeto".
std::string radical(std::string p) {
  if (p.size() < 4) return p;
  for (auto [fim, tirar] : {std::pair<std::string_view, size_t>{"oes", 3}, {"aes", 3}, {"ao", 2}, {"eis", 2},
                            {"ais", 2}, {"el", 1}, {"al", 1}, {"ns", 2}, {"m", 1}, {"s", 1}}) {
    if (terminaEm(p, fim)) {
      p.resize(p.size() - tirar);
      return p;
    }
  }
  return p;
}

}  // namespace

std::string dobrar(std::string_view t) {
  std::string r;
  r.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      r += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      continue;
    }
    // Two-byte sequences C3 80..C3 BF are U+00C0..U+00FF.
    if (c == 0xC3 && i + 1 < t.size()) {
      unsigned char d = static_cast<unsigned char>(t[i + 1]);
      if (d >= 0x80 && d <= 0xBF && kLatin1[d - 0x80] != '\0') {
        r += kLatin1[d - 0x80];
        ++i;
        continue;
      }
    }
    r += static_cast<char>(c);
  }
  return r;
}

std::vector<std::string> palavrasDaConsulta(std::string_view consulta) {
  std::string dobrada = dobrar(consulta);
  std::vector<std::string> palavras;
  size_t i = 0;
  while (i < dobrada.size()) {
    while (i < dobrada.size() && !letraOuDigito(static_cast<unsigned char>(dobrada[i]))) ++i;
    size_t ini = i;
    while (i < dobrada.size() && letraOuDigito(static_cast<unsigned char>(dobrada[i]))) ++i;
    if (i == ini) break;
    std::string p = dobrada.substr(ini, i - ini);
    if (std::find(kConectivos.begin(), kConectivos.end(), p) != kConectivos.end()) continue;
    p = radical(std::move(p));
    if (p.size() >= 5 && p.back() == 'r' && std::string_view("aei").find(p[p.size() - 2]) != std::string_view::npos) {
      p.pop_back();
    }
    if (std::find(palavras.begin(), palavras.end(), p) == palavras.end()) palavras.push_back(std::move(p));
  }
  return palavras;
}

std::vector<Achado> buscar(const std::vector<std::string>& palavras,
                           const std::vector<std::pair<std::string_view, const kivo::APIOperation*>>& candidatos,
                           size_t limite, size_t& total) {
  std::vector<Achado> achados;
  for (const auto& [nome, op] : candidatos) {
    // Each field folded once, with its weight.
    const std::pair<std::string, int> campos[] = {
        {dobrar(nome), 4},        {dobrar(grupoDe(*op)), 4}, {dobrar(op->Summary), 3},
        {dobrar(op->Path), 2},    {dobrar(op->Method), 2},   {dobrar(op->Description), 1},
    };
    Achado a{nome, op, 0, 0};
    for (const auto& p : palavras) {
      int melhor = 0;
      for (const auto& [campo, peso] : campos) {
        if (peso > melhor && contem(campo, p)) melhor = peso;
      }
      if (melhor > 0) {
        ++a.palavras;
        a.pontos += melhor;
      }
    }
    if (a.palavras > 0) achados.push_back(a);
  }
  std::sort(achados.begin(), achados.end(), [](const Achado& x, const Achado& y) {
    if (x.palavras != y.palavras) return x.palavras > y.palavras;
    if (x.pontos != y.pontos) return x.pontos > y.pontos;
    // Among equals the shorter name is the closer match: the words found
    // make up more of it ("kivo_projects_get" before "kivo_projects_overview_get").
    if (x.nome.size() != y.nome.size()) return x.nome.size() < y.nome.size();
    return x.nome < y.nome;
  });
  total = achados.size();
  if (achados.size() > limite) achados.resize(limite);
  return achados;
}

}  // namespace mcp
