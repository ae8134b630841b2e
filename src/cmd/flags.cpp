/*
 * Parses the command line into Flags by looking each name up in a fixed table whose entries point
 * at either a text or a boolean member of Flags, plus an optional check for text values.
 * analisarFlags reads the arguments left to right, splits "-name=value", and writes through the
 * entry's member pointer. Every refusal becomes an Erro outcome whose message carries the usage
 * listing, which is built from the same table. pareceBooleano is used only to refuse a separate
 * argument after a boolean flag; explicit values go through the stricter lerBooleano.
 */
#include "cmd/flags.h"

#include <array>
#include <optional>

#include "base/erro.h"
#include "base/texto.h"
#include "cmd/chamadas.h"
#include "cmd/confirmacao.h"
#include "cmd/modo_http.h"
#include "cmd/superficie.h"

namespace cmd {

namespace {

// booleana decides which member pointer analisarFlags writes through, so an entry with booleana
// true needs booleano set, and one with false needs texto set.
struct Definicao {
  std::string_view nome;
  bool booleana;
  std::string_view uso;
  std::string Flags::*texto = nullptr;
  bool Flags::*booleano = nullptr;
  // A text flag's check of its value: empty when it serves, else the problem.
  std::string (*conferir)(std::string_view valor) = nullptr;
};

// In ascending name order: the listing shows them this way.
const std::array<Definicao, 15> kDefinicoes{{
    {"acompanhar", true,
     "oferece kivo_deployments_buildLogs_stream e kivo_deployments_events_stream, que acompanham um deploy até "
     "o fim, em qualquer modo",
     nullptr, &Flags::acompanhar},
    {"chamadas", false,
     "chamadas de ferramenta em andamento ao mesmo tempo, de 1 a 64 (padrão 16; com --http, pedidos, padrão 64)",
     &Flags::chamadas, nullptr, conferirChamadas},
    {"confirmacao", false,
     "quando perguntar à pessoa antes de uma chamada, se o host souber perguntar: destrutivas (padrão), "
     "escritas ou nunca",
     &Flags::confirmacao, nullptr, conferirConfirmacao},
    {"confirmacao-obrigatoria", true,
     "recusa a chamada que pediria confirmação quando o host não sabe perguntar", nullptr,
     &Flags::confirmacaoObrigatoria},
    {"emissor", false, "com --http: o emissor OpenID cujos tokens de acesso são aceitos (OAuth)", &Flags::emissor,
     nullptr},
    {"ferramentas", false,
     "ferramentas oferecidas, separadas por vírgula: grupos (projects), nomes com * (kivo_projects_*, "
     "*_list), -padrão para tirar",
     &Flags::ferramentas, nullptr, conferirFerramentas},
    {"http", false,
     "serve MCP por HTTP neste endereço (127.0.0.1:8080, [::1]:8080, :8080) em vez da entrada e saída padrão",
     &Flags::http, nullptr, conferirHTTP},
    {"org", false, "organização em escopo; sem ela o servidor recusa subir", &Flags::org, nullptr},
    {"origens", false, "com --http: valores de Origin aceitos, separados por vírgula (sem ela, só pedidos sem Origin)",
     &Flags::origens, nullptr},
    {"permitir-destrutiva", true, "libera as operações que destroem", nullptr,
     &Flags::permitirDestrutiva},
    {"permitir-mutacao", true, "libera as operações que escrevem", nullptr, &Flags::permitirMutacao},
    {"resposta", false, "forma das respostas de sucesso: indentada (padrão) ou compacta", &Flags::resposta,
     nullptr, conferirResposta},
    {"superficie", false,
     "completa (uma ferramenta por operação, padrão) ou compacta (kivo_buscar, kivo_descrever e "
     "kivo_executar)",
     &Flags::superficie, nullptr, conferirSuperficie},
    {"url-publica", false, "com --http: o endereço canônico deste servidor (https://mcp.exemplo/mcp)",
     &Flags::urlPublica, nullptr},
    {"version", true, "imprime a procedência e sai", nullptr, &Flags::version},
}};

// Exact, case-sensitive match on the name without hyphens; null when no entry matches.
const Definicao* procurar(std::string_view nome) {
  for (const auto& d : kDefinicoes) {
    if (d.nome == nome) return &d;
  }
  return nullptr;
}

// Whether a separate argument reads as a boolean value, in the spellings people
// use for one (Portuguese ones too), any letter case; gives that value. Such an
// argument after a boolean flag is a mistake: the flag would stand alone, mean
// true, and parsing would stop at the argument.
std::optional<bool> pareceBooleano(std::string_view v) {
  // Only ASCII letters and the one two-byte sequence are lowered; every other byte is kept, so
  // "SIM" reads true, "Yes" reads true and "2" gives none.
  std::string minusculo;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // U+00C3 "Ã" becomes U+00E3 "ã": both are two bytes after 0xC3.
    if (c == '\xC3' && i + 1 < v.size() && v[i + 1] == '\x83') {
      minusculo += "\xC3\xA3";
      ++i;
      continue;
    }
    minusculo += c;
  }
  for (std::string_view s : {"true", "t", "1", "yes", "sim"}) {
    if (minusculo == s) return true;
  }
  for (std::string_view s : {"false", "f", "0", "no", "n\xC3\xA3o"}) {
    if (minusculo == s) return false;
  }
  return std::nullopt;
}

// Every parse error shows its line followed by the full usage listing.
AnaliseDeFlags erro(std::string linha) {
  AnaliseDeFlags a;
  a.desfecho = AnaliseDeFlags::Desfecho::Erro;
  a.mensagem = std::move(linha) + "\n" + listagemDeUso();
  return a;
}

}  // namespace

// The boolean spellings Go's strconv.ParseBool accepts.
std::optional<bool> lerBooleano(std::string_view v) {
  for (std::string_view s : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == s) return true;
  }
  for (std::string_view s : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == s) return false;
  }
  return std::nullopt;
}

// Each flag takes two lines, and " string" marks one that takes a value, e.g. "  -org string"
// followed by a tab-indented usage line.
std::string listagemDeUso() {
  std::string s = "uso de kivo-mcp:\n";
  for (const auto& d : kDefinicoes) {
    s += "  -";
    s += d.nome;
    if (!d.booleana) s += " string";
    s += "\n    \t";
    s += d.uso;
    s += "\n";
  }
  return s;
}

// A later occurrence overwrites an earlier one ("--org=a --org=b" gives b). Arguments from the
// stopping point on are left unread, and the result says nothing of them.
AnaliseDeFlags analisarFlags(std::span<const std::string_view> argumentos) {
  AnaliseDeFlags a;
  size_t i = 0;
  while (i < argumentos.size()) {
    std::string_view arg = argumentos[i];
    // A lone "-" or any argument not starting with a hyphen stops parsing with the flags read so
    // far.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-flag ends parsing
    size_t hifens = 1;
    if (arg[1] == '-') {
      hifens = 2;
      if (arg.size() == 2) break;  // "--" ends parsing and is consumed
    }
    ++i;
    std::string_view nome = arg.substr(hifens);
    // Refuses "---x", "-=x" and "--=", which would otherwise give an empty or hyphenated name.
    if (nome.empty() || nome[0] == '-' || nome[0] == '=') {
      return erro("sintaxe de flag inválida: " + std::string(arg));
    }
    std::optional<std::string_view> valor;
    // Splits at the first '=', so "--org=a=b" gives org the value "a=b", and "--org=" gives an
    // empty value.
    if (auto igual = nome.find('='); igual != std::string_view::npos) {
      valor = nome.substr(igual + 1);
      nome = nome.substr(0, igual);
    }
    const Definicao* d = procurar(nome);
    if (d == nullptr) {
      // Help is recognised only after the table lookup fails, so a table entry named h or help
      // would take precedence.
      if (nome == "h" || nome == "help") {
        a.desfecho = AnaliseDeFlags::Desfecho::Ajuda;
        a.mensagem = listagemDeUso();
        return a;
      }
      return erro("flag não definida: -" + std::string(nome));
    }
    if (d->booleana) {
      bool v = true;
      // This applies only when no "=value" was given and another argument follows.
      // "--permitir-mutacao false" is refused with a hint to write "--permitir-mutacao=false".
      // "--acompanhar x" sets the flag to true, and parsing then stops at "x".
      if (!valor && i < argumentos.size()) {
        if (auto separado = pareceBooleano(argumentos[i])) {
          return erro("valor separado " + base::citar(argumentos[i]) + " depois da flag booleana -" +
                      std::string(nome) + ": escreva --" + std::string(nome) + (*separado ? "=true" : "=false"));
        }
      }
      if (valor) {
        auto b = lerBooleano(*valor);
        if (!b) {
          return erro("valor booleano inválido " + base::citar(*valor) + " para -" + std::string(nome));
        }
        v = *b;
      }
      a.flags.*(d->booleano) = v;
      continue;
    }
    // A text flag without '=' takes the next argument even if it starts with a hyphen:
    // "--superficie --org" hands "--org" to the superficie check. Only org has the hyphen guard
    // below.
    if (!valor) {
      if (i == argumentos.size()) return erro("a flag -" + std::string(nome) + " precisa de um valor");
      valor = argumentos[i++];
    }
    // An organization id never begins with a hyphen: such a value is most
    // often the next flag, taken because the value itself was left out.
    if (d->texto == &Flags::org && base::aparar(*valor).starts_with('-')) {
      return erro("valor " + base::citar(*valor) + " inválido para -" + std::string(nome) +
                  ": uma organização não começa com \"-\" (faltou o valor?)");
    }
    // Flags without a check (org, emissor, origens, url-publica) accept any text here. The check
    // sees the value untrimmed, and its message is shown as is, followed by the listing.
    if (d->conferir) {
      if (std::string problema = d->conferir(*valor); !problema.empty()) return erro(std::move(problema));
    }
    // Stored exactly as given, with no trimming.
    a.flags.*(d->texto) = std::string(*valor);
  }
  return a;
}

}  // namespace cmd
