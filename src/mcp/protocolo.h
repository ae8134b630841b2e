#pragma once
// Wire records of JSON-RPC 2.0 and MCP, and their encoding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace mcp {

// An incoming message. ID and Params keep the raw JSON text of their values.
struct requisicao {
  std::string JSONRPC;
  std::string ID;      // empty when missing
  std::string Method;
  std::string Params;  // empty when missing
  bool ehNotificacao() const { return ID.empty() || ID == "null"; }
};

base::Resultado<requisicao> decodificarRequisicao(std::string_view linha);

struct erroRPC {
  int64_t Code = 0;
  std::string Message;
  std::string Data;  // raw JSON; omitted when empty
};

// One response line (no line feed): {"jsonrpc":"2.0","id":..,"result"|"error":..}.
// `id` is the request's raw id (compacted), "null" when empty; `resultado` is raw JSON.
// A result is moved into the line, which is built in its buffer.
std::string codificarResposta(std::string_view id, std::optional<std::string>&& resultado,
                              const std::optional<erroRPC>& erro);

struct parametrosDeInicializacao {
  std::string ProtocolVersion;
  std::string ClientName, ClientVersion;
};
base::Resultado<parametrosDeInicializacao> decodificarInicializacao(std::string_view params);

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

struct chamadaDeTool {
  std::string Name;
  std::string Arguments;  // raw JSON; empty when missing
};
base::Resultado<chamadaDeTool> decodificarChamada(std::string_view params);

// {"content":[{"type":"text","text":...}],"isError":true?}
std::string textoDe(std::string_view texto);
std::string falha(std::string_view texto);
// The result of textoDe holding the text json::reindentar gives for `corpo`,
// written in one pass; none where reindentar fails.
std::optional<std::string> textoReindentado(std::string_view corpo);

}  // namespace mcp
