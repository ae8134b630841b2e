/*
 * Settles what the agent is offered (tool selection, surface, answer form) and describes it for
 * the banner. The conferir* checks judge flag values alone while the command line is parsed and
 * report problems as text. superficieEscolhida later resolves each setting, taking a non-blank
 * flag before its KIVO_ variable. It fails only on a bad selection or a bad variable value. Each
 * two-valued setting is an Escolha whose ler maps the default word to false and the other to true.
 * linhaDoBanner sums up the resulting Superficie in one line.
 */
#include "cmd/superficie.h"

#include <optional>

#include "base/erro.h"
#include "base/texto.h"
#include "cmd/configuracao_da_cli.h"

namespace cmd {

namespace {

// The accepted values of a two-valued setting, the default first.
struct Escolha {
  std::string_view padrao, outra;
  std::string aceitos() const { return std::string(padrao) + ", " + std::string(outra); }
  // Whether `valor` picks the other value; nothing when it is neither.
  std::optional<bool> ler(std::string_view valor) const {
    // Comparison is exact: kResposta.ler("compacta") is true, ler("indentada") is false, and
    // ler("Compacta") is nullopt.
    if (valor == padrao) return false;
    if (valor == outra) return true;
    return std::nullopt;
  }
};

// Both tables use "compacta" as the non-default word, so the same value sets a different field
// depending on the flag.
constexpr Escolha kSuperficie{"completa", "compacta"};
constexpr Escolha kResposta{"indentada", "compacta"};

std::string conferir(const Escolha& e, std::string_view flag, std::string_view valor) {
  valor = base::aparar(valor);
  // The optional tests true whenever it holds a value, even false, so both accepted words pass. A
  // blank value passes too, and later falls back to the variable.
  if (valor.empty() || e.ler(valor)) return {};
  return "valor inválido " + base::citar(valor) + " para -" + std::string(flag) + "; aceitos: " + e.aceitos();
}

// The flag's value when it is not blank, else the variable's; `deVariavel`
// tells which.
std::string valorDe(std::string_view flag, const char* variavel, bool& deVariavel) {
  std::string_view v = base::aparar(flag);
  // Only the flag is trimmed here; a blank flag counts as absent.
  deVariavel = v.empty();
  return deVariavel ? variavelKivo(variavel) : std::string(v);
}

base::Erro escolher(const Escolha& e, std::string_view flag, const char* variavel, bool& destino) {
  bool deVariavel = false;
  std::string v = valorDe(flag, variavel, deVariavel);
  // Absent from both: destino keeps its default of false.
  if (v.empty()) return {};
  auto lido = e.ler(v);
  if (!lido) {
    // The message names the variable even when the flag supplied the value, because flag values
    // reach here already checked by conferir.
    return base::Erro::novo(std::string(variavel) + ": valor inválido " + base::citar(v) + "; aceitos: " +
                            e.aceitos());
  }
  destino = *lido;
  return {};
}

}  // namespace

std::string conferirFerramentas(std::string_view valor) {
  auto s = mcp::Selecao::ler(valor);
  if (s.ok()) return {};
  return "valor inválido para -ferramentas: " + s.erro().mensagem();
}

std::string conferirSuperficie(std::string_view valor) { return conferir(kSuperficie, "superficie", valor); }
std::string conferirResposta(std::string_view valor) { return conferir(kResposta, "resposta", valor); }

base::Resultado<Superficie> superficieEscolhida(const Flags& flags) {
  Superficie s;
  bool deVariavel = false;
  std::string lista = valorDe(flags.ferramentas, "KIVO_FERRAMENTAS", deVariavel);
  auto selecao = mcp::Selecao::ler(lista);
  if (!selecao) return base::Erro::comPrefixo("KIVO_FERRAMENTAS: ", selecao.erro());
  s.selecao = std::move(*selecao);
  // The origin is recorded only when the selection leaves tools out, so a list that selects every
  // tool leaves emVigor unaffected.
  if (!s.selecao.todas()) {
    s.origemDaSelecao = deVariavel ? "KIVO_FERRAMENTAS=" + lista : "--ferramentas " + lista;
  }
  // Checked in order: a bad KIVO_SUPERFICIE is reported before KIVO_RESPOSTA is read.
  if (auto e = escolher(kSuperficie, flags.superficie, "KIVO_SUPERFICIE", s.compacta)) return e;
  if (auto e = escolher(kResposta, flags.resposta, "KIVO_RESPOSTA", s.respostaCompacta)) return e;
  return s;
}

std::string linhaDoBanner(const Superficie& s, size_t oferecidas, size_t noModo) {
  if (!s.emVigor()) return {};
  std::string partes;
  auto juntar = [&](const std::string& p) { partes += (partes.empty() ? "" : "; ") + p; };
  if (!s.origemDaSelecao.empty()) juntar(s.origemDaSelecao);
  if (s.compacta) juntar("superfície compacta");
  if (s.respostaCompacta) juntar("respostas compactas");
  // With only both compact settings on: "ferramentas:  67 de 67 (superfície compacta; respostas
  // compactas)\n".
  return "ferramentas:  " + std::to_string(oferecidas) + " de " + std::to_string(noModo) + " (" + partes + ")\n";
}

}  // namespace cmd
