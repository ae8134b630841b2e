#pragma once
// Secrets held in memory: their bytes overwritten before the memory is given
// back (OPENSSL_cleanse, which the optimiser does not drop).
#include <string>

namespace kivo {

// Overwrites a secret's bytes and empties it.
void apagarSegredo(std::string& s);

// Clears a secret held in a local when it goes out of scope.
struct LimparSegredo {
  std::string& s;
  ~LimparSegredo() { apagarSegredo(s); }
};

}  // namespace kivo
