#pragma once
// Wire records of JSON-RPC 2.0 and MCP, and their encoding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"
#include "json/json.h"

namespace mcp {

// An incoming message, read from the parsed line: every member is a view into
// that line's document and lives as long as it does.
struct requisicao {
  std::string_view JSONRPC;
  std::string_view Method;
  std::optional<json::Valor> ID;      // none when missing
  std::optional<json::Valor> Params;  // none when missing
  bool ehNotificacao() const { return !ID || ID->nulo(); }
};

// `raiz` is the root of the line's document.
base::Resultado<requisicao> decodificarRequisicao(const json::Valor& raiz);

// The request a `notifications/cancelled` names (params.requestId, a string
// or a number), as the key of `chaveDoId`; none for any other message.
std::optional<std::string> pedidoCancelado(const requisicao& req);
// An id written compactly: two requests are the same when their keys are.
std::string chaveDoId(const json::Valor& id);

struct erroRPC {
  int64_t Code = 0;
  std::string Message;
  std::string Data;  // raw JSON; omitted when empty
};

// The outcome of one request: a result (raw JSON of the result member) or an
// RPC error; neither for a notification that needs no answer.
struct Saida {
  std::optional<std::string> resultado;
  std::optional<erroRPC> erro;
};

// One response line (no line feed): {"jsonrpc":"2.0","id":..,"result"|"error":..}.
// `id` is the request's id, written compacted, "null" when missing; `resultado`
// is raw JSON, moved into the line, which is built in its buffer.
std::string codificarResposta(const std::optional<json::Valor>& id, std::optional<std::string>&& resultado,
                              const std::optional<erroRPC>& erro);

struct parametrosDeInicializacao {
  std::string ProtocolVersion;
  std::string ClientName, ClientVersion;
};
base::Resultado<parametrosDeInicializacao> decodificarInicializacao(const json::Valor& params);

struct anotacoes {
  bool ReadOnlyHint = false;
  bool DestructiveHint = false;
  bool IdempotentHint = false;
  bool OpenWorldHint = false;
};

struct Tool {
  std::string Name;
  std::string Title;
  std::string Description;
  std::string_view InputSchema;  // raw JSON
  std::optional<anotacoes> Annotations;
};

// {"tools":[...]}
std::string codificarTools(const std::vector<Tool>& tools);
// One tool's descriptor as tools/list writes it, indented by two spaces.
std::string codificarToolIndentada(const Tool& tool);

// Both members are views into the params' document.
struct chamadaDeTool {
  std::string_view Name;
  std::optional<json::Valor> Arguments;  // none when missing
};
base::Resultado<chamadaDeTool> decodificarChamada(const json::Valor& params);

// {"content":[{"type":"text","text":...}],"isError":true?}
std::string textoDe(std::string_view texto);
std::string falha(std::string_view texto);
// The same for the text `prefixo` followed by `texto`.
std::string falha(std::string_view prefixo, std::string_view texto);
// The result of textoDe holding the text json::reindentar gives for `corpo`
// (with `compacto`, that text compacted), written in one pass; none where
// reindentar fails.
std::optional<std::string> textoReindentado(std::string_view corpo, bool compacto = false);

}  // namespace mcp
