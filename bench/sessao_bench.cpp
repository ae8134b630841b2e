// The stored-session credential's own work per call, the keychain lookup
// aside: reading the encrypted file, decrypting it and decoding the session.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "base/arquivo.h"
#include "kivo/cifra.h"
#include "kivo/sessao.h"

namespace {

void BM_SessaoCifradaSemLookup(benchmark::State& st) {
  const std::string chave(32, '\x2a');
  kivo::Sessao s;
  s.Emissor = "https://login.kivo.dev/realms/kivo";
  s.ClientID = "kivo-cli";
  s.AccessToken = std::string(900, 'a');  // about the size of a real JWT
  s.RefreshToken = std::string(700, 'r');
  s.ExpiraEm = kivo::Instante::agora().mais(std::chrono::hours(1));
  s.Assinante = "ana@example.com";
  std::string pasta = (std::filesystem::temp_directory_path() / "kivo-bench-XXXXXX").string();
  if (::mkdtemp(pasta.data()) == nullptr) return st.SkipWithError("mkdtemp");
  const std::string arquivo = pasta + "/sessao.json";
  auto texto = kivo::cifrar(chave, *kivo::sessaoEmJSON(s));
  if (base::substituirArquivo(arquivo, *texto)) return st.SkipWithError("gravar");
  for (auto _ : st) {
    auto conteudo = kivo::lerArquivoDaSessao(arquivo);
    auto claro = kivo::decifrar(chave, *conteudo);
    auto lida = kivo::sessaoValida(*claro);
    benchmark::DoNotOptimize(lida);
  }
  std::filesystem::remove_all(pasta);
}
BENCHMARK(BM_SessaoCifradaSemLookup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
