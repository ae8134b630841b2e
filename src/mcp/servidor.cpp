/*
 * Serves MCP over JSON-RPC. A line is trimmed, parsed once, decoded into a request and dispatched,
 * and the outcome is encoded back as one response line. Dispatch handles initialize first, then
 * requests that carry a modern envelope, and only then the handshake-era methods, whose tool calls
 * need the connection's inicializado flag. Tool calls may need the person's confirmation before
 * reaching the API. A handshake-era call asks through the connection's Perguntador and waits. A
 * modern call instead returns a question carrying a requestState issued with the server's key,
 * which must come back, still valid, alongside the answer. Both tools/list answers are encoded
 * once, in the constructor.
 */
#include "mcp/servidor.h"

#include "base/texto.h"
#include "json/json.h"
#include "mcp/chamada.h"
#include "mcp/meta_ferramentas.h"
#include "mcp/consentimento.h"
#include "mcp/moderno.h"

#include <chrono>

namespace mcp {

namespace {

// Sent in every initialize answer; the version the client proposes is not compared with it.
constexpr std::string_view kVersaoDoProtocolo = "2025-06-18";

erroRPC erro(int64_t codigo, std::string mensagem, std::string data = {}) {
  return erroRPC{codigo, std::move(mensagem), std::move(data)};
}

// The request a parsed line holds, or why it holds none.
base::Resultado<requisicao> requisicaoDe(const base::Resultado<json::Documento>& doc) {
  // A parse failure passes through as the request's error, which responder answers with -32700.
  if (!doc.ok()) return doc.erro();
  return decodificarRequisicao(doc->raiz());
}

// A JSON null that lasts for the process, parsed on first use and kept with its static document.
// confirmarModerno and confirmarLegado pass it in place of arguments when a call carries none.
const json::Valor& nulo() {
  static const base::Resultado<json::Documento> doc = json::analisar("null");
  static const json::Valor v = doc->raiz();
  return v;
}

// Wall-clock milliseconds since the epoch; the time given to ChaveDeEstado when it issues and
// checks question states.
int64_t agoraMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The operation a call would send and its arguments: the tool's own, or the
// one kivo_executar names on the compact surface; none when the call names
// no operation (it fails, or only reads this server's catalog).
struct Alvo {
  const kivo::APIOperation* op = nullptr;
  const json::Valor* argumentos = nullptr;  // null: none
};
// `guarda` receives the copy of the nested "argumentos" for kExecutar. The returned pointer can
// point into it, so the caller must keep `guarda` alive while it uses the Alvo.
Alvo alvoDaChamada(const Registro& r, const chamadaDeTool& c, std::optional<json::Valor>& guarda) {
  Alvo a;
  const json::Valor* args = c.Arguments ? &*c.Arguments : nullptr;
  if (r.config().SuperficieCompacta && ehMetaFerramenta(c.Name)) {
    // The other meta-tools, and kExecutar without an object of arguments, name no operation, so
    // the callers skip confirmation for them.
    if (c.Name != kExecutar || args == nullptr || args->tipo() != json::Tipo::Objeto) return a;
    auto nome = json::ultimoExato(*args, "nome");
    if (!nome || nome->tipo() != json::Tipo::Texto) return a;
    auto it = r.tools().find(nome->texto());
    if (it == r.tools().end()) return a;
    a.op = it->second;
    guarda = json::ultimoExato(*args, "argumentos");
    a.argumentos = guarda ? &*guarda : nullptr;
    return a;
  }
  auto it = r.tools().find(c.Name);
  if (it == r.tools().end()) return a;
  a.op = it->second;
  a.argumentos = args;
  return a;
}

}  // namespace

// A blank line leaves `req` holding its default "linha vazia" error. A line that does not parse
// stores the parse error and no document.
std::unique_ptr<Pedido> Pedido::ler(std::string_view linha) {
  auto p = std::make_unique<Pedido>();
  p->texto = std::string(base::aparar(linha));
  if (p->texto.empty()) return p;
  auto doc = json::analisar(p->texto);
  if (!doc.ok()) {
    p->req = doc.erro();
    return p;
  }
  // The document is moved into the Pedido before decoding. Decoding the local `doc` would leave
  // the request's views pointing into a document destroyed on return.
  p->doc.emplace(std::move(*doc));
  // Views into the document where it now lives.
  p->req = decodificarRequisicao(p->doc->raiz());
  return p;
}

Servidor::Servidor(Registro r, ChaveDeEstado chave) : registro_(std::move(r)), chave_(std::move(chave)) {
  // The modern list is built from the legacy encoding, so both eras list the same tools.
  listaLegada_ = codificarTools(registro_.listar());
  listaModerna_ = listaModerna(Identidade{"kivo-mcp", registro_.config().Versao}, listaLegada_);
}

base::Resultado<std::unique_ptr<Servidor>> Servidor::Novo(Config cfg, std::span<const kivo::APIOperation> catalogo) {
  // An empty configured key falls back to ChaveDeEstado::aleatoria. A configured one goes through
  // ChaveDeEstado::de, wrapped so both branches of the conditional have the same type.
  auto chave = cfg.ChaveDeEstado.empty() ? ChaveDeEstado::aleatoria()
                                         : base::Resultado<ChaveDeEstado>(ChaveDeEstado::de(cfg.ChaveDeEstado));
  if (!chave) return chave.erro();
  auto r = Registro::Novo(std::move(cfg), catalogo);
  if (!r) return r.erro();
  return std::unique_ptr<Servidor>(new Servidor(std::move(*r), std::move(*chave)));
}

// The checks follow the order despachar and despacharModerno apply. Any request they would refuse
// at once (bad version, invalid envelope, legacy call before initialize, unreadable params,
// unknown tool) counts as quick.
bool Servidor::demorado(const Conexao& conexao, const requisicao& req) const {
  if (req.JSONRPC != "2.0" || req.Method != "tools/call") return false;
  Envelope e = lerEnvelope(req.Params);
  if (e.era == Envelope::Era::Invalida) return false;
  if (e.era == Envelope::Era::Legada && !conexao.inicializado.load(std::memory_order_acquire)) return false;
  if (!req.Params) return false;
  auto c = decodificarChamada(*req.Params);
  if (!c.ok()) return false;
  // Meta-tools count as slow even when they only read the catalog, since they are decided by name
  // alone.
  if (registro_.config().SuperficieCompacta && ehMetaFerramenta(c->Name)) return true;
  return registro_.tools().count(c->Name) > 0;
}

// Params that do not decode give -32602 and leave the connection uninitialized. A request without
// params still initializes. Capabilities without elicitation leave the flag as it was.
Saida Servidor::inicializar(Conexao& conexao, const requisicao& req) const {
  if (req.Params) {
    auto p = decodificarInicializacao(*req.Params);
    if (!p.ok()) return {std::nullopt, erro(-32602, "parâmetros ilegíveis")};
    if (auto cap = json::ultimoExato(*req.Params, "capabilities")) {
      conexao.elicitacao.store(declaraFormulario(*cap), std::memory_order_release);
    }
  }
  // The release store pairs with the acquire loads in despachar and demorado, so another thread
  // serving the same connection sees it.
  conexao.inicializado.store(true, std::memory_order_release);
  std::string s;
  json::Escritor w(s);
  w.abrirObjeto();
  w.chave("protocolVersion");
  w.texto(kVersaoDoProtocolo);
  w.chave("capabilities");
  w.abrirObjeto();
  w.chave("tools");
  w.abrirObjeto();
  w.chave("listChanged");
  w.booleano(false);
  w.fecharObjeto();
  w.fecharObjeto();
  w.chave("serverInfo");
  w.abrirObjeto();
  w.chave("name");
  w.texto("kivo-mcp");
  w.chave("version");
  w.texto(registro_.config().Versao);
  w.fecharObjeto();
  w.chave("instructions");
  w.texto(registro_.instrucoes());
  w.fecharObjeto();
  return {std::move(s), std::nullopt};
}

std::optional<Saida> Servidor::confirmarModerno(const Envelope& e, const Conexao& conexao, const json::Valor& params,
                                                const chamadaDeTool& c) const {
  const Config& cfg = registro_.config();
  std::optional<json::Valor> guarda;
  Alvo a = alvoDaChamada(registro_, c, guarda);
  if (a.op == nullptr) return std::nullopt;
  // The modern path can ask only when the envelope declares form elicitation. Recusar becomes a
  // protocol error, not a tool result.
  switch (decidir(*a.op, cfg.Confirmacao, e.formulario)) {
    case Decisao::Seguir:
      return std::nullopt;
    case Decisao::Recusar:
      return Saida{std::nullopt, faltaElicitacao()};
    case Decisao::Perguntar:
      break;
  }
  const json::Valor& args = a.argumentos ? *a.argumentos : nulo();
  std::string alvo = alvoDe(*a.op, args);
  // Bound to the call as the client sent it: the tool it named and all of
  // that tool's arguments.
  std::string compactos;
  if (c.Arguments) {
    json::escreverCompacto(compactos, *c.Arguments);
  } else {
    compactos = "null";
  }
  const std::string resumoDosArgs = resumo(compactos);
  // The state is bound to tool name, argument digest, organization and caller, so a state issued
  // for one call or caller fails conferir on another.
  const Vinculo v{c.Name, resumoDosArgs, cfg.Organizacao, conexao.chamador};
  const Identidade quem{"kivo-mcp", cfg.Versao};
  const int64_t agora = agoraMs();
  auto estado = json::ultimoExato(params, "requestState");
  std::optional<json::Valor> resposta;
  if (estado) {
    // A requestState that is not text, or whose verdict is anything but Valido, is refused
    // outright. A missing state goes on to ask.
    if (estado->tipo() != json::Tipo::Texto || chave_.conferir(estado->texto(), v, agora) != ChaveDeEstado::Veredito::Valido) {
      return Saida{std::nullopt, erro(-32602, "requestState inválido, expirado ou de outra chamada; chame de novo sem ele")};
    }
    // Answers are read only under a valid state, and only the entry under kChaveDaPergunta counts.
    if (auto respostas = json::ultimoExato(params, "inputResponses");
        respostas && respostas->tipo() == json::Tipo::Objeto) {
      resposta = json::ultimoExato(*respostas, kChaveDaPergunta);
    }
  }
  if (!resposta) {
    // Not asked yet, or the answer is missing: ask (again).
    auto novo = chave_.emitir(v, agora);
    if (!novo) return Saida{std::nullopt, erro(-32603, novo.erro().mensagem())};
    return Saida{entradaNecessaria(quem, perguntaDe(*a.op, args, cfg.Organizacao), esquemaDoFormulario(alvo), *novo),
                 std::nullopt};
  }
  // A refusal is a successful modern result carrying a failed tool result, so the client sees it
  // as the tool's answer rather than a protocol error.
  if (!confirma(*resposta, alvo)) return Saida{chamadaModerna(quem, falha(textoNaoConfirmada(alvo))), std::nullopt};
  return std::nullopt;
}

std::optional<std::string> Servidor::confirmarLegado(const base::Contexto& ctx, const Conexao& conexao,
                                                     const chamadaDeTool& c) const {
  const Config& cfg = registro_.config();
  std::optional<json::Valor> guarda;
  Alvo a = alvoDaChamada(registro_, c, guarda);
  if (a.op == nullptr) return std::nullopt;
  // Asking needs both a transport that can ask and a client that declared form elicitation at
  // initialize.
  const bool pode = conexao.perguntador != nullptr && conexao.elicitacao.load(std::memory_order_acquire);
  switch (decidir(*a.op, cfg.Confirmacao, pode)) {
    case Decisao::Seguir:
      return std::nullopt;
    case Decisao::Recusar:
      return falha(textoSemComoPerguntar());
    case Decisao::Perguntar:
      break;
  }
  const json::Valor& args = a.argumentos ? *a.argumentos : nulo();
  std::string alvo = alvoDe(*a.op, args);
  std::string params;
  json::Escritor w(params);
  w.abrirObjeto();
  w.chave("message");
  w.texto(perguntaDe(*a.op, args, cfg.Organizacao));
  w.chave("requestedSchema");
  // The schema comes from esquemaDoFormulario, so the result of the raw write is ignored.
  static_cast<void>(w.brutoNaForma(esquemaDoFormulario(alvo)));  // written by this program: valid JSON
  w.fecharObjeto();
  // The wait ends at kPrazoDaPergunta from now, or at the context's deadline if that comes first.
  auto prazo = base::Relogio::now() + kPrazoDaPergunta;
  if (auto p = ctx.prazo(); p && *p < prazo) prazo = *p;
  auto resposta = conexao.perguntador->perguntar(ctx, "elicitation/create", params, prazo);
  // No answer (client error, cancellation or timeout) is treated like a refusal.
  if (!resposta) return falha(textoNaoConfirmada(alvo));
  auto doc = json::analisar(*resposta);
  if (!doc.ok() || !confirma(doc->raiz(), alvo)) return falha(textoNaoConfirmada(alvo));
  return std::nullopt;
}

Saida Servidor::chamarTool(const base::Contexto& ctx, const Conexao& conexao,
                           const std::optional<json::Valor>& params, bool legado) const {
  if (!params) return {std::nullopt, erro(-32602, "parâmetros ilegíveis")};
  auto c = decodificarChamada(*params);
  if (!c.ok()) return {std::nullopt, erro(-32602, "parâmetros ilegíveis")};
  const Config& cfg = registro_.config();
  if (legado) {
    // Only handshake-era calls are confirmed here; despacharModerno confirms modern ones before
    // calling this.
    if (auto fim = confirmarLegado(ctx, conexao, *c)) return {std::move(*fim), std::nullopt};
  }
  // A caller's own client takes precedence over the configured one.
  const kivo::Client& cliente = conexao.cliente ? *conexao.cliente : *cfg.Cliente;
  // Progress goes out only when the request asked for it and the transport
  // can carry it.
  std::optional<Progresso> progresso;
  if (conexao.avisador != nullptr) {
    if (auto token = tokenDeProgresso(params)) progresso.emplace(conexao.avisador, std::move(*token));
  }
  Progresso* p = progresso ? &*progresso : nullptr;
  // On the compact surface the three tools stand beside the others' names.
  if (cfg.SuperficieCompacta && ehMetaFerramenta(c->Name)) {
    return {chamarMeta(registro_, cliente, ctx, *c, p), std::nullopt};
  }
  return chamar(ctx, cliente, cfg.Organizacao, registro_.tools(), *c, cfg.RespostaCompacta, p);
}

std::optional<Saida> Servidor::despacharModerno(const base::Contexto& ctx, const Conexao& conexao,
                                                const requisicao& req) const {
  std::string_view m = req.Method;
  Envelope e = lerEnvelope(req.Params);
  if (e.era == Envelope::Era::Legada) {
    if (m == "server/discover") return Saida{std::nullopt, discoverSemEnvelope()};
    return std::nullopt;
  }
  if (e.recusa) return Saida{std::nullopt, std::move(e.recusa)};

  const Identidade quem{"kivo-mcp", registro_.config().Versao};
  if (m == "server/discover") return Saida{resultadoDeDescoberta(quem, registro_.instrucoes()), std::nullopt};
  if (m == "tools/list") return Saida{listaModerna_, std::nullopt};
  if (m == "tools/call") {
    // The confirmation's own answers come whole; the call's result is wrapped.
    if (req.Params) {
      // Params that do not decode skip confirmation here, and chamarTool then answers -32602.
      if (auto c = decodificarChamada(*req.Params); c.ok()) {
        if (auto fim = confirmarModerno(e, conexao, *req.Params, *c)) return fim;
      }
    }
    Saida saida = chamarTool(ctx, conexao, req.Params, false);
    // Only results are wrapped; errors pass unchanged, and answers from confirmation were returned
    // whole above.
    if (saida.resultado) saida.resultado = chamadaModerna(quem, *saida.resultado);
    return saida;
  }
  // Everything else (ping and the other methods the revision removed,
  // notifications, unknown methods) is answered as the handshake's dispatch
  // answers it, gate aside: no modern request waits for initialize.
  return std::nullopt;
}

Saida Servidor::despachar(const base::Contexto& ctx, Conexao& conexao, const requisicao& req) const {
  std::string_view m = req.Method;
  // initialize is handled before the modern path, so a modern envelope on it is not read.
  if (m == "initialize") return inicializar(conexao, req);
  // A request that names a 2026-07-28 envelope is served statelessly.
  if (auto moderna = despacharModerno(ctx, conexao, req)) return std::move(*moderna);
  if (m == "ping") return {std::string("{}"), std::nullopt};
  // The empty Saida is never written, because responder drops notifications.
  if (m == "notifications/initialized") return {};
  if (m == "tools/list" || m == "tools/call") {
    // The acquire load pairs with the release store in inicializar.
    if (!conexao.inicializado.load(std::memory_order_acquire)) {
      return {std::nullopt, erro(-32600, "chame `initialize` primeiro")};
    }
    if (m == "tools/list") return {listaLegada_, std::nullopt};
    return chamarTool(ctx, conexao, req.Params, true);
  }
  return {std::nullopt, erro(-32601, "método desconhecido: " + base::citar(m))};
}

std::optional<Servidor::Linha> Servidor::responder(const base::Contexto& ctx, Conexao& conexao,
                                                   const base::Resultado<requisicao>& req) const {
  if (!req.ok()) {
    // An unreadable line has no id, so the error goes out with a null id and `resposta` false.
    return Linha{codificarResposta(std::nullopt, std::nullopt, erro(-32700, "mensagem ilegível")), false};
  }
  if (req->JSONRPC != "2.0") {
    // A notification with the wrong version gets no answer at all.
    if (req->ehNotificacao()) return std::nullopt;
    return Linha{codificarResposta(req->ID, std::nullopt, erro(-32600, "jsonrpc precisa ser \"2.0\"")), false};
  }
  // Notifications are still dispatched for their effects, then dropped.
  Saida saida = despachar(ctx, conexao, *req);
  if (req->ehNotificacao()) return std::nullopt;
  return Linha{codificarResposta(req->ID, std::move(saida.resultado), saida.erro), true};
}

std::optional<Servidor::Linha> Servidor::responderLinha(const base::Contexto& ctx, Conexao& conexao,
                                                        std::string_view linha) const {
  linha = base::aparar(linha);
  // Blank lines produce no answer, not even an error.
  if (linha.empty()) return std::nullopt;
  // The line is parsed once: the request and everything its handling reads
  // are views into this document, which lives until the answer is written.
  auto doc = json::analisar(linha);
  return responder(ctx, conexao, requisicaoDe(doc));
}

}  // namespace mcp
