#include "kivo/fonte_de_sessao.h"

#include <mutex>
#include <utility>

#include "kivo/renovacao.h"

namespace kivo {

TokenSource FonteDeSessao(std::shared_ptr<Cofre> cofre, ClienteHTTP* cliente) {
  struct Estado {
    std::shared_ptr<Cofre> cofre;
    ClienteHTTP* cliente;
    std::mutex mu;
  };
  auto estado = std::make_shared<Estado>();
  estado->cofre = std::move(cofre);
  estado->cliente = cliente;

  return [estado](const base::Contexto& ctx) -> base::Resultado<std::string> {
    // One call at a time: a caller that waited behind a renewal reads the
    // renewed session and does not renew it again.
    std::lock_guard<std::mutex> trava(estado->mu);
    auto lida = estado->cofre->Ler();
    if (!lida) return lida.erro();
    if (!lida->Vencido(Instante::agora())) return std::move(lida->AccessToken);

    Renovada r = Renovar(ctx, estado->cliente, *lida);
    if (r.erro) return r.erro;
    // A session that cannot be saved still serves this call; the next one
    // finds the old session and renews again.
    base::ignorar(estado->cofre->Guardar(r.sessao));
    return std::move(r.sessao.AccessToken);
  };
}

}  // namespace kivo
