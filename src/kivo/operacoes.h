#pragma once
// The operation catalog: one row per operation of the Kivo HTTP API, generated
// at build time from api/kivo.openapi.json into operacoes_gerado.cpp. Static
// data, ordered by ID; nothing is parsed at run time.
#include <span>
#include <string_view>

namespace kivo {

struct APIOperation {
  std::string_view ID;
  std::string_view Method;
  std::string_view Path;
  std::string_view Scope;
  std::string_view Tool;
  bool AgentExposed;
  bool Destructive;
  bool Streaming;
  std::string_view Summary;
  std::string_view Description;
  std::span<const std::string_view> PathParams;
  std::span<const std::string_view> QueryParams;
  bool HasBody;
  std::string_view InputSchema;  // compact JSON, keys in byte order
};

// The whole catalog, rows in ascending byte order of ID.
std::span<const APIOperation> Operacoes();

}  // namespace kivo
