#pragma once
// What the agent is shown and how much it reads: the choice of tools
// (--ferramentas, KIVO_FERRAMENTAS), the surface (--superficie,
// KIVO_SUPERFICIE: one tool per operation, or three that stand for all) and
// the form of successful answers (--resposta, KIVO_RESPOSTA). A flag wins
// over its variable; a flag left empty or blank counts as absent.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/resultado.h"
#include "cmd/flags.h"
#include "mcp/selecao.h"

namespace cmd {

struct Superficie {
  mcp::Selecao selecao;
  std::string origemDaSelecao;  // "--ferramentas LISTA" or "KIVO_FERRAMENTAS=LISTA"; empty: every tool
  bool compacta = false;
  bool respostaCompacta = false;
  // Whether any of the three differs from the default.
  bool emVigor() const { return !origemDaSelecao.empty() || compacta || respostaCompacta; }
};

// Checks of the three flags' values while the command line is parsed: empty
// when the value serves, else the line that names the problem.
std::string conferirFerramentas(std::string_view valor);
std::string conferirSuperficie(std::string_view valor);
std::string conferirResposta(std::string_view valor);

// The three settings from the flags, else the variables. A variable's bad
// value fails, naming the variable. Flag values were checked at parsing.
base::Resultado<Superficie> superficieEscolhida(const Flags& flags);

// The banner's fourth line ("ferramentas:  12 de 67 (...)\n"), or empty when
// nothing is in force. `oferecidas` counts the enabled operations, `noModo`
// those the permission mode alone would enable.
std::string linhaDoBanner(const Superficie& s, size_t oferecidas, size_t noModo);

}  // namespace cmd
