#pragma once
// Asking the person before a call changes the platform: which calls ask
// (--confirmacao: destructive ones, every write, or none), what happens when
// the host cannot ask (--confirmacao-obrigatoria), and the words of the
// question, of its expected answer and of the refusals. The transports carry
// the question; this room only decides and words it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "kivo/operacoes.h"

namespace mcp {

enum class ModoDeConfirmacao {
  Destrutivas,  // ask before every destructive call (the default)
  Escritas,     // ask before every call that is not a GET
  Nunca,        // never ask
};

struct PoliticaDeConfirmacao {
  ModoDeConfirmacao modo = ModoDeConfirmacao::Destrutivas;
  // A call that would ask, from a host that cannot, is refused instead of
  // going on unasked.
  bool obrigatoria = false;
};

// The mode's name as the flag spells it; and the mode a name spells.
std::string_view nomeDoModo(ModoDeConfirmacao m);
std::optional<ModoDeConfirmacao> modoDeNome(std::string_view nome);

// How long a question waits for the person when the call has no earlier
// deadline; also how long a question's state stays valid.
inline constexpr std::chrono::minutes kPrazoDaPergunta{5};

// Whether client capabilities (an object) declare elicitation in form mode:
// an elicitation object naming no mode, or naming "form".
bool declaraFormulario(const json::Valor& capacidades);

// Whether the mode asks before `op`, whatever the host can do.
bool pedeConfirmacao(const kivo::APIOperation& op, ModoDeConfirmacao m);

enum class Decisao {
  Seguir,    // send the request as it comes
  Perguntar,  // ask the person first
  Recusar,   // the host cannot ask and asking is mandatory
};
// What a call of `op` does under `p`, given whether the client declared it can
// show the person a form (the elicitation capability).
Decisao decidir(const kivo::APIOperation& op, PoliticaDeConfirmacao p, bool podePerguntar);

// The text the person types to confirm: the value of the row's last path
// parameter in `argumentos` (an object, or null), else the tool's name.
std::string alvoDe(const kivo::APIOperation& op, const json::Valor& argumentos);

// The question shown to the person, in plain Portuguese, naming the
// operation, its target and the organization ("Apagar o projeto prj-loja da
// organização org-demo? Não tem volta.").
// Each path parameter named in the question is read from `argumentos`.
std::string perguntaDe(const kivo::APIOperation& op, const json::Valor& argumentos, std::string_view organizacao);

// The form's one field: its key in the answer, and the schema the host shows
// (a plain text, never a secret).
inline constexpr std::string_view kCampoDaConfirmacao = "confirmacao";
std::string esquemaDoFormulario(std::string_view alvo);

// Whether an elicitation result (the object the client answered with)
// confirms `alvo`: action "accept" and the field holding exactly that text.
// Anything else, malformed answers included, does not.
bool confirma(const json::Valor& resultado, std::string_view alvo);

// The isError texts: the person did not confirm; the host cannot ask.
std::string textoNaoConfirmada(std::string_view alvo);
std::string textoSemComoPerguntar();

}  // namespace mcp
