/*
 * Reads the client secret from a file of bounded size, trims line breaks at its end, rejects an
 * empty secret or one containing a control character, and warns, without refusing, when other
 * users can read the file.
 */
#include "transporte/segredo_do_cliente.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cstdio>

#include "base/arquivo.h"
#include "base/url.h"

namespace transporte {

base::Resultado<SegredoLido> lerSegredoDoArquivo(const std::string& caminho) {
  unsigned modo = 0;
  auto lido = base::lerArquivo(caminho, kTamanhoMaximoDoSegredo, &modo);
  const std::string nome = "segredo do cliente " + base::citar(caminho);
  if (!lido) return base::Erro::comPrefixo(nome + ": ", lido.erro());
  SegredoLido s;
  s.segredo = std::move(*lido);
  while (!s.segredo.empty() && (s.segredo.back() == '\n' || s.segredo.back() == '\r')) s.segredo.pop_back();
  if (s.segredo.empty()) return base::Erro::novo(nome + ": vazio");
  if (base::temControle(s.segredo)) {
    // The rejected secret's bytes are wiped before the string is destroyed.
    OPENSSL_cleanse(s.segredo.data(), s.segredo.size());
    return base::Erro::novo(nome + ": tem caractere de controle");
  }
  if (modo & S_IROTH) {
    char octal[16];
    // Only the permission bits are printed, e.g. 0644.
    std::snprintf(octal, sizeof octal, "%04o", modo & 07777u);
    s.aviso = nome + " pode ser lido por qualquer usuário (modo " + octal + ")";
  }
  return s;
}

}  // namespace transporte
