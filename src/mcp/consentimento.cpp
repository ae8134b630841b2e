/*
 * Decides whether a tool call must ask the person first, and words every text of that exchange.
 * decidir weighs the mode, whose flag spelling is matched through kModos, against whether the host
 * can ask. When it asks, alvoDe picks the text the person must type, perguntaDe words the question
 * from kPerguntas or a general form, and esquemaDoFormulario writes the one-field form. confirma
 * then checks the host's answer against that same target. No function here keeps state between
 * calls, so the target given to confirma must be recomputed from the same arguments that built the
 * question.
 */
#include "mcp/consentimento.h"

#include <array>

#include "mcp/chamada.h"
#include "mcp/permissao.h"
#include "mcp/registro.h"

namespace mcp {

namespace {

// Pairs each mode with its flag spelling; nomeDoModo and modoDeNome both scan kModos, so an entry
// added here serves both directions.
struct NomeDeModo {
  ModoDeConfirmacao modo;
  std::string_view nome;
};
constexpr std::array<NomeDeModo, 3> kModos{{
    {ModoDeConfirmacao::Destrutivas, "destrutivas"},
    {ModoDeConfirmacao::Escritas, "escritas"},
    {ModoDeConfirmacao::Nunca, "nunca"},
}};

// The question of each destructive row, its path parameters in braces and
// the organization as {org}; by operation id. A row not here is asked in the
// general form.
struct Pergunta {
  std::string_view id;
  std::string_view texto;
};
// Looked up by exact operation id in perguntaDe. Braces hold a path parameter name or org, filled
// in by preencher; a placeholder whose argument is missing or not a scalar becomes empty text.
constexpr std::array<Pergunta, 8> kPerguntas{{
    {"rollbackService",
     "Voltar o serviço {serviceId} da organização {org} para uma versão anterior?"},
    {"cancelOperation", "Cancelar a operação {operationId} da organização {org}?"},
    {"requestApplicationZoneRemoval", "Remover a zona de aplicação {zoneId} da organização {org}?"},
    {"revokeUserAccess", "Revogar o acesso do usuário {userId} à organização {org}?"},
    {"deleteProject", "Apagar o projeto {projectId} da organização {org}? Não tem volta."},
    {"revokeProjectMember", "Remover o membro {subject} do projeto {projectId} da organização {org}?"},
    {"disconnectProjectSource", "Desligar o repositório do projeto {projectId} da organização {org}?"},
    {"revokeApplicationCredential",
     "Revogar a credencial de aplicação {credentialId} da organização {org}? Não tem volta."},
}};

// The value of argument `nome` as text, or empty when absent or not a scalar.
std::string argumento(const json::Valor& argumentos, std::string_view nome) {
  // Null, or any value that is not an object, has no members, so every lookup yields empty text.
  if (argumentos.tipo() != json::Tipo::Objeto) return {};
  for (size_t i = 0; i < argumentos.tamanho(); ++i) {
    // Keys are scanned in order and the first matching key with a scalar value wins; a later
    // duplicate is reached only when an earlier one is not a scalar.
    if (argumentos.chave(i) != nome) continue;
    auto t = comoTexto(argumentos.valor(i));
    if (t) return std::string(*t);
  }
  return {};
}

// Copies the template, replacing each {name} with the organization or the argument's text.
// Example: "Cancelar a operação {operationId} da organização {org}?" with operationId "op-7" and
// organization "acme" gives "Cancelar a operação op-7 da organização acme?". An unclosed "{" and
// everything after it are copied literally.
std::string preencher(std::string_view modelo, const json::Valor& argumentos, std::string_view organizacao) {
  std::string s;
  while (!modelo.empty()) {
    size_t abre = modelo.find('{');
    // '}' is searched only after a '{'; with no '{' both positions are npos and the rest is copied
    // whole.
    size_t fecha = abre == std::string_view::npos ? abre : modelo.find('}', abre);
    if (fecha == std::string_view::npos) {
      s += modelo;
      break;
    }
    s += modelo.substr(0, abre);
    std::string_view nome = modelo.substr(abre + 1, fecha - abre - 1);
    s += nome == "org" ? std::string(organizacao) : argumento(argumentos, nome);
    modelo.remove_prefix(fecha + 1);
  }
  return s;
}

}  // namespace

std::string_view nomeDoModo(ModoDeConfirmacao m) {
  for (const auto& n : kModos) {
    if (n.modo == m) return n.nome;
  }
  return {};
}

std::optional<ModoDeConfirmacao> modoDeNome(std::string_view nome) {
  for (const auto& n : kModos) {
    if (n.nome == nome) return n.modo;
  }
  return std::nullopt;
}

bool declaraFormulario(const json::Valor& capacidades) {
  if (capacidades.tipo() != json::Tipo::Objeto) return false;
  auto elic = json::ultimoExato(capacidades, "elicitation");
  if (!elic || elic->tipo() != json::Tipo::Objeto) return false;
  // An elicitation object with neither key counts as form mode; {"url":{}} alone gives false,
  // while {"form":{},"url":{}} gives true.
  return json::ultimoExato(*elic, "form").has_value() || !json::ultimoExato(*elic, "url").has_value();
}

bool pedeConfirmacao(const kivo::APIOperation& op, ModoDeConfirmacao m) {
  switch (m) {
    case ModoDeConfirmacao::Destrutivas:
      return op.Destructive;
    case ModoDeConfirmacao::Escritas:
      // Destructive rows ask here whether or not ehLeitura counts them as reads.
      return op.Destructive || !ehLeitura(op);
    case ModoDeConfirmacao::Nunca:
      return false;
  }
  // Reached only with a value outside the three enumerators.
  return false;
}

Decisao decidir(const kivo::APIOperation& op, PoliticaDeConfirmacao p, bool podePerguntar) {
  if (!pedeConfirmacao(op, p.modo)) return Decisao::Seguir;
  if (podePerguntar) return Decisao::Perguntar;
  // Example: a destructive row under Destrutivas, from a host without elicitation, is refused only
  // when obrigatoria is set; otherwise it is sent unasked.
  return p.obrigatoria ? Decisao::Recusar : Decisao::Seguir;
}

std::string alvoDe(const kivo::APIOperation& op, const json::Valor& argumentos) {
  if (!op.PathParams.empty()) {
    // Example: deleteProject with projectId "prj-loja" makes "prj-loja" the text to type; an empty
    // or missing value falls back to the tool's name.
    std::string v = argumento(argumentos, op.PathParams.back());
    if (!v.empty()) return v;
  }
  return nomeDaTool(op);
}

std::string perguntaDe(const kivo::APIOperation& op, const json::Valor& argumentos, std::string_view organizacao) {
  for (const auto& p : kPerguntas) {
    // The first entry whose id matches exactly gives the question; every other row takes the
    // general form below.
    if (p.id == op.ID) return preencher(p.texto, argumentos, organizacao);
  }
  // Any other row: the tool, its target when it has one, the organization,
  // and what the row does in the catalog's own words.
  std::string s = "Executar " + nomeDaTool(op);
  if (!op.PathParams.empty()) {
    std::string alvo = argumento(argumentos, op.PathParams.back());
    if (!alvo.empty()) s += " em " + alvo;
  }
  s += " na organização " + std::string(organizacao) + "?";
  if (!op.Summary.empty()) s += " " + std::string(op.Summary);
  return s;
}

// Writes one object schema with a single required string property, kCampoDaConfirmacao. Its
// description names alvo, the same text confirma later compares the answer against.
std::string esquemaDoFormulario(std::string_view alvo) {
  std::string s;
  json::Escritor w(s);
  w.abrirObjeto();
  w.chave("type");
  w.texto("object");
  w.chave("properties");
  w.abrirObjeto();
  w.chave(kCampoDaConfirmacao);
  w.abrirObjeto();
  w.chave("type");
  w.texto("string");
  w.chave("title");
  w.texto("Confirmação");
  w.chave("description");
  w.texto("Digite " + std::string(alvo) + " para confirmar.");
  w.fecharObjeto();
  w.fecharObjeto();
  w.chave("required");
  w.abrirVetor();
  w.texto(kCampoDaConfirmacao);
  w.fecharVetor();
  w.fecharObjeto();
  return s;
}

bool confirma(const json::Valor& resultado, std::string_view alvo) {
  if (resultado.tipo() != json::Tipo::Objeto) return false;
  bool aceito = false;
  bool conteudoCerto = false;
  for (size_t i = 0; i < resultado.tamanho(); ++i) {
    json::Valor v = resultado.valor(i);
    // Keys are scanned in order, so with duplicates the last action and the last content decide.
    // Each content resets the match before looking, so a later malformed content cancels an
    // earlier good one.
    if (resultado.chave(i) == "action") {
      aceito = v.tipo() == json::Tipo::Texto && v.texto() == "accept";
    } else if (resultado.chave(i) == "content") {
      conteudoCerto = false;
      if (v.tipo() != json::Tipo::Objeto) continue;
      for (size_t j = 0; j < v.tamanho(); ++j) {
        if (v.chave(j) != kCampoDaConfirmacao) continue;
        json::Valor campo = v.valor(j);
        // Exact byte comparison: case, accents and surrounding spaces must all match alvo.
        conteudoCerto = campo.tipo() == json::Tipo::Texto && campo.texto() == alvo;
      }
    }
  }
  return aceito && conteudoCerto;
}

std::string textoNaoConfirmada(std::string_view alvo) {
  return "A pessoa não confirmou a operação em " + std::string(alvo) +
         " (recusou, cancelou, não respondeu a tempo ou digitou outro texto); nada foi enviado à API.";
}

std::string textoSemComoPerguntar() {
  return "Esta operação pede a confirmação da pessoa, mas este host não consegue perguntar a ela (não declarou "
         "a capacidade elicitation) e o servidor foi iniciado com --confirmacao-obrigatoria; nada foi enviado à "
         "API. Para seguir sem perguntar, inicie o servidor sem --confirmacao-obrigatoria ou com --confirmacao "
         "nunca (KIVO_CONFIRMACAO=nunca).";
}

}  // namespace mcp
