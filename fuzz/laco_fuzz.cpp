// The whole message loop under arbitrary input. The first byte picks the
// server's mode and the state of the process context (and, now and then, pads
// a line to cross the reader's buffer); the remaining bytes are the input
// stream of Atender, exactly as a host would write it. The API client is real
// but its token source fails every call (so nothing is ever sent), rotating
// among the kinds of failure the explanation text handles, with texts taken
// from the input itself.
//
// What must hold, checked against an oracle that reads the same bytes line
// by line on its own:
//   - Atender ends without error (the input is far below the 8 MiB line limit);
//   - the output is whole lines, each one compact JSON object that starts with
//     {"jsonrpc":"2.0","id": and carries no raw line break;
//   - every input line with an id gets exactly one answer, in order, with
//     that id; notifications get none;
//   - tools/list and tools/call are refused with "chame `initialize`
//     primeiro" until an initialize whose params decode, and never after,
//     unless the request is modern (params._meta holds the protocol
//     version), which no gate holds: its envelope is judged instead (-32602
//     for a version that is no text or missing capabilities, -32022 for a
//     version other than 2026-07-28), and server/discover without one is
//     -32602;
//   - each answer has the shape of its method: tools/call gives a result
//     with isError set (every call fails here) or a -32602 error; modern
//     results carry their members in ascending key order, resultType
//     "complete" and the server's identity first.
// Any violation aborts, so libFuzzer reports the input.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/contexto.h"
#include "base/texto.h"
#include "json/json.h"
#include "kivo/cliente.h"
#include "kivo/erros.h"
#include "mcp/servidor.h"
#include "transporte/stdio.h"

namespace {

void exigir(bool condicao) {
  if (!condicao) std::abort();
}

// ---------------------------------------------------------------- the fake API

// A stretch of the input, used as text the API "sent back"; wraps around so
// every call sees different bytes.
std::string pedaco(std::string_view bytes, size_t k, size_t n) {
  if (bytes.empty()) return {};
  return std::string(bytes.substr((k * 131) % bytes.size(), n));
}

// The token source's failures, one after another: each tools/call that gets
// as far as asking for a token receives the next one.
struct Falhas {
  std::string bytes;
  size_t vez = 0;

  base::Erro proxima() {
    size_t k = vez++;
    switch (k % 6) {
      case 0:  // no API error anywhere in the chain: the plain explanation
        return base::Erro::novo("sem credencial: " + pedaco(bytes, k, 40));
      case 1: {  // a problem built directly, under a message prefix
        auto e = std::make_shared<kivo::Error>();
        e->Status = 400 + static_cast<int>(k % 200);
        e->problema.Code = pedaco(bytes, k, 12);
        e->problema.Title = pedaco(bytes, k + 1, 30);
        if (k & 2) e->problema.Detail = pedaco(bytes, k + 2, 50);
        if (k & 4) e->problema.Action = pedaco(bytes, k + 3, 50);
        if (k & 8) e->problema.Retryable = (k & 16) != 0;
        e->problema.Fields = {{pedaco(bytes, k + 4, 10), pedaco(bytes, k + 5, 20)},
                              {"", pedaco(bytes, k + 6, 20)}};
        e->RequestID = pedaco(bytes, k + 7, 16);
        return base::Erro::comPrefixo("kivo: renovação: ", kivo::comoErro(std::move(e)));
      }
      case 2: {  // a problem document on the wire, its texts from the input
        kivo::RespostaHTTP r;
        r.status = 400 + static_cast<int>(k % 200);
        r.cabecalhos = {{"content-type", "application/json; charset=utf-8"},
                        {"x-request-id", pedaco(bytes, k, 8)}};
        json::Escritor w(r.corpo);
        w.abrirObjeto();
        w.chave("code");
        w.texto(pedaco(bytes, k + 1, 12));
        w.chave("title");
        w.texto(pedaco(bytes, k + 2, 30));
        w.chave("detail");
        w.texto(pedaco(bytes, k + 3, 50));
        w.chave("fields");
        w.abrirVetor();
        w.abrirObjeto();
        w.chave("field");
        w.texto(pedaco(bytes, k + 4, 10));
        w.chave("message");
        w.texto(pedaco(bytes, k + 5, 20));
        w.fecharObjeto();
        w.fecharVetor();
        w.chave("retryable");
        w.booleano((k & 1) != 0);
        w.fecharObjeto();
        return kivo::erroDaResposta(r);
      }
      case 3: {  // raw input bytes as a refused answer's body, JSON or not
        kivo::RespostaHTTP r;
        r.status = 500 + static_cast<int>(k % 100);
        r.cabecalhos = {{"content-type", "application/json"}};
        r.corpo = pedaco(bytes, k, 4096);
        return kivo::erroDaResposta(r);
      }
      case 4:
        return kivo::erroDePrazo("GET", pedaco(bytes, k, 30), std::chrono::seconds(30),
                                 base::ErrPrazoEstourado);
      default:
        return base::Erro::comPrefixo("kivo: renovação: ", base::ErrCancelado);
    }
  }
};

std::shared_ptr<const kivo::Client> clienteFalso(std::shared_ptr<Falhas> falhas) {
  kivo::TokenSource fonte = [falhas](const base::Contexto& ctx) -> base::Resultado<std::string> {
    if (auto e = ctx.erro()) return e;  // as the real sources do
    return falhas->proxima();
  };
  // Port 1 on loopback: were anything ever sent, it would be refused at once.
  auto c = kivo::Client::New("http://127.0.0.1:1/api/v1", std::move(fonte), "org-fuzz", {}, nullptr,
                             "kivo-mcp-fuzz");
  exigir(c.ok());
  return *c;
}

// ------------------------------------------------------------------ the oracle

// What the answer to one line must look like.
enum class Espera {
  Ilegivel,      // -32700, id null
  Versao,        // -32600 "jsonrpc precisa ser \"2.0\""
  Portao,        // -32600 "chame `initialize` primeiro"
  Inicio,        // initialize whose params decode: the handshake result
  InicioRuim,    // initialize whose params do not: -32602
  Ping,          // result {}
  Vazio,         // neither result nor error
  Lista,         // result with every tool
  Chamada,       // result with isError, or -32602
  Desconhecido,  // -32601
  // The modern era.
  Invalida,            // -32602: a bad envelope, or server/discover without one
  VersaoNaoSuportada,  // -32022 with data
  Descoberta,          // the server/discover result
  ListaModerna,        // result with every tool, the caching hints and the identity
  ChamadaModerna,      // result with isError, resultType and the identity, or -32602
};

struct Resposta {
  std::string id;  // compact JSON text
  Espera espera;
};

// The params of initialize decode when they are an object (or null) whose
// protocolVersion is text and whose clientInfo, when present, is an object
// (or null) with text name and version.
bool inicioDecodifica(std::string_view params) {
  if (params.empty()) return true;  // absent params are fine
  auto doc = json::analisar(params);
  if (!doc.ok()) return false;
  auto obj = json::Objeto::de(doc->raiz());
  if (!obj.ok()) return false;
  std::string t;
  if (obj->texto("protocolVersion", t)) return false;
  if (const json::Valor* info = obj->membro("clientInfo")) {
    auto ci = json::Objeto::de(*info);
    if (!ci.ok()) return false;
    if (ci->texto("name", t) || ci->texto("version", t)) return false;
  }
  return true;
}

// The member of an object by its exact name, the last occurrence winning.
std::optional<json::Valor> membroExato(const json::Valor& objeto, std::string_view chave) {
  for (size_t i = objeto.tamanho(); i-- > 0;) {
    if (objeto.chave(i) == chave) return objeto.valor(i);
  }
  return std::nullopt;
}

// What the envelope in `params` makes of a request: nothing for a legacy one;
// otherwise the refusal it earns, or Moderna.
enum class Envelope { Legado, Moderna, Invalida, VersaoNaoSuportada };
Envelope envelope(std::string_view params) {
  if (params.empty()) return Envelope::Legado;
  auto doc = json::analisar(params);
  if (!doc.ok() || doc->raiz().tipo() != json::Tipo::Objeto) return Envelope::Legado;
  auto meta = membroExato(doc->raiz(), "_meta");
  if (!meta || meta->tipo() != json::Tipo::Objeto) return Envelope::Legado;
  auto versao = membroExato(*meta, "io.modelcontextprotocol/protocolVersion");
  if (!versao) return Envelope::Legado;
  if (versao->tipo() != json::Tipo::Texto) return Envelope::Invalida;
  if (versao->texto() != "2026-07-28") return Envelope::VersaoNaoSuportada;
  auto capacidades = membroExato(*meta, "io.modelcontextprotocol/clientCapabilities");
  if (!capacidades || capacidades->tipo() != json::Tipo::Objeto) return Envelope::Invalida;
  return Envelope::Moderna;
}

// The answers the loop owes for `entrada`, in order.
std::vector<Resposta> esperadas(std::string_view entrada) {
  std::vector<Resposta> r;
  bool inicializado = false;
  while (!entrada.empty()) {
    size_t nl = entrada.find('\n');
    std::string_view linha = entrada.substr(0, nl);
    entrada = nl == std::string_view::npos ? std::string_view() : entrada.substr(nl + 1);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    linha = base::aparar(linha);
    if (linha.empty()) continue;

    // Undecodable, not an object, or a text member of the wrong type: one
    // answer, id null, whatever id the line had.
    auto doc = json::analisar(linha);
    if (!doc.ok() || doc->raiz().tipo() != json::Tipo::Objeto) {
      r.push_back({"null", Espera::Ilegivel});
      continue;
    }
    auto obj = json::Objeto::de(doc->raiz());
    exigir(obj.ok());
    std::string versao, metodo, id, params;
    if (obj->texto("jsonrpc", versao) || obj->texto("method", metodo)) {
      r.push_back({"null", Espera::Ilegivel});
      continue;
    }
    obj->bruto("id", id);
    obj->bruto("params", params);
    bool notificacao = id.empty() || id == "null";
    std::string idCompacto;
    if (!notificacao) {
      auto c = json::compactar(id);
      exigir(c.ok());
      idCompacto = *c;
    }

    if (versao != "2.0") {
      if (!notificacao) r.push_back({idCompacto, Espera::Versao});
      continue;
    }
    // Dispatch runs for notifications too, so the gate opens on an
    // initialize that is never answered.
    Espera e;
    Envelope env = metodo == "initialize" ? Envelope::Legado : envelope(params);
    if (env == Envelope::Invalida) {
      e = Espera::Invalida;
    } else if (env == Envelope::VersaoNaoSuportada) {
      e = Espera::VersaoNaoSuportada;
    } else if (metodo == "server/discover") {
      e = env == Envelope::Moderna ? Espera::Descoberta : Espera::Invalida;
    } else if (env == Envelope::Moderna && metodo == "tools/list") {
      e = Espera::ListaModerna;
    } else if (env == Envelope::Moderna && metodo == "tools/call") {
      e = Espera::ChamadaModerna;
    } else if (metodo == "initialize") {
      bool ok = inicioDecodifica(params);
      if (ok) inicializado = true;
      e = ok ? Espera::Inicio : Espera::InicioRuim;
    } else if (metodo == "ping") {
      e = Espera::Ping;
    } else if (metodo == "notifications/initialized") {
      e = Espera::Vazio;
    } else if (metodo == "tools/list" || metodo == "tools/call") {
      e = !inicializado ? Espera::Portao : metodo == "tools/list" ? Espera::Lista : Espera::Chamada;
    } else {
      e = Espera::Desconhecido;
    }
    if (!notificacao) r.push_back({idCompacto, e});
  }
  return r;
}

// ------------------------------------------------------------- the answers

// The exact members of one answer line (the writer's own keys, no folding).
struct Membros {
  std::string_view jsonrpc, id, result, error;  // raw JSON; empty when missing
  size_t quantos = 0;
};

Membros membros(const json::Valor& raiz) {
  Membros m;
  m.quantos = raiz.tamanho();
  for (size_t i = 0; i < raiz.tamanho(); ++i) {
    std::string_view k = raiz.chave(i);
    std::string_view v = raiz.valor(i).bruto();
    if (k == "jsonrpc") m.jsonrpc = v;
    else if (k == "id") m.id = v;
    else if (k == "result") m.result = v;
    else if (k == "error") m.error = v;
    else exigir(false);  // nothing else belongs in an answer
  }
  return m;
}

// The code and message of an error member.
void erroDe(std::string_view bruto, int64_t& codigo, std::string& mensagem) {
  auto doc = json::analisar(bruto);
  exigir(doc.ok());
  auto obj = json::Objeto::de(doc->raiz());
  exigir(obj.ok() && doc->raiz().tipo() == json::Tipo::Objeto);
  exigir(!obj->inteiro("code", codigo));
  exigir(!obj->texto("message", mensagem));
}

void conferirErro(const Membros& m, int64_t codigo, std::string_view mensagem = {}) {
  exigir(m.result.empty() && !m.error.empty());
  int64_t c = 0;
  std::string msg;
  erroDe(m.error, c, msg);
  exigir(c == codigo);
  if (!mensagem.empty()) exigir(msg == mensagem);
}

// A modern result: its members in ascending key order, exactly `chaves`,
// resultType "complete" and the server's identity in _meta.
void conferirModerno(const json::Valor& raiz, std::initializer_list<std::string_view> chaves) {
  exigir(raiz.tipo() == json::Tipo::Objeto && raiz.tamanho() == chaves.size());
  size_t i = 0;
  for (std::string_view c : chaves) exigir(raiz.chave(i++) == c);
  auto tipo = membroExato(raiz, "resultType");
  exigir(tipo && tipo->tipo() == json::Tipo::Texto && tipo->texto() == "complete");
  auto meta = membroExato(raiz, "_meta");
  exigir(meta && meta->bruto() == R"({"io.modelcontextprotocol/serverInfo":{"name":"kivo-mcp","version":"fuzz"}})");
}

// A tool call that got past the protocol checks always fails here (no token):
// one text item and isError true (and, modern, resultType and the identity).
void conferirResultadoDeChamada(std::string_view bruto, bool moderna) {
  auto doc = json::analisar(bruto);
  exigir(doc.ok() && doc->raiz().tipo() == json::Tipo::Objeto);
  json::Valor raiz = doc->raiz();
  if (moderna) conferirModerno(raiz, {"_meta", "content", "isError", "resultType"});
  bool conteudo = false, erro = false;
  for (size_t i = 0; i < raiz.tamanho(); ++i) {
    json::Valor v = raiz.valor(i);
    if (moderna && (raiz.chave(i) == "_meta" || raiz.chave(i) == "resultType")) continue;
    if (raiz.chave(i) == "content") {
      exigir(v.tipo() == json::Tipo::Vetor && v.tamanho() == 1);
      json::Valor item = v.elemento(0);
      exigir(item.tipo() == json::Tipo::Objeto && item.tamanho() == 2);
      exigir(item.chave(0) == "type" && item.valor(0).texto() == "text");
      exigir(item.chave(1) == "text" && item.valor(1).tipo() == json::Tipo::Texto);
      conteudo = true;
    } else if (raiz.chave(i) == "isError") {
      exigir(v.tipo() == json::Tipo::Booleano && v.booleano());
      erro = true;
    } else {
      exigir(false);
    }
  }
  exigir(conteudo && erro);
}

void conferir(std::string_view linha, const Resposta& esperada, size_t ferramentas) {
  constexpr std::string_view kInicio = R"({"jsonrpc":"2.0","id":)";
  exigir(linha.substr(0, kInicio.size()) == kInicio);
  // Compact: the line is its own compact form (this also rules out any raw
  // control byte inside it).
  auto compacto = json::compactar(linha);
  exigir(compacto.ok() && *compacto == linha);
  auto doc = json::analisar(linha);
  exigir(doc.ok() && doc->raiz().tipo() == json::Tipo::Objeto);
  Membros m = membros(doc->raiz());
  exigir(m.jsonrpc == R"("2.0")");
  exigir(m.id == esperada.id);
  exigir(m.result.empty() || m.error.empty());

  switch (esperada.espera) {
    case Espera::Ilegivel: conferirErro(m, -32700, "mensagem ilegível"); break;
    case Espera::Versao: conferirErro(m, -32600, "jsonrpc precisa ser \"2.0\""); break;
    case Espera::Portao: conferirErro(m, -32600, "chame `initialize` primeiro"); break;
    case Espera::InicioRuim: conferirErro(m, -32602, "parâmetros ilegíveis"); break;
    case Espera::Desconhecido: conferirErro(m, -32601); break;
    case Espera::Inicio:
      exigir(m.error.empty());
      exigir(m.result.find(R"("protocolVersion":"2025-06-18")") != std::string_view::npos);
      break;
    case Espera::Ping: exigir(m.error.empty() && m.result == "{}"); break;
    case Espera::Vazio: exigir(m.quantos == 2); break;
    case Espera::Lista: {
      exigir(m.error.empty() && !m.result.empty());
      auto r = json::analisar(m.result);
      exigir(r.ok() && r->raiz().tipo() == json::Tipo::Objeto && r->raiz().tamanho() == 1);
      exigir(r->raiz().chave(0) == "tools" && r->raiz().valor(0).tamanho() == ferramentas);
      break;
    }
    case Espera::Chamada:
    case Espera::ChamadaModerna:
      if (!m.error.empty()) {
        conferirErro(m, -32602);  // unreadable params or an unknown tool, nothing else
      } else {
        exigir(!m.result.empty());
        conferirResultadoDeChamada(m.result, esperada.espera == Espera::ChamadaModerna);
      }
      break;
    case Espera::Invalida: conferirErro(m, -32602); break;
    case Espera::VersaoNaoSuportada: {
      conferirErro(m, -32022);
      auto e = json::analisar(m.error);
      exigir(e.ok());
      auto data = membroExato(e->raiz(), "data");
      exigir(data && data->tipo() == json::Tipo::Objeto && data->tamanho() == 2);
      exigir(data->chave(0) == "requested" && data->valor(0).tipo() == json::Tipo::Texto);
      exigir(data->chave(1) == "supported" && data->valor(1).bruto() == R"(["2026-07-28"])");
      break;
    }
    case Espera::Descoberta: {
      exigir(m.error.empty() && !m.result.empty());
      auto r = json::analisar(m.result);
      exigir(r.ok());
      conferirModerno(r->raiz(), {"_meta", "cacheScope", "capabilities", "instructions", "resultType",
                                  "supportedVersions", "ttlMs"});
      exigir(membroExato(r->raiz(), "supportedVersions")->bruto() == R"(["2026-07-28"])");
      break;
    }
    case Espera::ListaModerna: {
      exigir(m.error.empty() && !m.result.empty());
      auto r = json::analisar(m.result);
      exigir(r.ok());
      conferirModerno(r->raiz(), {"_meta", "cacheScope", "resultType", "tools", "ttlMs"});
      exigir(membroExato(r->raiz(), "tools")->tamanho() == ferramentas);
      break;
    }
  }
}

// ---------------------------------------------------------- descriptors

// One memory file for the input and one for the output, reused across runs.
// Files, not pipes: a pipe would block once its buffer filled before the other
// side read it.
int arquivoEmMemoria(const char* nome) {
  int fd = memfd_create(nome, MFD_CLOEXEC);
  exigir(fd >= 0);
  return fd;
}

void recomecar(int fd) {
  exigir(ftruncate(fd, 0) == 0);
  exigir(lseek(fd, 0, SEEK_SET) == 0);
}

void escreverTudo(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(fd, s.data(), s.size());
    exigir(n > 0);
    s.remove_prefix(static_cast<size_t>(n));
  }
}

std::string lerTudo(int fd) {
  exigir(lseek(fd, 0, SEEK_SET) == 0);
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  exigir(n == 0);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  if (tamanho == 0) return 0;
  // First byte: bits 0-1 the mode (0 read only, 1 mutation, 2 and 3 mutation
  // and destructive); bits 2-3 the context (1 cancelled, 2 deadline passed);
  // bits 4-7 a padding of spaces (see below). The rest is the input stream.
  const uint8_t escolha = dados[0];
  std::string bytes(reinterpret_cast<const char*>(dados) + 1, tamanho - 1);
  // libFuzzer's inputs stay within 4 KiB, which the reader's first 64 KiB
  // buffer holds whole. When bits 5-7 are all set (one input in eight: long
  // lines are slow to fuzz) spaces go in after the first line feed, and the
  // loop trims them away with the line: 65,000 of them make a later line
  // cross the end of the first 65,536 bytes read, so the reader moves a
  // partial line to the front; 70,000 (bit 4 set) make the second line alone
  // longer than the buffer, so it grows.
  if ((escolha >> 5) == 7) {
    const size_t espacos = (escolha & 0x10) ? 70000 : 65000;
    const size_t nl = bytes.find('\n');
    bytes.insert(nl == std::string::npos ? 0 : nl + 1, espacos, ' ');
  }
  std::string_view entrada = bytes;

  base::Contexto ctx = base::Contexto::fundo();
  switch ((escolha >> 2) & 3) {
    case 1:
      ctx = ctx.comCancelamento();
      ctx.cancelar();
      break;
    case 2: ctx = ctx.comPrazo(std::chrono::nanoseconds(-1)); break;
    default: break;
  }

  // A fresh server (and client) per input: nothing carries over between runs.
  auto falhas = std::make_shared<Falhas>();
  falhas->bytes = std::string(reinterpret_cast<const char*>(dados) + 1, tamanho - 1);
  mcp::Config cfg;
  cfg.Cliente = clienteFalso(falhas);
  cfg.Organizacao = "org-fuzz";
  cfg.PermitirMutacao = (escolha & 3) != 0;
  cfg.PermitirDestrutiva = (escolha & 3) >= 2;
  cfg.Versao = "fuzz";
  auto servidor = mcp::Servidor::Novo(cfg);
  exigir(servidor.ok());

  static const int in = arquivoEmMemoria("laco-entrada");
  static const int out = arquivoEmMemoria("laco-saida");
  recomecar(in);
  recomecar(out);
  escreverTudo(in, entrada);
  exigir(lseek(in, 0, SEEK_SET) == 0);

  base::Erro erro = transporte::Atender(**servidor, ctx, in, out);
  exigir(!erro);  // every line here is far below the 8 MiB limit

  std::string saida = lerTudo(out);
  std::vector<Resposta> devidas = esperadas(entrada);
  // Whole lines only: the output is empty or ends in a line feed.
  exigir(saida.empty() || saida.back() == '\n');
  size_t i = 0;
  std::string_view resto = saida;
  while (!resto.empty()) {
    size_t nl = resto.find('\n');
    exigir(i < devidas.size());
    conferir(resto.substr(0, nl), devidas[i], (*servidor)->registro().quantasTools());
    resto.remove_prefix(nl + 1);
    ++i;
  }
  exigir(i == devidas.size());
  return 0;
}
