#pragma once
// The client secret this server presents to the issuer, read from a file
// (KIVO_CLIENTE_SEGREDO_ARQUIVO): a secret mounted by a container runtime or
// a service manager.
#include <cstddef>
#include <string>

#include "base/resultado.h"

namespace transporte {

// No client secret is this long; a longer file is not one.
constexpr size_t kTamanhoMaximoDoSegredo = 4096;

struct SegredoLido {
  std::string segredo;
  // Empty, or a warning for the banner: the file can be read by every user
  // of the machine. It is not refused: Docker and Kubernetes mount their
  // secrets readable by all (0444, 0644) inside the container.
  std::string aviso;
};

// The secret in `caminho`: a regular file (a symbolic link to one is fine)
// of at most kTamanhoMaximoDoSegredo bytes, line breaks at its end removed.
// Fails when the file cannot be read, is empty once trimmed, or holds a
// control character; the message names the file, never the contents.
base::Resultado<SegredoLido> lerSegredoDoArquivo(const std::string& caminho);

}  // namespace transporte
