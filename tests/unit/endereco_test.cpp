// Where the HTTP transport listens, read from what a person writes.
#include "transporte/endereco.h"

#include <gtest/gtest.h>

namespace {

TEST(EnderecoDeEscuta, FormasAceitasERecusadas) {
  struct Caso {
    const char* texto;
    const char* ip;  // nullptr: refused
    int porta;
    bool loopback;
    const char* escrito;
  };
  const Caso casos[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, true, "127.0.0.1:8080"},
      {":8080", "127.0.0.1", 8080, true, "127.0.0.1:8080"},
      {"localhost:0", "127.0.0.1", 0, true, "127.0.0.1:0"},
      {"[::1]:8080", "::1", 8080, true, "[::1]:8080"},
      {"[0:0:0:0:0:0:0:1]:9", "::1", 9, true, "[::1]:9"},
      {"127.1.2.3:80", "127.1.2.3", 80, true, "127.1.2.3:80"},
      {"0.0.0.0:8080", "0.0.0.0", 8080, false, "0.0.0.0:8080"},
      {"[::]:8080", "::", 8080, false, "[::]:8080"},
      {"192.0.2.7:443", "192.0.2.7", 443, false, "192.0.2.7:443"},
      {"8080", nullptr, 0, false, nullptr},
      {"127.0.0.1", nullptr, 0, false, nullptr},
      {"127.0.0.1:", nullptr, 0, false, nullptr},
      {"127.0.0.1:65536", nullptr, 0, false, nullptr},
      {"127.0.0.1:-1", nullptr, 0, false, nullptr},
      {"127.0.0.1:80x", nullptr, 0, false, nullptr},
      {"exemplo.com:80", nullptr, 0, false, nullptr},
      {"::1:8080", nullptr, 0, false, nullptr},
      {"[::1:8080", nullptr, 0, false, nullptr},
      {"[127.0.0.1]:80", nullptr, 0, false, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto e = transporte::lerEnderecoDeEscuta(c.texto);
    if (c.ip == nullptr) {
      EXPECT_FALSE(e.ok());
      continue;
    }
    ASSERT_TRUE(e.ok()) << e.erro().mensagem();
    EXPECT_EQ(e->ip, c.ip);
    EXPECT_EQ(e->porta, c.porta);
    EXPECT_EQ(e->loopback, c.loopback);
    // texto() is rebuilt from ip and port, so the written form is canonical rather than the input
    // text.
    EXPECT_EQ(e->texto(), c.escrito);
  }
}

}  // namespace
