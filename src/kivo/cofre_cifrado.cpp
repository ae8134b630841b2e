#include "kivo/cofre_cifrado.h"

#include <optional>

#include "base/arquivo.h"
#include "kivo/cifra.h"
#include "kivo/segredo.h"

namespace kivo {

std::shared_ptr<Cofre> NovoCofreCifrado(std::string caminho, std::shared_ptr<ChaveiroDoSistema> chaveiro) {
  return std::make_shared<cofreCifrado>(std::move(caminho), std::move(chaveiro));
}

std::string cofreCifrado::Onde() const { return caminho + " (cifrado; a chave está em " + chaveiro->Nome() + ")"; }

base::Erro cofreCifrado::Apagar() {
  std::lock_guard trava(mu);
  return base::removerArquivo(caminho);
}

base::Erro cofreCifrado::Guardar(Sessao s) {
  std::lock_guard trava(mu);
  return guardarSemTrava(s);
}

base::Resultado<Sessao> cofreCifrado::Ler() {
  std::lock_guard trava(mu);
  // Every start-up and every call begins with this read: a keychain that hung
  // in an earlier one is asked again, once.
  chaveiro->NovaRodada();
  // The keychain is asked once, and only when there is a file.
  std::optional<base::Resultado<std::string>> chave;
  auto ler = lerSessaoDoArquivo(caminho, [&](const std::string& conteudo) -> base::Resultado<Sessao> {
    if (!chave) chave = chaveiro->Ler(conta());
    if (chave->ok()) {
      auto texto = decifrar(**chave, conteudo);
      if (texto.ok()) {
        LimparSegredo limparTexto{*texto};
        // Decrypted but not a usable session: that is the answer, no migration.
        return sessaoValida(*texto);
      }
    }
    // No key, or a file this key does not open: perhaps a plain session file.
    auto [s, migrou] = migrarDeClaro(conteudo);
    if (!migrou) return ErrNenhumaSessao;
    return s;
  });
  if (chave && chave->ok()) apagarSegredo(**chave);
  return ler;
}

std::pair<Sessao, bool> cofreCifrado::migrarDeClaro(std::string_view bytes) {
  auto s = sessaoValida(bytes);
  if (!s.ok()) return {Sessao{}, false};
  // A failed save leaves the file plain; the next read tries again.
  base::ignorar(guardarSemTrava(*s));
  return {std::move(*s), true};
}

base::Erro cofreCifrado::guardarSemTrava(const Sessao& s) {
  auto lida = chaveiro->Ler(conta());
  std::string chave;
  LimparSegredo limparChave{chave};
  if (lida.ok()) {
    chave = std::move(*lida);
  } else if (lida.erro().e(ErrNenhumaChave)) {
    // The key goes into the keychain before the file is written, so a later
    // failure leaves a key that the next save reuses.
    auto nova = novaChaveDeCifra();
    if (!nova.ok()) return nova.erro();
    chave = std::move(*nova);
    if (auto e = chaveiro->Guardar(conta(), chave)) return e;
  } else {
    return lida.erro();
  }
  auto texto = sessaoEmJSON(s);
  if (!texto.ok()) return texto.erro();
  LimparSegredo limparTexto{*texto};
  auto arquivo = cifrar(chave, *texto);
  if (!arquivo.ok()) return arquivo.erro();
  return base::substituirArquivo(caminho, *arquivo);
}

}  // namespace kivo
