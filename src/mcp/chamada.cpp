#include "mcp/chamada.h"

#include <openssl/rand.h>

#include <algorithm>

#include "base/texto.h"
#include "json/json.h"
#include "kivo/cliente.h"
#include "kivo/erros.h"
#include "mcp/meta_ferramentas.h"
#include "mcp/servidor.h"

namespace mcp {

namespace {

std::string juntar(const std::vector<std::string>& nomes, std::string_view sep) {
  std::string r;
  for (size_t i = 0; i < nomes.size(); ++i) {
    if (i) r += sep;
    r += nomes[i];
  }
  return r;
}

bool contem(std::span<const std::string_view> lista, std::string_view nome) {
  return std::find(lista.begin(), lista.end(), nome) != lista.end();
}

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

// The arguments of a call: each name with the raw JSON text of its value; a
// repeated name keeps its last value.
base::Erro lerArgumentos(std::string_view bruto, std::map<std::string, std::string>& args) {
  auto doc = json::analisar(bruto);
  if (!doc.ok()) return doc.erro();
  json::Valor raiz = doc->raiz();
  if (raiz.tipo() == json::Tipo::Nulo) return {};
  if (raiz.tipo() != json::Tipo::Objeto) {
    return base::Erro::novo(std::string("esperava um objeto e veio ") + nomeDoTipo(raiz.tipo()));
  }
  for (size_t i = 0; i < raiz.tamanho(); ++i) {
    args[std::string(raiz.chave(i))] = std::string(raiz.valor(i).bruto());
  }
  return {};
}

}  // namespace

base::Resultado<std::string> comoTexto(std::string_view bruto) {
  auto doc = json::analisar(bruto);
  if (doc.ok()) {
    json::Valor v = doc->raiz();
    switch (v.tipo()) {
      case json::Tipo::Texto: return std::string(v.texto());
      case json::Tipo::Nulo: return std::string();
      case json::Tipo::Numero: return std::string(v.bruto());
      case json::Tipo::Booleano: return std::string(v.booleano() ? "true" : "false");
      default: break;
    }
  }
  return base::Erro::novo("valor " + std::string(bruto) + " não é escalar");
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

std::vector<std::string> sobrando(const std::map<std::string, std::string>& argumentos,
                                  const kivo::APIOperation& op) {
  std::vector<std::string> nomes;  // the map is already in byte order
  for (const auto& [nome, _] : argumentos) {
    if (contem(op.PathParams, nome) || contem(op.QueryParams, nome)) continue;
    if (op.HasBody && nome == "body") continue;
    nomes.push_back(nome);
  }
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
  if (!e) return "a chamada não pôde ser feita: " + erro.mensagem();
  std::string t = e->problema.Code + ": " + e->problema.Title;
  if (auto d = e->Detail(); !d.empty()) t += "\n" + d;
  for (const auto& f : e->Fields()) t += "\ncampo " + f.Field + ": " + f.Message;
  if (auto a = e->Action(); !a.empty()) t += "\n\n" + a;
  if (e->Retryable()) t += "\n(repetir a mesma chamada pode dar certo)";
  if (!e->RequestID.empty()) t += "\n\nrequisição: " + e->RequestID;
  return t;
}

Servidor::Saida Servidor::chamar(const base::Contexto& ctx, std::string_view params) {
  auto c = decodificarChamada(params);
  if (!c.ok()) return {std::nullopt, erroRPC{-32602, "parâmetros ilegíveis", {}}};
  if (cfg_.SuperficieCompacta && ehMetaFerramenta(c->Name)) {
    std::optional<json::Documento> doc;
    if (!c->Arguments.empty()) {
      auto d = json::analisar(c->Arguments);
      if (!d.ok()) return {falha("os argumentos não são um objeto JSON: " + d.erro().mensagem()), std::nullopt};
      doc.emplace(std::move(*d));
    }
    json::Valor raiz = doc ? doc->raiz() : json::Valor(nullptr, 0);
    return {chamarMeta(ctx, c->Name, doc ? &raiz : nullptr), std::nullopt};
  }
  auto it = tools_.find(c->Name);
  if (it == tools_.end()) {
    std::string data;
    json::Escritor w(data);
    w.abrirObjeto();
    w.chave("disponiveis");
    w.abrirVetor();
    for (const auto& n : ordem_) w.texto(n);
    w.fecharVetor();
    w.fecharObjeto();
    return {std::nullopt, erroRPC{-32602, "ferramenta desconhecida: " + base::citar(c->Name), std::move(data)}};
  }
  std::optional<json::Documento> doc;
  if (!c->Arguments.empty()) {
    auto d = json::analisar(c->Arguments);
    if (!d.ok()) return {falha("os argumentos não são um objeto JSON: " + d.erro().mensagem()), std::nullopt};
    doc.emplace(std::move(*d));
  }
  json::Valor raiz = doc ? doc->raiz() : json::Valor(nullptr, 0);
  return {chamarOperacao(ctx, *it->second, doc ? &raiz : nullptr), std::nullopt};
}

std::string Servidor::chamarOperacao(const base::Contexto& ctx, const kivo::APIOperation& op,
                                     const json::Valor* argumentos) {
  std::map<std::string, std::string> args;
  if (argumentos != nullptr) {
    if (auto e = lerArgumentos(argumentos->bruto(), args)) {
      return falha("os argumentos não são um objeto JSON: " + e.mensagem());
    }
  }
  auto texto = executar(ctx, args, op);
  if (!texto.ok()) return falha(explicar(texto.erro()));
  return textoDe(*texto);
}

base::Resultado<std::string> Servidor::executar(const base::Contexto& ctx,
                                                const std::map<std::string, std::string>& args,
                                                const kivo::APIOperation& op) {
  // 1. The path, each placeholder filled with its escaped value.
  std::string caminho(op.Path);
  for (auto nome : op.PathParams) {
    const std::string q = base::citar(nome);
    auto a = args.find(std::string(nome));
    if (a == args.end()) return base::Erro::novo("falta o argumento obrigatório " + q);
    auto t = comoTexto(a->second);
    if (!t.ok()) return base::Erro::comPrefixo("o argumento " + q + " precisa ser texto: ", t.erro());
    if (t->empty()) return base::Erro::novo("o argumento " + q + " está vazio");
    // "." and ".." would be read as dot-segments by a server that normalises
    // paths, turning a call on a child into one on its parent.
    if (*t == "." || *t == "..") {
      return base::Erro::novo("o argumento " + q + " não pode ser \".\" nem \"..\"");
    }
    std::string marcador(1, '{');
    marcador.append(nome).push_back('}');
    if (auto pos = caminho.find(marcador); pos != std::string::npos) {
      caminho.replace(pos, marcador.size(), kivo::PathSegment(*t));
    }
  }

  // 2. Call options.
  std::vector<kivo::CallOption> opcoes;
  if (!cfg_.Organizacao.empty()) opcoes.push_back(kivo::WithOrganization(cfg_.Organizacao));
  if (op.Method == "POST") {
    if (auto chave = chaveDeIdempotencia(); chave.ok()) {
      opcoes.push_back(kivo::WithIdempotencyKey(std::move(*chave)));
    }
  }
  for (auto nome : op.QueryParams) {
    auto a = args.find(std::string(nome));
    if (a == args.end()) continue;
    auto t = comoTexto(a->second);
    if (!t.ok()) {
      return base::Erro::comPrefixo("o argumento " + base::citar(nome) + " precisa ser texto ou número: ",
                                    t.erro());
    }
    if (t->empty()) continue;
    opcoes.push_back(kivo::WithQuery(std::string(nome), std::move(*t)));
  }

  // 3. The body, sent as the JSON it is.
  const std::string* corpo = nullptr;
  if (op.HasBody) {
    if (auto b = args.find("body"); b != args.end()) corpo = &b->second;
  }

  // 4. Names the row does not take.
  if (auto extras = sobrando(args, op); !extras.empty()) {
    return base::Erro::novo("argumentos que esta ferramenta não aceita: " + juntar(extras, ", ") +
                            ".\nAceitos: " + juntar(aceitos(op), ", "));
  }

  // 5. One request.
  auto resposta = cfg_.Cliente->Do(ctx, op.Method, caminho, corpo, opcoes);
  if (!resposta.ok()) return resposta.erro();

  // 6. The answer as the agent reads it.
  const std::string& b = *resposta;
  if (base::soEspacos(b)) {
    return std::string(op.Method) + " " + std::string(op.Path) + ": concluído, sem conteúdo.";
  }
  if (auto r = json::reindentar(b); r.ok()) {
    if (!cfg_.RespostaCompacta) return std::move(*r);
    // The same generic values, without the indentation.
    if (auto c = json::compactar(*r); c.ok()) return std::move(*c);
  }
  return b;
}

}  // namespace mcp
