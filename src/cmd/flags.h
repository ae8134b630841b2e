#pragma once
// The command line of kivo-mcp, parsed the way Go's flag package does it: one
// or two leading hyphens, "-name=value" or "-name value" for text, a boolean
// alone (true) or with "=true"/"=false"; parsing stops at the first argument
// that is not a flag, or after "--". Two forms that would silently mean
// something else are refused: a boolean flag followed by a separate argument
// that reads as a boolean ("--permitir-mutacao false" would turn writes on),
// and an --org value that begins with "-" (most often the next flag, taken
// because the value was left out).
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cmd {

struct Flags {
  std::string org;
  bool permitirMutacao = false;
  bool permitirDestrutiva = false;
  bool version = false;
  std::string ferramentas;  // a choice of tools (cmd/superficie)
  std::string superficie;
  std::string resposta;
  std::string chamadas;  // tools/call at once (cmd/chamadas)
  // Asking the person before a call (cmd/confirmacao).
  std::string confirmacao;
  bool confirmacaoObrigatoria = false;
  // Serving over HTTP (cmd/modo_http).
  std::string http;
  std::string origens;
  std::string emissor;
  std::string urlPublica;
  // The deploy's two event streams as tools (cmd/acompanhamento).
  bool acompanhar = false;
};

struct AnaliseDeFlags {
  enum class Desfecho {
    Seguir,  // flags parsed; start up
    Ajuda,   // -h / -help: print `mensagem` (the listing) to stderr, exit 0
    Erro,    // bad command line: print `mensagem` to stderr, exit 2
  };
  Desfecho desfecho = Desfecho::Seguir;
  Flags flags;
  std::string mensagem;  // what goes to standard error, line feeds included
};

// The boolean spellings Go's strconv.ParseBool accepts ("1", "t", "true",
// "0", "f", "FALSE", ...); none for any other text.
std::optional<bool> lerBooleano(std::string_view v);

// `argumentos`: the arguments after the program name.
AnaliseDeFlags analisarFlags(std::span<const std::string_view> argumentos);

// The usage listing: a header and each flag with its value kind and usage text.
std::string listagemDeUso();

}  // namespace cmd
