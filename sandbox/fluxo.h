#pragma once
// Answers whose body goes on over time, as server-sent events: the handler's
// first part goes at once, then the stream looks at the data every 50 ms
// under the data lock and sends what is new, until its continuation says it
// is over, the client goes away, the server begins to stop, or ten minutes
// have passed.
#include <httplib.h>

#include <atomic>
#include <mutex>

#include "dados.h"
#include "tratadores.h"

namespace sandbox {

// Where a stream looks: the data, the lock that guards it, and the flag
// raised when the server begins to stop. All three outlive every stream.
struct FonteDoFluxo {
  std::mutex& trava;
  Dados& dados;
  const std::atomic<bool>& parando;
};

// Answers `r` (with its continuation) on `res` as a chunked body.
void responderEmFluxo(httplib::Response& res, const Resposta& r, FonteDoFluxo fonte);

}  // namespace sandbox
