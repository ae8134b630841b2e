/*
 * Carries a call's notifications onto the connection's strand and frames messages as event-stream
 * events.
 */
#include "transporte/fluxo_da_resposta.h"

#include <utility>

namespace transporte {

void AvisadorHTTP::avisar(std::string linha) {
  boost::asio::post(canal_->executor, [canal = canal_, linha = std::move(linha)]() mutable {
    if (canal->fila.size() == kFilaMaxima) canal->fila.pop_front();
    canal->fila.push_back(std::move(linha));
    // Cancelling the timer wakes the writer that waits on sinal for the next line.
    canal->sinal.cancel();
  });
}

std::string eventoSSE(std::string_view json) {
  std::string e;
  e.reserve(json.size() + 24);
  e += "event: message\ndata: ";
  e += json;
  e += "\n\n";
  return e;
}

}  // namespace transporte
