#include "mcp/protocolo.h"

#include <charconv>

#include "json/json.h"

namespace mcp {

base::Resultado<requisicao> decodificarRequisicao(const json::Valor& raiz) {
  // A batch, a bare value or null is no request.
  if (raiz.tipo() != json::Tipo::Objeto) {
    return base::Erro::novo("mcp: a mensagem não é um objeto JSON");
  }
  auto obj = json::Objeto::de(raiz);
  if (!obj.ok()) return obj.erro();
  requisicao r;
  if (auto e = obj->texto("jsonrpc", r.JSONRPC)) return e;
  if (auto e = obj->texto("method", r.Method)) return e;
  r.ID = obj->ultimo("id");
  r.Params = obj->ultimo("params");
  return r;
}

std::string codificarResposta(const std::optional<json::Valor>& id, std::optional<std::string>&& resultado,
                              const std::optional<erroRPC>& erro) {
  std::string s;
  s.reserve(64 + (id ? id->bruto().size() : 0));
  s += R"({"jsonrpc":"2.0","id":)";
  // The id comes back as the same JSON value, compacted and escaped.
  if (id) {
    json::escreverCompacto(s, *id);
  } else {
    s += "null";
  }
  if (erro) {
    // The fixed parts are written as the JSON writer writes them; only the
    // message and the data need its escaping.
    s += R"(,"error":{"code":)";
    char numero[24];
    auto fim = std::to_chars(numero, numero + sizeof numero, erro->Code).ptr;
    s.append(numero, fim);
    s += R"(,"message":)";
    json::escreverTexto(s, erro->Message);
    if (!erro->Data.empty()) {
      s += R"(,"data":)";
      json::Escritor w(s);
      if (w.bruto(erro->Data)) w.nulo();
    }
    s += '}';
  } else if (resultado) {
    // Results are written by this program's own writer: already compact and
    // escaped, so they go out as they are. A large one is not copied: the
    // head of the line goes in front of it, in its own buffer.
    s += R"(,"result":)";
    if (resultado->size() < (size_t{64} << 10)) {
      s += *resultado;
    } else {
      resultado->insert(0, s);
      s = std::move(*resultado);
    }
  }
  s += '}';
  return s;
}

std::optional<std::string> pedidoCancelado(const requisicao& req) {
  if (req.Method != "notifications/cancelled" || !req.ehNotificacao() || !req.Params) return std::nullopt;
  if (req.Params->tipo() != json::Tipo::Objeto) return std::nullopt;
  auto obj = json::Objeto::de(*req.Params);
  if (!obj.ok()) return std::nullopt;
  auto id = obj->ultimo("requestId");
  if (!id || (id->tipo() != json::Tipo::Texto && id->tipo() != json::Tipo::Numero)) return std::nullopt;
  return chaveDoId(*id);
}

std::string chaveDoId(const json::Valor& id) {
  std::string s;
  json::escreverCompacto(s, id);
  return s;
}

base::Resultado<parametrosDeInicializacao> decodificarInicializacao(const json::Valor& params) {
  auto obj = json::Objeto::de(params);
  if (!obj.ok()) return obj.erro();
  parametrosDeInicializacao p;
  if (auto e = obj->texto("protocolVersion", p.ProtocolVersion)) return e;
  if (auto info = obj->ultimo("clientInfo")) {
    auto ci = json::Objeto::de(*info);
    if (!ci.ok()) return ci.erro();
    if (auto e = ci->texto("name", p.ClientName)) return e;
    if (auto e = ci->texto("version", p.ClientVersion)) return e;
  }
  return p;
}

namespace {

void escreverTool(json::Escritor& w, const Tool& t) {
  w.abrirObjeto();
  w.chave("name");
  w.texto(t.Name);
  if (!t.Title.empty()) {
    w.chave("title");
    w.texto(t.Title);
  }
  if (!t.Description.empty()) {
    w.chave("description");
    w.texto(t.Description);
  }
  w.chave("inputSchema");
  // The catalog's schemas are compacted and checked when the program is
  // built; a scan confirms it instead of a second parse.
  if (w.brutoNaForma(t.InputSchema)) w.nulo();
  if (t.Annotations) {
    w.chave("annotations");
    w.abrirObjeto();
    w.chave("readOnlyHint");
    w.booleano(t.Annotations->ReadOnlyHint);
    w.chave("destructiveHint");
    w.booleano(t.Annotations->DestructiveHint);
    w.chave("idempotentHint");
    w.booleano(t.Annotations->IdempotentHint);
    w.chave("openWorldHint");
    w.booleano(t.Annotations->OpenWorldHint);
    w.fecharObjeto();
  }
  w.fecharObjeto();
}

}  // namespace

std::string codificarTools(const std::vector<Tool>& tools) {
  std::string s;
  size_t tamanho = 16;
  for (const auto& t : tools) tamanho += t.Description.size() * 2 + t.InputSchema.size() + 256;
  s.reserve(tamanho);
  json::Escritor w(s);
  w.abrirObjeto();
  w.chave("tools");
  w.abrirVetor();
  for (const auto& t : tools) escreverTool(w, t);
  w.fecharVetor();
  w.fecharObjeto();
  return s;
}

std::string codificarToolIndentada(const Tool& tool) {
  std::string s;
  json::Escritor w(s);
  escreverTool(w, tool);
  // What the writer gives is one valid value: indenting it cannot fail.
  auto indentado = json::indentar(s);
  return indentado.ok() ? std::move(*indentado) : s;
}

base::Resultado<chamadaDeTool> decodificarChamada(const json::Valor& params) {
  auto obj = json::Objeto::de(params);
  if (!obj.ok()) return obj.erro();
  chamadaDeTool c;
  if (auto e = obj->texto("name", c.Name)) return e;
  c.Arguments = obj->ultimo("arguments");
  return c;
}

namespace {

// The text is `prefixo` followed by `texto`.
std::string resultadoDeChamada(std::string_view prefixo, std::string_view texto, bool isError) {
  // The fixed parts are written as the JSON writer writes them; only the text
  // needs its escaping.
  std::string s;
  s.reserve(prefixo.size() + texto.size() + 64);
  s += R"({"content":[{"type":"text","text":")";
  json::escreverCorpoDeTexto(s, prefixo);
  json::escreverCorpoDeTexto(s, texto);
  s += isError ? R"("}],"isError":true})" : R"("}]})";
  return s;
}

}  // namespace

std::string textoDe(std::string_view texto) { return resultadoDeChamada({}, texto, false); }
std::string falha(std::string_view texto) { return resultadoDeChamada({}, texto, true); }
std::string falha(std::string_view prefixo, std::string_view texto) {
  return resultadoDeChamada(prefixo, texto, true);
}

std::optional<std::string> textoReindentado(std::string_view corpo, bool compacto) {
  std::string s = R"({"content":[{"type":"text","text":)";
  base::Erro e = json::reindentarComoTexto(corpo, s, compacto);
  // The answer's parse is done: a large one leaves no buffers with the thread.
  json::devolverMemoria();
  if (e) return std::nullopt;
  s += "}]}";
  return s;
}

}  // namespace mcp
