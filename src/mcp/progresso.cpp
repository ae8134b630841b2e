/*
 * Reads a request's progress token and turns a running call's reports into notifications/progress
 * lines. informar counts each report and keeps only the newest message, and emDia sends it through
 * the Avisador at most once per interval.
 */
#include "mcp/progresso.h"

#include "base/texto.h"

namespace mcp {

std::optional<std::string> tokenDeProgresso(const std::optional<json::Valor>& params) {
  if (!params || params->tipo() != json::Tipo::Objeto) return std::nullopt;
  auto meta = json::ultimoExato(*params, "_meta");
  if (!meta) return std::nullopt;
  auto token = json::ultimoExato(*meta, "progressToken");
  if (!token) return std::nullopt;
  if (token->tipo() == json::Tipo::Texto) {
    std::string t;
    json::escreverCompacto(t, *token);
    return t;
  }
  if (token->tipo() == json::Tipo::Numero) {
    // An integer: no fraction, no exponent.
    std::string_view b = token->bruto();
    // A number such as 7 passes as its raw text, while 7.0 or 1e3 yields no token, so that call
    // reports no progress.
    if (b.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
    return std::string(b);
  }
  return std::nullopt;
}

std::string Progresso::linha(std::string_view token, uint64_t progresso, std::string_view mensagem) {
  if (mensagem.size() > kMensagemMaxima) {
    size_t corte = kMensagemMaxima;
    // Never inside a character: back to the first byte that starts one.
    while (corte > 0 && (static_cast<unsigned char>(mensagem[corte]) & 0xC0) == 0x80) --corte;
    mensagem = mensagem.substr(0, corte);
  }
  std::string l;
  json::Escritor w(l);
  w.abrirObjeto();
  w.chave("jsonrpc");
  w.texto("2.0");
  w.chave("method");
  w.texto("notifications/progress");
  w.chave("params");
  w.abrirObjeto();
  w.chave("progressToken");
  static_cast<void>(w.brutoNaForma(token));  // read from the request: valid JSON
  w.chave("progress");
  w.inteiro(static_cast<int64_t>(progresso));
  w.chave("message");
  w.texto(mensagem);
  w.fecharObjeto();
  w.fecharObjeto();
  return l;
}

void Progresso::informar(std::string_view mensagem) {
  ++contagem_;
  // Keeps up to four bytes past the limit, so linha still sees the byte at the cut and can back up
  // to a character boundary.
  pendente_ = std::string(mensagem.substr(0, kMensagemMaxima + 4));
  emDia();
}

void Progresso::emDia() {
  if (!pendente_ || avisador_ == nullptr) return;
  auto agora = base::Relogio::now();
  // The first report goes out at once. Later ones wait until kIntervalo has passed since the last
  // send.
  if (enviados_ > 0 && agora - ultimo_ < kIntervalo) return;
  avisador_->avisar(linha(token_, contagem_, *pendente_));
  pendente_.reset();
  ultimo_ = agora;
  ++enviados_;
}

}  // namespace mcp
