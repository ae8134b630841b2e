#pragma once
// A bound on how many large answers the process holds at once. A large answer
// is built in several copies (the body, its parsed nodes, the text written
// for the agent) that together take several times its size; with many calls
// in flight, each building one, the peak would grow with the number of calls.
// A thread that is about to build one takes one of a few permits and keeps it
// until its answer has been written; the others wait, holding only their body.
#include <cstddef>

#include "base/contexto.h"

namespace base {

class ReservaDeMemoria {
 public:
  // Large answers built at once in the process.
  static constexpr size_t kVagas = 2;
  // Bodies from this size up need a permit.
  static constexpr size_t kTamanhoGrande = size_t{1} << 20;

  // Takes a permit for this thread (nothing when it holds one already),
  // waiting while all are taken. False when `ctx` ended first.
  static bool tomar(const Contexto& ctx);
  // Gives back this thread's permit, if it holds one.
  static void devolver();
};

}  // namespace base
