// The compact duration form of error texts.
#include "base/duracao.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using base::duracaoCompacta;

// Hours and minutes carry every lower unit (1h is 1h0m0s). Amounts under a second use the largest
// of ms, µs and ns that keeps a whole part. Fractions drop trailing zeros (1500ms is 1.5s) but
// keep all nine digits when needed, and a negative value keeps its sign.
TEST(DuracaoCompacta, EscreveComoOsRelogiosDaPlataforma) {
  struct Caso {
    std::chrono::nanoseconds d;
    const char* esperado;
  } casos[] = {
      {30s, "30s"},
      {90s, "1m30s"},
      {1h, "1h0m0s"},
      {1500ms, "1.5s"},
      {500ms, "500ms"},
      {300ms, "300ms"},
      {0s, "0s"},
      {1ns, "1ns"},
      {1500us, "1.5ms"},
      {2us, "2\u00b5s"},
      {90min + 250ms, "1h30m0.25s"},
      {-2s, "-2s"},
      {std::chrono::nanoseconds(1'000'000'001), "1.000000001s"},
  };
  for (const auto& c : casos) EXPECT_EQ(duracaoCompacta(c.d), c.esperado) << c.d.count();
}

}  // namespace
