#include "transporte/midia.h"

#include <gtest/gtest.h>

namespace {

TEST(Midia, OQueOAcceptDeixaPassar) {
  struct Caso {
    const char* aceitar;
    bool json;
    bool eventos;
  };
  const Caso casos[] = {
      {"", true, false},
      {"   ", true, false},
      {"application/json", true, false},
      {"application/json, text/event-stream", true, true},
      {"Application/JSON;q=0.9 , TEXT/Event-Stream; charset=utf-8", true, true},
      {"text/event-stream", true, true},
      {"*/*", true, false},
      {"application/*", true, false},
      {"text/html", false, false},
      {"text/event-streams", false, false},
      {"application/jsonx,", false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.aceitar);
    EXPECT_EQ(transporte::aceitaJSON(c.aceitar), c.json);
    EXPECT_EQ(transporte::aceitaEventos(c.aceitar), c.eventos);
  }
  EXPECT_EQ(transporte::essencia(" application/json ; charset=utf-8"), "application/json");
}

}  // namespace
