#include "fluxo.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace sandbox {

namespace {

using std::chrono::steady_clock;

constexpr auto kIntervalo = std::chrono::milliseconds(50);
// A client left following a stream that never ends must not hold one of the
// server's threads for good.
constexpr auto kDuracaoMaxima = std::chrono::minutes(10);

}  // namespace

void responderEmFluxo(httplib::Response& res, const Resposta& r, FonteDoFluxo fonte) {
  auto limite = steady_clock::now() + kDuracaoMaxima;
  auto provedor = [fonte, continuar = r.continuacao, pendente = r.corpo, limite](size_t, httplib::DataSink& sink) mutable {
    if (fonte.parando.load() || !sink.is_writable()) return false;
    std::string saida = std::move(pendente);
    pendente.clear();
    bool fim = false;
    {
      std::lock_guard<std::mutex> trava(fonte.trava);
      fim = continuar(fonte.dados, saida);
    }
    if (!saida.empty() && !sink.write(saida.data(), saida.size())) return false;
    if (fim || steady_clock::now() >= limite) {
      sink.done();
      return true;
    }
    // Never asleep with the lock held: every other request waits on it.
    std::this_thread::sleep_for(kIntervalo);
    return true;
  };
  res.set_chunked_content_provider(r.tipo, std::move(provedor));
}

}  // namespace sandbox
