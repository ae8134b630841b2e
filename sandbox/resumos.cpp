/*
 * Builds the small summaries that project overviews and security pages embed: a slim copy of the
 * latest matching deployment, and a count of a service's findings at each severity.
 */
#include "resumos.h"

#include <cstdint>

namespace sandbox {

namespace {

int64_t contarPorSeveridade(Dados& d, const std::string& servico, const char* severidade) {
  int64_t n = 0;
  for (auto* a : d.achados.onde("service_id", servico)) n += a->textoDe("severity") == severidade ? 1 : 0;
  return n;
}

}  // namespace

Valor ultimaImplantacao(Dados& d, const std::string& campo, const std::string& id) {
  auto v = d.implantacoes.onde(campo, id);
  // Latest means last in stored order among the matches. No match gives a null Valor.
  if (v.empty()) return Valor();
  const Valor& u = *v.back();
  return Valor::objeto({{"id", u.textoDe("id")},
                        {"service_id", u.textoDe("service_id")},
                        {"status", u.textoDe("status")},
                        {"created_at", u.textoDe("created_at")}});
}

Valor resumoDeAchados(Dados& d, const std::string& servico) {
  Valor r = Valor::objeto();
  for (const char* s : {"critical", "high", "medium", "low", "unknown"}) r.definir(s, contarPorSeveridade(d, servico, s));
  return r;
}

}  // namespace sandbox
