/*
 * Wipes a secret string's bytes before emptying it.
 */
#include "kivo/segredo.h"

#include <openssl/crypto.h>

namespace kivo {

void apagarSegredo(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace kivo
