#pragma once
// The words of the hosting field as the search reads them, in Portuguese and
// English: the root a word shares with its other forms, the words that say
// nothing, the words that mean the same thing, the expressions read as one
// word, and what each HTTP method does. Every function takes words already
// folded (lower case, no accents).
#include <span>
#include <string>
#include <string_view>

namespace mcp {

// The part a word shares with its other forms, by its ending alone, so it
// works for words no table knows: plural first ("implantacoes" →
// "implantacao", "variaveis" → "variavel", "policies" → "policy", "logs" →
// "log"), then one suffix of derivation or conjugation ("implantacao" →
// "implant", "organization" → "organiz", "deployments" → "deploy", "listar"
// → "list", "servico" and "service" → "servic"). Words of three letters or
// fewer stay whole, and at least three letters always remain.
// `plural`, when given, tells whether a plural ending was taken off.
std::string radical(std::string_view palavra, bool* plural = nullptr);

// Connectives, articles, pronouns and fillers of either language ("de",
// "the", "my", "quero", "kivo"), left out of queries and of the catalog.
bool vazia(std::string_view palavra);

// The sense a root belongs to ("apag", "exclu", "delet" → "apagar"), or empty
// when the root is in no group of synonyms.
std::string_view sentido(std::string_view raiz);

// An expression at the start of `raizes` (roots of consecutive words, empty
// words included) read as one word: how many roots it takes, 0 when none, and
// in `palavra` the word that stands for it ("variavel de ambiente", "env var"
// → "variavel"; "visao geral" → "resumo").
size_t expressao(std::span<const std::string> raizes, std::string& palavra);

// The senses of what an HTTP method does: GET reads ("ver"), DELETE removes
// ("apagar"), POST creates ("criar"), PUT sets ("definir", "criar",
// "alterar"), PATCH changes ("alterar", "definir").
std::span<const std::string_view> sentidosDoMetodo(std::string_view metodo);

// The groups of synonyms as written, for the tests: a sense and its words.
struct Sinonimos {
  std::string_view sentido;
  std::string_view palavras;  // separated by spaces
};
std::span<const Sinonimos> tabelaDeSinonimos();

}  // namespace mcp
