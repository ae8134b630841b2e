#include "transporte/cabecalhos_mcp.h"

#include "base/erro.h"
#include "json/json.h"
#include "json/json.h"
#include "kivo/base64.h"

namespace transporte {

namespace {

constexpr int64_t kDivergencia = -32020;
// What a refusal repeats of a value stays short, whatever the client sent.
constexpr size_t kEcoMaximo = 128;

constexpr std::string_view kSentinelaInicio = "=?base64?";
constexpr std::string_view kSentinelaFim = "?=";

std::string eco(std::string_view valor) {
  if (valor.size() <= kEcoMaximo) return base::citar(valor);
  size_t corte = kEcoMaximo;
  // Never inside a UTF-8 sequence.
  while (corte > 0 && (static_cast<unsigned char>(valor[corte]) & 0xC0) == 0x80) --corte;
  return base::citar(valor.substr(0, corte)) + "…";
}

RecusaDeCabecalho divergencia(std::string mensagem) {
  return RecusaDeCabecalho{400, mcp::erroRPC{kDivergencia, std::move(mensagem), {}}};
}

// Visible ASCII, space and tab: what a header value may hold.
bool valorLimpo(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::optional<RecusaDeCabecalho> conferirUm(std::string_view nome, const std::optional<std::string_view>& cabecalho,
                                            bool exigido, std::optional<std::string_view> doCorpo,
                                            bool sentinela) {
  if (!cabecalho) {
    if (!exigido) return std::nullopt;
    return divergencia("falta o cabeçalho " + std::string(nome));
  }
  if (!valorLimpo(*cabecalho)) return divergencia("o cabeçalho " + std::string(nome) + " tem caracteres inválidos");
  std::optional<std::string> valor = sentinela ? valorDoCabecalho(*cabecalho) : std::string(*cabecalho);
  if (!valor) return divergencia("o cabeçalho " + std::string(nome) + " traz Base64 inválido");
  if (!doCorpo) {
    return divergencia("o cabeçalho " + std::string(nome) + " (" + eco(*valor) + ") não tem par no corpo");
  }
  if (*valor != *doCorpo) {
    return divergencia("o cabeçalho " + std::string(nome) + " (" + eco(*valor) + ") não confere com o corpo (" +
                       eco(*doCorpo) + ")");
  }
  return std::nullopt;
}

}  // namespace

bool versaoDoAperto(std::string_view versao) {
  return versao == "2025-06-18" || versao == "2025-11-25" || versao == "2025-03-26";
}

std::optional<std::string> valorDoCabecalho(std::string_view valor) {
  if (valor.size() < kSentinelaInicio.size() + kSentinelaFim.size() || !valor.starts_with(kSentinelaInicio) ||
      !valor.ends_with(kSentinelaFim)) {
    return std::string(valor);
  }
  valor.remove_prefix(kSentinelaInicio.size());
  valor.remove_suffix(kSentinelaFim.size());
  auto bytes = kivo::decodificarBase64(valor);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<RecusaDeCabecalho> conferirCabecalhos(const CabecalhosMCP& cabecalhos, const mcp::requisicao& req,
                                                    const mcp::Envelope& envelope) {
  const bool moderno = envelope.era != mcp::Envelope::Era::Legada;
  // What Mcp-Name mirrors: the name of a tools/call (read as the core reads
  // it) or a prompts/get, the uri of a resources/read. The last two are not
  // served here, but their header is checked all the same, so that a right
  // one gets "method not found" and not a mismatch.
  const bool comNome = req.Method == "tools/call" || req.Method == "prompts/get" || req.Method == "resources/read";
  std::optional<std::string_view> nome;
  if (req.Method == "tools/call" && req.Params) {
    if (auto c = mcp::decodificarChamada(*req.Params)) nome = c->Name;
  } else if (comNome && req.Params) {
    std::string_view campo = req.Method == "resources/read" ? "uri" : "name";
    std::string_view valor;
    auto obj = json::Objeto::de(*req.Params);
    if (obj.ok() && obj->membro(campo) != nullptr && !obj->texto(campo, valor)) nome = valor;
  }

  if (moderno) {
    // The version the body names, read where the envelope reads it (a view:
    // a long one is not copied).
    std::optional<std::string_view> versao;
    if (req.Params) {
      if (auto meta = json::ultimoExato(*req.Params, "_meta")) {
        auto v = json::ultimoExato(*meta, "io.modelcontextprotocol/protocolVersion");
        if (v && v->tipo() == json::Tipo::Texto) versao = v->texto();
      }
    }
    if (auto r = conferirUm("MCP-Protocol-Version", cabecalhos.versao, true, versao, false)) return r;
  } else if (cabecalhos.versao) {
    if (!valorLimpo(*cabecalhos.versao)) return divergencia("o cabeçalho MCP-Protocol-Version tem caracteres inválidos");
    if (*cabecalhos.versao == mcp::kVersaoModerna) {
      // A 2026-07-28 request whose body lacks what every such request carries.
      return RecusaDeCabecalho{
          400, mcp::erroRPC{-32602, "falta _meta[\"io.modelcontextprotocol/protocolVersion\"] no pedido", {}}};
    }
    if (!versaoDoAperto(*cabecalhos.versao)) {
      return RecusaDeCabecalho{
          400, mcp::erroRPC{-32600, "versão do protocolo não suportada: " + eco(*cabecalhos.versao), {}}};
    }
  }
  if (auto r = conferirUm("Mcp-Method", cabecalhos.metodo, moderno, req.Method, false)) return r;
  if (comNome || cabecalhos.nome) {
    if (auto r = conferirUm("Mcp-Name", cabecalhos.nome, moderno && comNome, nome, true)) return r;
  }
  return std::nullopt;
}

}  // namespace transporte
