#include "mcp/busca.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "mcp/vocabulario.h"

namespace mcp {

namespace {

// U+00C0 to U+00FF without their accents, lower case; '\0' where the letter
// has no plain form (×, ÷, ß, Þ, þ), which then stays as it is.
constexpr char kLatin1[] =
    "aaaaaaaceeeeiiii"  // À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï
    "dnooooo\0ouuuuy\0\0"  // Ð Ñ Ò Ó Ô Õ Ö × Ø Ù Ú Û Ü Ý Þ ß
    "aaaaaaaceeeeiiii"  // à á â ã ä å æ ç è é ê ë ì í î ï
    "dnooooo\0ouuuuy\0y";  // ð ñ ò ó ô õ ö ÷ ø ù ú û ü ý þ ÿ

bool letraOuDigito(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80; }

// The words of a folded text, in order.
std::vector<std::string_view> palavras(std::string_view t) {
  std::vector<std::string_view> r;
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && !letraOuDigito(static_cast<unsigned char>(t[i]))) ++i;
    size_t ini = i;
    while (i < t.size() && letraOuDigito(static_cast<unsigned char>(t[i]))) ++i;
    if (i > ini) r.push_back(t.substr(ini, i - ini));
  }
  return r;
}

// Where a word of an operation's text counts, and how much. The name and the
// title say what the operation is, and the title's first word after its verb
// is what it acts on ("Lista as rotas de um gateway": rotas); the path and
// the description say it with more words; the effect holds the senses of the
// method (mcp/vocabulario.h).
enum Campo { kNome, kTitulo, kObjeto, kCaminho, kDescricao, kEfeito, kCampos };
constexpr std::array<double, kCampos> kPesoDoCampo{3.0, 2.5, 2.0, 1.0, 0.7, 1.5};
// How much a longer field dilutes each word (BM25's b), per field.
constexpr std::array<double, kCampos> kDiluicao{0.75, 0.75, 0.0, 0.3, 0.75, 0.0};
// How soon repeats of a word stop adding (BM25's k1).
constexpr double kSaturacao = 1.2;
// A query word met only by a synonym counts this much of a word met by its root.
constexpr double kPesoDoSentido = 0.6;
// A name the query covers whole multiplies the points by 1 + this.
constexpr double kPesoDaCobertura = 0.5;
// A request whose verb agrees with what the method does (to delete and
// DELETE, to see or list and GET) multiplies its points by 1 + this: most
// operations read, so the words alone weigh reading too little.
constexpr double kPesoDaIntencao = 0.3;
// One thing or many: a query in the singular leans to the operations on one
// thing, one in the plural or asking for a list to those that list; lightly.
constexpr double kPesoDoNumero = 0.3;
constexpr std::string_view kUm = "#um", kMuitos = "#muitos";
// The tool's own name written in the query outweighs any sum of words.
constexpr double kPesoDoNome = 1000;

struct Ocorrencia {
  uint32_t termo;
  std::array<float, kCampos> vezes{};
};

struct Documento {
  std::vector<Ocorrencia> termos;  // ascending `termo`
  // The words of the name, each as its root and its sense (or the root
  // again), and whether it only says that the operation reads ("get").
  struct PalavraDoNome {
    uint32_t raiz, sentido;
    bool doMetodo;
  };
  std::vector<PalavraDoNome> nome;
  std::array<float, kCampos> tamanho{};
  const Ocorrencia* achar(uint32_t termo) const {
    auto it = std::lower_bound(termos.begin(), termos.end(), termo,
                               [](const Ocorrencia& o, uint32_t t) { return o.termo < t; });
    return it != termos.end() && it->termo == termo ? &*it : nullptr;
  }
};

// The term of a sense, apart from roots: "#apagar".
std::string termoDoSentido(std::string_view s) { return "#" + std::string(s); }

class Indice {
 public:
  explicit Indice(std::span<const kivo::APIOperation* const> ops) {
    docs_.reserve(ops.size());
    for (const auto* op : ops) docs_.push_back(documento(*op));
  }
  const Documento& doc(size_t i) const { return docs_[i]; }
  // The id of a term, or none when no operation holds it.
  std::optional<uint32_t> id(const std::string& termo) const {
    auto it = ids_.find(termo);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }

 private:
  uint32_t idNovo(const std::string& termo) {
    auto [it, novo] = ids_.emplace(termo, static_cast<uint32_t>(ids_.size()));
    return it->second;
  }

  uint32_t contar(std::unordered_map<uint32_t, std::array<float, kCampos>>& vezes, Campo c, const std::string& termo) {
    uint32_t id = idNovo(termo);
    vezes[id][c] += 1;
    return id;
  }

  // A word of a field: its root, and its sense when it has one.
  void palavra(std::unordered_map<uint32_t, std::array<float, kCampos>>& vezes, Documento& d, Campo c,
               std::string_view p) {
    if (vazia(p)) return;
    std::string raiz = radical(p);
    uint32_t r = contar(vezes, c, raiz), t = r;
    std::string_view s = sentido(raiz);
    if (!s.empty()) t = contar(vezes, c, termoDoSentido(s));
    if (c == kNome) {
      d.nome.push_back({r, t, s == "ver" && metodo_ == "GET"});
    }
    d.tamanho[c] += 1;
  }

  void texto(std::unordered_map<uint32_t, std::array<float, kCampos>>& vezes, Documento& d, Campo c,
             std::string_view t) {
    std::string dobrado = dobrar(t);
    for (auto p : palavras(dobrado)) palavra(vezes, d, c, p);
  }

  Documento documento(const kivo::APIOperation& op) {
    Documento d;
    metodo_ = op.Method;
    std::unordered_map<uint32_t, std::array<float, kCampos>> vezes;
    // The name as the catalog writes it ("kivo.deployments.buildLogs"): its
    // parts and the words joined in camel case.
    std::string nome;
    for (size_t i = 0; i < op.Tool.size(); ++i) {
      char c = op.Tool[i];
      if (c >= 'A' && c <= 'Z' && i > 0 && op.Tool[i - 1] >= 'a' && op.Tool[i - 1] <= 'z') nome += ' ';
      nome += c;
    }
    texto(vezes, d, kNome, nome.empty() ? op.ID : std::string_view(nome));
    texto(vezes, d, kTitulo, op.Summary);
    std::string titulo = dobrar(op.Summary);
    std::vector<std::string_view> doTitulo = palavras(titulo);
    for (size_t i = 1; i < doTitulo.size(); ++i) {
      if (vazia(doTitulo[i])) continue;
      palavra(vezes, d, kObjeto, doTitulo[i]);
      break;
    }
    // The path's fixed segments; the parameters repeat the segment before them.
    std::string_view caminho = op.Path;
    while (!caminho.empty()) {
      size_t barra = caminho.find('/');
      std::string_view seg = caminho.substr(0, barra);
      caminho = barra == std::string_view::npos ? std::string_view{} : caminho.substr(barra + 1);
      if (!seg.empty() && seg[0] != '{') texto(vezes, d, kCaminho, seg);
    }
    // The description, but for the sentences that point to another tool:
    // they describe that tool, not this one.
    std::string_view desc = op.Description;
    while (!desc.empty()) {
      size_t fim = desc.find(". ");
      std::string_view frase = desc.substr(0, fim);
      desc = fim == std::string_view::npos ? std::string_view{} : desc.substr(fim + 2);
      if (frase.find("kivo_") == std::string_view::npos) texto(vezes, d, kDescricao, frase);
    }
    for (auto s : sentidosDoMetodo(op.Method)) contar(vezes, kEfeito, termoDoSentido(s));
    bool lista = std::any_of(doTitulo.begin(), doTitulo.end(),
                             [](std::string_view p) { return sentido(radical(p)) == "listar"; });
    contar(vezes, kEfeito, std::string(lista ? kMuitos : kUm));
    d.tamanho[kEfeito] = 1;
    for (const auto& [termo, v] : vezes) d.termos.push_back({termo, v});
    std::sort(d.termos.begin(), d.termos.end(), [](const auto& a, const auto& b) { return a.termo < b.termo; });
    return d;
  }

  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<Documento> docs_;
  std::string_view metodo_;  // of the operation being read
};

// The compiled catalog, indexed once for the life of the process.
const Indice& indiceDoCatalogo() {
  static const Indice indice = [] {
    std::vector<const kivo::APIOperation*> ops;
    for (const auto& op : kivo::Operacoes()) ops.push_back(&op);
    return Indice(ops);
  }();
  return indice;
}

// The roots of a query (see palavrasDaConsulta), and whether it speaks of
// many things: a word in the plural, or one that asks for a list.
std::vector<std::string> raizesDaConsulta(std::string_view consulta, bool& muitos) {
  std::string dobrada = dobrar(consulta);
  std::vector<std::string_view> ps = palavras(dobrada);
  std::vector<std::string> raizes;
  raizes.reserve(ps.size());
  muitos = false;
  for (auto p : ps) {
    bool plural = false;
    raizes.push_back(radical(p, &plural));
    muitos = muitos || (plural && !vazia(p));
  }
  std::vector<std::string> r;
  auto juntar = [&](std::string raiz) {
    muitos = muitos || sentido(raiz) == "listar";
    if (std::find(r.begin(), r.end(), raiz) == r.end()) r.push_back(std::move(raiz));
  };
  for (size_t i = 0; i < ps.size();) {
    std::string palavra;
    if (size_t n = expressao(std::span<const std::string>(raizes).subspan(i), palavra); n > 0) {
      juntar(radical(palavra));
      i += n;
      continue;
    }
    if (!vazia(ps[i])) juntar(raizes[i]);
    ++i;
  }
  return r;
}

struct Termo {
  std::string texto;
  double peso;
};

// The terms of a query with their weights: each root, and each root's sense.
std::vector<Termo> termosDaConsulta(const std::vector<std::string>& raizes, bool muitos) {
  std::vector<Termo> termos;
  auto juntar = [&](std::string t, double peso) {
    for (auto& x : termos) {
      if (x.texto == t) {
        x.peso = std::max(x.peso, peso);
        return;
      }
    }
    termos.push_back({std::move(t), peso});
  };
  for (const auto& r : raizes) {
    juntar(r, 1.0);
    std::string_view s = sentido(r);
    if (!s.empty()) juntar(termoDoSentido(s), kPesoDoSentido);
  }
  if (!termos.empty()) juntar(std::string(muitos ? kMuitos : kUm), kPesoDoNumero);
  return termos;
}

// Whether `nome` appears in `texto` as a whole word (letters, digits and "_").
bool contemNome(std::string_view texto, std::string_view nome) {
  auto parte = [](char c) { return letraOuDigito(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t i = texto.find(nome); i != std::string_view::npos; i = texto.find(nome, i + 1)) {
    bool antes = i == 0 || !parte(texto[i - 1]);
    bool depois = i + nome.size() == texto.size() || !parte(texto[i + nome.size()]);
    if (antes && depois) return true;
  }
  return false;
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

size_t caracteres(std::string_view texto, size_t ate) {
  size_t n = 0;
  for (char c : texto) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++n > ate) break;
  }
  return n;
}

std::vector<std::string> palavrasDaConsulta(std::string_view consulta) {
  bool muitos = false;
  return raizesDaConsulta(consulta, muitos);
}

std::vector<Achado> buscar(std::string_view consulta,
                           const std::vector<std::pair<std::string_view, const kivo::APIOperation*>>& candidatos,
                           size_t limite, size_t& total) {
  total = 0;
  if (candidatos.empty()) return {};
  // The candidates' documents: from the compiled catalog's index, or, for
  // operations from elsewhere, from an index of their own.
  const auto catalogo = kivo::Operacoes();
  bool doCatalogo = std::all_of(candidatos.begin(), candidatos.end(), [&](const auto& c) {
    return c.second >= catalogo.data() && c.second < catalogo.data() + catalogo.size();
  });
  std::optional<Indice> proprio;
  if (!doCatalogo) {
    std::vector<const kivo::APIOperation*> ops;
    for (const auto& c : candidatos) ops.push_back(c.second);
    proprio.emplace(ops);
  }
  const Indice& indice = doCatalogo ? indiceDoCatalogo() : *proprio;
  std::vector<const Documento*> docs;
  docs.reserve(candidatos.size());
  for (size_t i = 0; i < candidatos.size(); ++i) {
    docs.push_back(&indice.doc(doCatalogo ? static_cast<size_t>(candidatos[i].second - catalogo.data()) : i));
  }

  // The field lengths and how many candidates hold each term, among these
  // candidates: a word shared by all of them tells nothing.
  const double n = static_cast<double>(docs.size());
  std::array<double, kCampos> media{};
  for (const auto* d : docs) {
    for (size_t c = 0; c < kCampos; ++c) media[c] += d->tamanho[c];
  }
  for (auto& m : media) m = std::max(m / n, 1.0);
  struct Peso {
    uint32_t id;
    double peso;
    bool soJunto;  // adds only to a candidate that some other term matched
  };
  std::vector<Peso> pesos;
  bool muitos = false;
  std::vector<std::string> raizes = raizesDaConsulta(consulta, muitos);
  for (const auto& t : termosDaConsulta(raizes, muitos)) {
    auto id = indice.id(t.texto);
    if (!id) continue;
    double df = 0;
    for (const auto* d : docs) df += d->achar(*id) != nullptr;
    if (df == 0) continue;
    pesos.push_back({*id, t.peso * std::log(1 + (n - df + 0.5) / (df + 0.5)), t.texto == kUm || t.texto == kMuitos});
  }

  // What the request asks to do, in the senses of the methods.
  std::vector<std::string_view> intencoes;
  for (const auto& r : raizes) {
    std::string_view s = sentido(r);
    if (s == "listar") s = "ver";
    for (auto m : {"GET", "DELETE", "POST", "PUT", "PATCH"}) {
      auto ss = sentidosDoMetodo(m);
      if (!s.empty() && ss.front() == s && std::find(intencoes.begin(), intencoes.end(), s) == intencoes.end()) {
        intencoes.push_back(s);
      }
    }
  }

  const std::string dobrada = dobrar(consulta);
  std::vector<Achado> achados;
  for (size_t i = 0; i < candidatos.size(); ++i) {
    const Documento& d = *docs[i];
    double pontos = 0, junto = 0;
    for (const auto& p : pesos) {
      const Ocorrencia* o = d.achar(p.id);
      if (o == nullptr) continue;
      double& soma = p.soJunto ? junto : pontos;
      double vezes = 0;
      for (size_t c = 0; c < kCampos; ++c) {
        if (o->vezes[c] == 0) continue;
        double norma = 1 - kDiluicao[c] + kDiluicao[c] * d.tamanho[c] / media[c];
        vezes += kPesoDoCampo[c] * o->vezes[c] / norma;
      }
      soma += p.peso * vezes * (kSaturacao + 1) / (vezes + kSaturacao);
    }
    if (pontos > 0) pontos += junto;
    // How much of the name the query covers: "apagar projeto" is
    // kivo_projects_delete whole, and only part of kivo_projects_secrets_delete.
    // A word that only says the operation reads counts only when the query
    // has it: "visão geral do projeto" covers kivo_projects_overview_get whole.
    if (pontos > 0) {
      size_t cobertas = 0, contadas = 0;
      for (const auto& w : d.nome) {
        bool coberta =
            std::any_of(pesos.begin(), pesos.end(), [&](const Peso& p) { return p.id == w.raiz || p.id == w.sentido; });
        cobertas += coberta;
        contadas += coberta || !w.doMetodo;
      }
      if (contadas > 0) pontos *= 1 + kPesoDaCobertura * static_cast<double>(cobertas) / static_cast<double>(contadas);
    }
    if (pontos > 0) {
      auto ss = sentidosDoMetodo(candidatos[i].second->Method);
      if (std::any_of(ss.begin(), ss.end(), [&](std::string_view s) {
            return std::find(intencoes.begin(), intencoes.end(), s) != intencoes.end();
          })) {
        pontos *= 1 + kPesoDaIntencao;
      }
    }
    if (contemNome(dobrada, dobrar(candidatos[i].first))) pontos += kPesoDoNome;
    if (pontos > 0) achados.push_back({candidatos[i].first, candidatos[i].second, pontos});
  }
  std::sort(achados.begin(), achados.end(), [](const Achado& x, const Achado& y) {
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
