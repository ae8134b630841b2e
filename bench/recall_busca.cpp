// How well kivo_buscar finds what an agent means, and what a search costs:
// runs the requests of bench/consultas_busca*.tsv through the compact
// surface of a server in the destructive mode (every operation enabled),
// prints recall@1 and recall@3 by file and language with the misses, then the
// time of one search line: ordinary requests, a request at the length bound,
// and a line of 8 MB holding 1.35 million distinct words.
//
//   recall_busca [arquivo.tsv ...]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/contexto.h"
#include "json/json.h"
#include "kivo/cliente.h"
#include "mcp/servidor.h"
#include "nucleo.h"

namespace {

using Relogio = std::chrono::steady_clock;

// One row of a request file: the language used to group the counts, the tool name the search
// should return first, and the request text.
struct Pedido {
  std::string idioma, esperada, texto;
};

// Each row needs two tabs: the first field ends at the first tab, the second at the next, and the
// text keeps everything after that, further tabs included. Rows with fewer tabs, empty lines and
// lines starting with '#' are skipped. An unreadable file gives an empty vector, which main treats
// as a failure.
std::vector<Pedido> lerPedidos(const std::string& caminho) {
  std::vector<Pedido> r;
  std::ifstream f(caminho);
  std::string linha;
  while (std::getline(f, linha)) {
    if (linha.empty() || linha[0] == '#') continue;
    size_t a = linha.find('\t'), b = linha.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    r.push_back({linha.substr(0, a), linha.substr(a + 1, b - a - 1), linha.substr(b + 1)});
  }
  return r;
}

// Only '"' and '\\' are escaped before the request goes into the JSON text. The result is one
// tools/call line for kivo_buscar that asks for at most `limite` results.
std::string linhaDeBusca(std::string_view consulta, int limite) {
  std::string l = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kivo_buscar","arguments":{"consulta":")";
  for (char c : consulta) {
    if (c == '"' || c == '\\') l += '\\';
    l += c;
  }
  l += R"(","limite":)" + std::to_string(limite) + "}}}";
  return l;
}

// The result's text and the tool names it lists, in order.
struct Achados {
  std::string texto;
  bool erro = false;
  std::vector<std::string> nomes;
};

// Reads `isError`, and takes the text from the second member of the first content item. After the
// first line break, each line up to its first colon is a name. For example, "head\nA: x\nB: y: z"
// gives {"A", "B"}: the search for the next break starts at the colon, so later colons on a line
// are ignored.
Achados ler(const std::string& resposta) {
  Achados a;
  auto doc = json::analisar(resposta);
  // An unparsable answer leaves the result empty with no names, so it counts as a miss.
  if (!doc.ok()) return a;
  json::Valor raiz = doc->raiz();
  for (size_t i = 0; i < raiz.tamanho(); ++i) {
    if (raiz.chave(i) != "result") continue;
    json::Valor res = raiz.valor(i);
    for (size_t j = 0; j < res.tamanho(); ++j) {
      if (res.chave(j) == "isError") a.erro = res.valor(j).booleano();
      if (res.chave(j) == "content") a.texto = std::string(res.valor(j).elemento(0).valor(1).texto());
    }
  }
  size_t ini = a.texto.find('\n');
  while (ini != std::string::npos) {
    size_t fim = a.texto.find(':', ini + 1);
    if (fim == std::string::npos) break;
    a.nomes.push_back(a.texto.substr(ini + 1, fim - ini - 1));
    ini = a.texto.find('\n', fim);
  }
  return a;
}

std::unique_ptr<bancada::Nucleo> servidor() {
  // The client stays null here because bancada::nucleo installs its own client.
  mcp::Config cfg{nullptr, "org", true, true, "v"};
  cfg.SuperficieCompacta = true;
  return bancada::nucleo(std::move(cfg));
}

// The least of `vezes` runs of one line, in microseconds.
double tempo(bancada::Nucleo& s, const std::string& linha, int vezes) {
  // Starts high so that the first run sets the minimum.
  double melhor = 1e18;
  for (int i = 0; i < vezes; ++i) {
    auto t0 = Relogio::now();
    auto r = s.tratarLinha(base::Contexto::fundo(), linha);
    auto t1 = Relogio::now();
    if (!r) std::printf("sem resposta\n");
    melhor = std::min(melhor, std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return melhor;
}

// Distinct words, "a", "b", …, "z", "ba", …, up to `bytes` of text.
std::string palavrasDistintas(size_t bytes, size_t& quantas) {
  std::string t;
  quantas = 0;
  while (t.size() < bytes) {
    size_t n = quantas++;
    std::string p;
    // Writes the counter in base 26, least significant digit first. 26 gives 'a' and then 'b', so
    // "ab". Every counter gives a different word.
    do {
      p += static_cast<char>('a' + n % 26);
      n /= 26;
    } while (n > 0);
    // Each word is followed by a space, so the text can pass `bytes` by up to one word.
    t += p;
    t += ' ';
  }
  return t;
}

// A zero denominator gives 0 instead of dividing by zero.
double porcento(int n, int de) { return de == 0 ? 0 : 100.0 * n / de; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arquivos;
  for (int i = 1; i < argc; ++i) arquivos.push_back(argv[i]);
  if (arquivos.empty()) {
    arquivos = {KIVO_BENCH_DIR "/consultas_busca.tsv", KIVO_BENCH_DIR "/consultas_busca_reserva.tsv"};
  }
  auto s = servidor();
  std::vector<double> tempos;
  for (const auto& arquivo : arquivos) {
    auto pedidos = lerPedidos(arquivo);
    // An empty file ends the run, so `tempos` always holds at least one time when it is sorted
    // below.
    if (pedidos.empty()) {
      std::fprintf(stderr, "recall_busca: nenhum pedido em %s\n", arquivo.c_str());
      return 1;
    }
    std::map<std::string, std::array<int, 3>> contas;  // idioma → {pedidos, @1, @3}
    std::string erros;
    for (const auto& p : pedidos) {
      std::string linha = linhaDeBusca(p.texto, 3);
      auto r = s->tratarLinha(base::Contexto::fundo(), linha);
      Achados a = r ? ler(r->texto) : Achados{};
      auto pos = std::find(a.nomes.begin(), a.nomes.end(), p.esperada);
      // `um` holds only when the expected name comes first. `tres` holds when it appears anywhere
      // in the list.
      bool um = pos == a.nomes.begin() && pos != a.nomes.end(), tres = pos != a.nomes.end();
      for (const std::string& chave : {p.idioma, std::string("todos")}) {
        auto& c = contas[chave];
        c[0] += 1;
        c[1] += um;
        c[2] += tres;
      }
      if (!um) {
        // "@3" marks a name found after first place, and "--" one not found at all. The names that
        // came back follow on the same line.
        erros += "  " + std::string(tres ? "@3 " : "-- ") + p.texto + " → " + p.esperada + "; veio:";
        for (const auto& n : a.nomes) erros += " " + n;
        erros += "\n";
      }
      // The same line is timed again after its recall answer is read, keeping the best of 20 runs.
      tempos.push_back(tempo(*s, linha, 20));
    }
    std::printf("%s\n", arquivo.c_str());
    for (const auto& [idioma, c] : contas) {
      std::printf("  %-5s %3d pedidos  recall@1 %5.1f %%  recall@3 %5.1f %%\n", idioma.c_str(), c[0],
                  porcento(c[1], c[0]), porcento(c[2], c[0]));
    }
    std::printf("%s", erros.c_str());
  }

  // Sorted so that the middle element is the median and the last is the maximum.
  std::sort(tempos.begin(), tempos.end());
  std::fflush(stdout);
  std::printf("\numa linha kivo_buscar (limite 3), o menor de 20: mediana %.1f µs, máximo %.1f µs (%zu pedidos)\n",
              tempos[tempos.size() / 2], tempos.back(), tempos.size());

  size_t quantas = 0;
  // The second size is 8 << 20 = 8,388,608 bytes. `quantas` is reset by each call and holds that
  // pass's word count.
  for (size_t bytes : {size_t(1000), size_t(8) << 20}) {
    std::string consulta = palavrasDistintas(bytes - 16, quantas);
    std::string linha = linhaDeBusca(consulta, 50);
    auto r = s->tratarLinha(base::Contexto::fundo(), linha);
    Achados a = r ? ler(r->texto) : Achados{};
    // "recusada" is printed when the result carries isError; otherwise the number of names read is
    // printed.
    std::printf("consulta de %zu bytes, %zu palavras distintas: %.1f µs; %s\n", consulta.size(), quantas,
                tempo(*s, linha, 3), a.erro ? "recusada" : (std::to_string(a.nomes.size()) + " achados").c_str());
  }
  return 0;
}
