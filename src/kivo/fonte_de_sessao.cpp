#include "kivo/fonte_de_sessao.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "kivo/processo.h"
#include "kivo/renovacao.h"

namespace kivo {

TokenSource FonteDeSessao(std::shared_ptr<Cofre> cofre, ClienteHTTP* cliente) {
  struct Estado {
    std::shared_ptr<Cofre> cofre;
    ClienteHTTP* cliente;
    // One call at a time holds the session (`ocupada`, guarded by mu); the
    // others wait on `livre`, each as long as its own call lasts.
    std::mutex mu;
    std::condition_variable livre;
    bool ocupada = false;
  };
  auto estado = std::make_shared<Estado>();
  estado->cofre = std::move(cofre);
  estado->cliente = cliente;

  return [estado](const base::Contexto& ctx) -> base::Resultado<std::string> {
    // One call at a time: a caller that waited behind a renewal reads the
    // renewed session and does not renew it again. A caller whose call ends
    // while it waits stops waiting.
    {
      std::unique_lock trava(estado->mu);
      while (estado->ocupada) {
        if (base::Erro e = ctx.erro()) return e;
        estado->livre.wait_for(trava, std::chrono::milliseconds(25));
      }
      estado->ocupada = true;
    }
    struct Liberar {
      Estado* e;
      ~Liberar() {
        {
          std::lock_guard trava(e->mu);
          e->ocupada = false;
        }
        e->livre.notify_one();
      }
    } liberar{estado.get()};
    // A keychain command that hangs is abandoned with the call.
    CancelamentoDeComandos cancelamento(ctx);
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
