// The bearer token of a request's Authorization header, by RFC 6750's syntax.
#include "transporte/portador.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(Portador, TokenDoCabecalho) {
  const std::pair<const char*, const char*> casos[] = {
      {"Bearer abc.def-_~+/ghi==", "abc.def-_~+/ghi=="},
      {"bearer   abc  ", "abc"},
      {"BEARER abc", "abc"},
      {"Bearer", nullptr},
      {"Bearer ", nullptr},
      {"Bearerabc", nullptr},
      {"Basic YWxhZGRpbjpvcGVuc2VzYW1l", nullptr},
      {"Bearer a b", nullptr},
      {"Bearer a=b", nullptr},
      {"Bearer a\"b", nullptr},
      {"Bearer a,b", nullptr},
  };
  for (auto [valor, token] : casos) {
    auto t = transporte::portadorDoCabecalho(valor);
    if (token == nullptr) {
      EXPECT_FALSE(t) << valor;
    } else {
      ASSERT_TRUE(t) << valor;
      EXPECT_EQ(*t, token);
    }
  }
}

}  // namespace
