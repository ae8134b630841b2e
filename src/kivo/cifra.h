#pragma once
// AES-256-GCM through OpenSSL: what the encrypted session vault writes is
// sealed and opened here, under a 32-byte key.
#include <memory>
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace kivo {

// Opaque handle of the AES-256-GCM cipher for one key.
struct aead;
struct liberarAEAD {
  void operator()(aead* a) const;
};
using AEAD = std::unique_ptr<aead, liberarAEAD>;

// "kivo: a chave do cofre precisa de 32 bytes" unless the key has 32 bytes.
base::Resultado<AEAD> novoAEAD(std::string_view chave);
// Base64(nonce ‖ ciphertext ‖ tag) followed by a line feed.
base::Resultado<std::string> cifrar(std::string_view chave, std::string_view texto);
// The plaintext of a file written by cifrar (white space around it ignored).
base::Resultado<std::string> decifrar(std::string_view chave, std::string_view arquivo);

// A new key of 32 random bytes.
base::Resultado<std::string> novaChaveDeCifra();

}  // namespace kivo
