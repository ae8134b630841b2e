#include "mcp/moderno.h"

#include "base/texto.h"
#include "json/json.h"
#include "mcp/consentimento.h"

namespace mcp {

namespace {

constexpr std::string_view kChaveDaVersao = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kChaveDasCapacidades = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view kChaveDaIdentidade = "io.modelcontextprotocol/serverInfo";
// How much of a version it does not speak the server says back, in the
// message and in data.requested: enough for the client to know what it sent,
// while a version of megabytes would make an answer line twice its size.
constexpr size_t kVersaoEcoada = 256;

// The envelope's member names are namespaced keys, matched exactly (no letter
// case folding); as everywhere on the wire, the last occurrence wins.
std::optional<json::Valor> membroExato(const json::Valor& objeto, std::string_view chave) {
  return json::ultimoExato(objeto, chave);
}

std::string campo(std::string_view chave) { return "_meta[\"" + std::string(chave) + "\"]"; }

erroRPC invalido(std::string mensagem) { return erroRPC{-32602, std::move(mensagem), {}}; }

void escreverIdentidade(json::Escritor& w, const Identidade& quem) {
  w.chave("_meta");
  w.abrirObjeto();
  w.chave(kChaveDaIdentidade);
  w.abrirObjeto();
  w.chave("name");
  w.texto(quem.nome);
  w.chave("version");
  w.texto(quem.versao);
  w.fecharObjeto();
  w.fecharObjeto();
}

// `legado` is an object this program wrote, "{...}" with at least one member;
// gives `antes`, its members, then `depois`, in one object.
std::string envolver(std::string_view antes, std::string_view legado, std::string_view depois) {
  std::string s;
  s.reserve(antes.size() + legado.size() + depois.size() + 2);
  s += '{';
  s += antes;
  s += legado.substr(1, legado.size() - 2);
  s += depois;
  s += '}';
  return s;
}

std::string prefixoDeIdentidade(const Identidade& quem) {
  std::string s;
  json::Escritor w(s);
  w.abrirObjeto();
  escreverIdentidade(w, quem);
  w.fecharObjeto();
  // Without the braces, and with the comma the next member needs.
  s.pop_back();
  s.erase(0, 1);
  s += ',';
  return s;
}

}  // namespace

Envelope lerEnvelope(const std::optional<json::Valor>& params) {
  Envelope e;
  if (!params || params->tipo() != json::Tipo::Objeto) return e;
  auto meta = membroExato(*params, "_meta");
  if (!meta || meta->tipo() != json::Tipo::Objeto) return e;
  auto versao = membroExato(*meta, kChaveDaVersao);
  if (!versao) return e;

  e.era = Envelope::Era::Invalida;
  if (versao->tipo() != json::Tipo::Texto) {
    e.recusa = invalido(campo(kChaveDaVersao) + " precisa ser texto");
    return e;
  }
  // A version this server does not speak is told apart first: the client
  // retries with one it offers, whatever else its envelope lacked.
  if (versao->texto() != kVersaoModerna) {
    const std::string ecoada = base::encurtar(versao->texto(), kVersaoEcoada);
    std::string data;
    json::Escritor w(data);
    w.abrirObjeto();
    w.chave("requested");
    w.texto(ecoada);
    w.chave("supported");
    w.abrirVetor();
    w.texto(kVersaoModerna);
    w.fecharVetor();
    w.fecharObjeto();
    e.recusa = erroRPC{-32022, "versão do protocolo não suportada: " + base::citar(ecoada), std::move(data)};
    return e;
  }
  e.versao = std::string(versao->texto());
  auto capacidades = membroExato(*meta, kChaveDasCapacidades);
  if (!capacidades) {
    e.recusa = invalido("falta " + campo(kChaveDasCapacidades));
    return e;
  }
  if (capacidades->tipo() != json::Tipo::Objeto) {
    e.recusa = invalido(campo(kChaveDasCapacidades) + " precisa ser um objeto");
    return e;
  }
  e.era = Envelope::Era::Moderna;
  e.formulario = declaraFormulario(*capacidades);
  return e;
}

erroRPC discoverSemEnvelope() { return invalido("falta " + campo(kChaveDaVersao)); }

std::string resultadoDeDescoberta(const Identidade& quem, std::string_view instrucoes) {
  std::string s;
  json::Escritor w(s);
  w.abrirObjeto();
  escreverIdentidade(w, quem);
  w.chave("cacheScope");
  w.texto("public");
  w.chave("capabilities");
  w.abrirObjeto();
  w.chave("tools");
  w.abrirObjeto();
  w.fecharObjeto();
  w.fecharObjeto();
  w.chave("instructions");
  w.texto(instrucoes);
  w.chave("resultType");
  w.texto("complete");
  w.chave("supportedVersions");
  w.abrirVetor();
  w.texto(kVersaoModerna);
  w.fecharVetor();
  w.chave("ttlMs");
  w.inteiro(kValidadeDaListaMs);
  w.fecharObjeto();
  return s;
}

std::string listaModerna(const Identidade& quem, std::string_view tools) {
  std::string antes = prefixoDeIdentidade(quem) + R"("cacheScope":"public","resultType":"complete",)";
  std::string depois = R"(,"ttlMs":)" + std::to_string(kValidadeDaListaMs);
  return envolver(antes, tools, depois);
}

std::string chamadaModerna(const Identidade& quem, std::string_view resultado) {
  return envolver(prefixoDeIdentidade(quem), resultado, R"(,"resultType":"complete")");
}

std::string entradaNecessaria(const Identidade& quem, std::string_view mensagem, std::string_view esquema,
                              std::string_view estado) {
  std::string s;
  json::Escritor w(s);
  w.abrirObjeto();
  escreverIdentidade(w, quem);
  w.chave("inputRequests");
  w.abrirObjeto();
  w.chave(kChaveDaPergunta);
  w.abrirObjeto();
  w.chave("method");
  w.texto("elicitation/create");
  w.chave("params");
  w.abrirObjeto();
  w.chave("message");
  w.texto(mensagem);
  w.chave("mode");
  w.texto("form");
  w.chave("requestedSchema");
  static_cast<void>(w.brutoNaForma(esquema));  // written by this program: valid JSON
  w.fecharObjeto();
  w.fecharObjeto();
  w.fecharObjeto();
  w.chave("requestState");
  w.texto(estado);
  w.chave("resultType");
  w.texto("input_required");
  w.fecharObjeto();
  return s;
}

erroRPC faltaElicitacao() {
  return erroRPC{-32021, "esta chamada pede a confirmação da pessoa, e o cliente não declarou a capacidade elicitation",
                 R"({"requiredCapabilities":{"elicitation":{}}})"};
}

}  // namespace mcp
