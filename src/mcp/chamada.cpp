#include "mcp/chamada.h"

#include <openssl/rand.h>

#include <algorithm>

#include "base/reserva_de_memoria.h"
#include "base/texto.h"
#include "json/json.h"
#include "kivo/cliente.h"
#include "kivo/erros.h"
#include "kivo/proxy.h"
#include "mcp/acompanhamento.h"

namespace mcp {

namespace {

bool contem(std::span<const std::string_view> lista, std::string_view nome) {
  return std::find(lista.begin(), lista.end(), nome) != lista.end();
}

// "o argumento \"nome\"" and `resto`, put together in one allocation: a
// refused argument is the most common end of a call.
std::string oArgumento(std::string_view nome, std::string_view resto) {
  std::string citado = base::citar(nome);
  std::string t;
  t.reserve(sizeof "o argumento " - 1 + citado.size() + resto.size());
  t += "o argumento ";
  t += citado;
  t += resto;
  return t;
}

// What the agent reads before the message of an error that is not the API's.
constexpr std::string_view kNaoFeita = "a chamada não pôde ser feita: ";

// After the text of a failure that asking again may undo.
constexpr std::string_view kRepetir = "\n(repetir a mesma chamada pode dar certo)";

// The value of the argument `nome` (its exact name; a repeated name keeps its
// last value), or none.
std::optional<json::Valor> argumento(const json::Valor& argumentos, std::string_view nome) {
  return json::ultimoExato(argumentos, nome);
}

}  // namespace

const char* nomeDoTipo(json::Tipo t) {
  switch (t) {
    case json::Tipo::Nulo: return "null";
    case json::Tipo::Booleano: return "um booleano";
    case json::Tipo::Numero: return "um número";
    case json::Tipo::Texto: return "um texto";
    case json::Tipo::Objeto: return "um objeto";
    case json::Tipo::Vetor: return "um vetor";
  }
  return "outro valor";
}

base::Resultado<std::string_view> comoTexto(const json::Valor& v) {
  switch (v.tipo()) {
    case json::Tipo::Texto: return v.texto();
    case json::Tipo::Nulo: return std::string_view();
    case json::Tipo::Numero: return v.bruto();
    case json::Tipo::Booleano: return std::string_view(v.booleano() ? "true" : "false");
    default: break;
  }
  return base::Erro::novo("valor " + std::string(v.bruto()) + " não é escalar");
}

std::vector<std::string> aceitos(const kivo::APIOperation& op) {
  std::vector<std::string> nomes;
  for (auto n : op.PathParams) nomes.emplace_back(n);
  for (auto n : op.QueryParams) nomes.emplace_back(n);
  if (op.HasBody) nomes.emplace_back("body");
  std::sort(nomes.begin(), nomes.end());
  if (nomes.empty()) nomes.emplace_back("(nenhum)");
  return nomes;
}

std::vector<std::string_view> sobrando(const json::Valor& argumentos, const kivo::APIOperation& op) {
  std::vector<std::string_view> nomes;
  for (size_t i = 0; i < argumentos.tamanho(); ++i) {
    std::string_view nome = argumentos.chave(i);
    if (contem(op.PathParams, nome) || contem(op.QueryParams, nome)) continue;
    if (op.HasBody && nome == "body") continue;
    nomes.push_back(nome);
  }
  std::sort(nomes.begin(), nomes.end());
  nomes.erase(std::unique(nomes.begin(), nomes.end()), nomes.end());
  return nomes;
}

base::Resultado<std::string> chaveDeIdempotencia() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    return base::Erro::novo("mcp: o gerador aleatório falhou");
  }
  static const char hex[] = "0123456789abcdef";
  std::string s = "mcp-";
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

std::string explicar(const base::Erro& erro) {
  const kivo::Error* e = erro.encontrar<kivo::Error>();
  if (!e) {
    std::string t = std::string(kNaoFeita) + erro.mensagem();
    const kivo::RecusaDoProxy* proxy = erro.encontrar<kivo::RecusaDoProxy>();
    if (proxy && proxy->repetivel()) t += kRepetir;
    return t;
  }
  std::string t = e->problema.Code + ": " + e->problema.Title;
  if (auto d = e->Detail(); !d.empty()) t += "\n" + d;
  for (const auto& f : e->Fields()) t += "\ncampo " + f.Field + ": " + f.Message;
  if (auto a = e->Action(); !a.empty()) t += "\n\n" + a;
  if (e->Retryable()) t += kRepetir;
  if (!e->RequestID.empty()) t += "\n\nrequisição: " + e->RequestID;
  return t;
}

Saida chamar(const base::Contexto& ctx, const kivo::Client& cliente, std::string_view organizacao,
             const Tools& tools, const chamadaDeTool& c, bool respostaCompacta, Progresso* progresso) {
  auto it = tools.find(c.Name);
  if (it == tools.end()) {
    std::string data;
    json::Escritor w(data);
    w.abrirObjeto();
    w.chave("disponiveis");
    w.abrirVetor();
    for (const auto& [nome, _] : tools) w.texto(nome);
    w.fecharVetor();
    w.fecharObjeto();
    return {std::nullopt, erroRPC{-32602, "ferramenta desconhecida: " + base::citar(c.Name), std::move(data)}};
  }
  return {chamarOperacao(ctx, cliente, organizacao, *it->second, c.Arguments, respostaCompacta, progresso),
          std::nullopt};
}

std::string chamarOperacao(const base::Contexto& ctx, const kivo::Client& cliente, std::string_view organizacao,
                           const kivo::APIOperation& op, const std::optional<json::Valor>& dados,
                           bool respostaCompacta, Progresso* progresso) {
  // Missing or null arguments are no arguments.
  json::Valor argumentos(nullptr, 0);
  if (dados) {
    argumentos = *dados;
    json::Tipo tipo = argumentos.tipo();
    if (tipo != json::Tipo::Nulo && tipo != json::Tipo::Objeto) {
      return falha(std::string("os argumentos não são um objeto JSON: esperava um objeto e veio ") +
                   nomeDoTipo(tipo));
    }
  }
  if (ehAcompanhamento(op)) return acompanhar(ctx, cliente, organizacao, op, argumentos, progresso, respostaCompacta);
  auto resultado = executar(ctx, cliente, organizacao, op, argumentos, respostaCompacta);
  if (!resultado.ok()) {
    const base::Erro& e = resultado.erro();
    // An error that is not the API's (a refused argument, mostly) goes
    // straight into the result, without the explanation's own copy; a
    // proxy's refusal may add the hint to ask again.
    if (!e.encontrar<kivo::Error>() && !e.encontrar<kivo::RecusaDoProxy>()) return falha(kNaoFeita, e.mensagem());
    return falha(explicar(e));
  }
  return std::move(*resultado);
}

base::Resultado<std::string> executar(const base::Contexto& ctx, const kivo::Client& cliente,
                                      std::string_view organizacao, const kivo::APIOperation& op,
                                      const json::Valor& args, bool respostaCompacta) {
  // 1. The path, each placeholder filled with its escaped value; the copy is
  // made once a value is known to fit.
  std::string caminho;
  for (auto nome : op.PathParams) {
    auto a = argumento(args, nome);
    if (!a) return base::Erro::novo("falta o argumento obrigatório " + base::citar(nome));
    auto t = comoTexto(*a);
    if (!t.ok()) {
      return base::Erro::comPrefixo(oArgumento(nome, " precisa ser texto: "), t.erro());
    }
    if (t->empty()) return base::Erro::novo(oArgumento(nome, " está vazio"));
    // "." and ".." would be read as dot-segments by a server that normalises
    // paths, turning a call on a child into one on its parent.
    if (*t == "." || *t == "..") {
      return base::Erro::novo(oArgumento(nome, " não pode ser \".\" nem \"..\""));
    }
    if (caminho.empty()) caminho = op.Path;
    std::string marcador(1, '{');
    marcador.append(nome).push_back('}');
    if (auto pos = caminho.find(marcador); pos != std::string::npos) {
      caminho.replace(pos, marcador.size(), kivo::PathSegment(*t));
    }
  }

  if (caminho.empty()) caminho = op.Path;

  // 2. Call options.
  std::vector<kivo::CallOption> opcoes;
  if (!organizacao.empty()) opcoes.push_back(kivo::WithOrganization(std::string(organizacao)));
  if (op.Method == "POST") {
    if (auto chave = chaveDeIdempotencia(); chave.ok()) {
      opcoes.push_back(kivo::WithIdempotencyKey(std::move(*chave)));
    }
  }
  for (auto nome : op.QueryParams) {
    auto a = argumento(args, nome);
    if (!a) continue;
    auto t = comoTexto(*a);
    if (!t.ok()) {
      return base::Erro::comPrefixo(oArgumento(nome, " precisa ser texto ou número: "), t.erro());
    }
    if (t->empty()) continue;
    opcoes.push_back(kivo::WithQuery(std::string(nome), std::string(*t)));
  }

  // 3. The body, sent as the JSON it is.
  std::optional<json::Valor> corpo;
  if (op.HasBody) corpo = argumento(args, "body");

  // 4. Names the row does not take.
  if (auto extras = sobrando(args, op); !extras.empty()) {
    return base::Erro::novo("argumentos que esta ferramenta não aceita: " + base::juntar(extras, ", ") +
                            ".\nAceitos: " + base::juntar(aceitos(op), ", "));
  }

  // 5. One request.
  auto resposta = cliente.Do(ctx, op.Method, caminho, corpo ? &*corpo : nullptr, opcoes);
  if (!resposta.ok()) return resposta.erro();

  // 6. The answer as the agent reads it: the body re-indented, or as it came
  // when it is not JSON or would grow past the re-indenting bound.
  const std::string& b = *resposta;
  // A large answer waits here for its turn to be built (see ReservaDeMemoria):
  // the transport gives the permit back once the answer is written.
  if (b.size() >= base::ReservaDeMemoria::kTamanhoGrande && !base::ReservaDeMemoria::tomar(ctx)) {
    return ctx.erro();
  }
  if (base::soEspacos(b)) {
    return textoDe(std::string(op.Method) + " " + std::string(op.Path) + ": concluído, sem conteúdo.");
  }
  // Compact: the same generic values as the indented answer, without the
  // indentation.
  if (auto r = textoReindentado(b, respostaCompacta)) return std::move(*r);
  return textoDe(b);
}

}  // namespace mcp
