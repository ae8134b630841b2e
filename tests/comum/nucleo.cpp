/*
 * Helpers that build the MCP core for in-process tests and read what it answers. `nucleo` fills in
 * an unreachable client when the config has none, then builds the server. `resultadoDeTool` parses
 * an answer line into either a JSON-RPC error or a tool result. Construction failures become gtest
 * failures and empty values instead of exceptions.
 */
#include "comum/nucleo.h"

#include <gtest/gtest.h>

#include <regex>

#include "json/json.h"

namespace teste {

std::shared_ptr<const kivo::Client> clienteSemAPI() {
  auto c = kivo::Client::New("http://127.0.0.1:9/api/v1", kivo::StaticToken("t"), "org", {}, nullptr, "kivo-mcp");
  EXPECT_TRUE(c.ok()) << c.erro().mensagem();
  // Returns null after recording the failure, so the caller can keep going.
  return c.ok() ? *c : nullptr;
}

Nucleo nucleo(mcp::Config cfg) {
  // Only fills in the client when the config has none; a client given by the test is kept.
  if (!cfg.Cliente) cfg.Cliente = clienteSemAPI();
  Nucleo n;
  auto s = mcp::Servidor::Novo(std::move(cfg));
  EXPECT_TRUE(s.ok()) << s.erro().mensagem();
  if (s.ok()) n.servidor = std::move(*s);
  return n;
}

ResultadoDeTool resultadoDeTool(const std::string& linha) {
  ResultadoDeTool out;
  out.linha = linha;
  auto doc = json::analisar(linha);
  EXPECT_TRUE(doc.ok()) << linha;
  if (!doc.ok()) return out;
  auto obj = json::Objeto::de(doc->raiz());
  if (!obj.ok()) return out;
  // An error member wins: the result is not read, and `protocolo` marks the text as the error
  // message.
  if (const json::Valor* e = obj->membro("error")) {
    out.protocolo = true;
    base::ignorar(json::Objeto::de(*e)->texto("message", out.texto));
    return out;
  }
  const json::Valor* r = obj->membro("result");
  if (r == nullptr) return out;
  auto res = json::Objeto::de(*r);
  if (!res.ok()) return out;
  base::ignorar(res->booleano("isError", out.isError));
  const json::Valor* conteudo = res->membro("content");
  // Only the first element of content is read, and only its "text" member. Missing or mistyped
  // parts leave the defaults.
  if (conteudo != nullptr && conteudo->tipo() == json::Tipo::Vetor && conteudo->tamanho() > 0) {
    auto texto = json::Objeto::de(conteudo->elemento(0));
    if (texto.ok()) base::ignorar(texto->texto("text", out.texto));
  }
  return out;
}

std::string semMilissegundos(std::string texto) {
  // Replaces every occurrence, so a message with two timings normalises both.
  static const std::regex ms("after [0-9]+ ms");
  return std::regex_replace(texto, ms, "after _ ms");
}

}  // namespace teste
