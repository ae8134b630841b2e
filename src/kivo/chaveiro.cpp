/*
 * Keeps one secret per account in the Secret Service by running secret-tool lookup, store and
 * clear with the attributes servico and conta. The secret is written to the command's input as
 * Base64 and decoded on the way back. Every command goes through executar, which shares the
 * estourou_ flag: after one command times out, the rest fail without running until NovaRodada
 * clears it.
 */
#include "kivo/chaveiro.h"

#include "base/texto.h"
#include "kivo/base64.h"
#include "kivo/segredo.h"

namespace kivo {

const base::Erro ErrNenhumaChave = base::Erro::novo("kivo: nenhuma chave guardada no chaveiro");
const base::Erro ErrSemChaveiro = base::Erro::novo("kivo: este sistema não tem chaveiro utilizável");

namespace {

constexpr std::string_view kServico = "kivo-cli";
constexpr std::string_view kRotulo = "--label=Kivo CLI";

}  // namespace

std::shared_ptr<ChaveiroDoSistema> ChaveiroPadrao() {
  if (buscarNoPath("secret-tool").empty()) return nullptr;
  return std::make_shared<chaveiroSecretService>();
}

base::Resultado<saidaDeComando> chaveiroSecretService::executar(const std::vector<std::string>& argumentos,
                                                                 std::string_view entrada) {
  if (estourou_) return base::Erro::envolver("kivo: o chaveiro já não respondeu a tempo", ErrComandoEstourou);
  auto r = executarComando(argumentos, entrada, limite_);
  // Only a timeout sets the flag; any other failure leaves later commands free to run.
  if (!r.ok() && r.erro().e(ErrComandoEstourou)) estourou_ = true;
  return r;
}

base::Resultado<std::string> chaveiroSecretService::Ler(const std::string& conta) {
  auto r = executar({"secret-tool", "lookup", "servico", std::string(kServico), "conta", conta}, {});
  // A run that fails or exits nonzero reads as no key at all.
  if (!r.ok() || r->status != 0) return ErrNenhumaChave;
  LimparSegredo limpar{r->saida};
  // Trimming drops the white space around the command's output, and what remains must not be
  // empty.
  std::string_view texto = base::aparar(r->saida);
  if (texto.empty()) return ErrNenhumaChave;
  return decodificarBase64(texto);
}

base::Erro chaveiroSecretService::Guardar(const std::string& conta, std::string_view segredo) {
  std::string texto = codificarBase64(segredo);
  LimparSegredo limpar{texto};
  auto r = executar({"secret-tool", "store", std::string(kRotulo), "servico", std::string(kServico), "conta", conta},
                    texto);
  if (!r.ok() || r->status != 0) return ErrSemChaveiro;
  return {};
}

base::Erro chaveiroSecretService::Apagar(const std::string& conta) {
  auto r = executar({"secret-tool", "clear", "servico", std::string(kServico), "conta", conta}, {});
  if (!r.ok() || r->status != 0) return ErrSemChaveiro;
  return {};
}

}  // namespace kivo
