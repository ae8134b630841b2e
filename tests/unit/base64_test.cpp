// Base64url as compact JWS parts write it: round trips, and the texts that
// would let one value have two spellings refused.
#include "kivo/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64URL, IdaEVolta) {
  const std::pair<std::string, std::string> casos[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {std::string("\xfb\xff\xfe", 3), "-__-"},
      {std::string("\0\0", 2), "AAA"},
  };
  for (const auto& [bytes, texto] : casos) {
    EXPECT_EQ(kivo::codificarBase64URL(bytes), texto);
    auto d = kivo::decodificarBase64URL(texto);
    ASSERT_TRUE(d) << texto;
    EXPECT_EQ(*d, bytes) << texto;
  }
}

TEST(Base64URL, TextosRecusados) {
  const char* casos[] = {
      "Zg==",   // padding
      "Zm9v+g", // the standard alphabet
      "Zm9v/g",
      "Zm9vY",  // a lone character in the last group
      "Zh",     // unused low bits set: "Zg" is the one spelling of "f"
      "Zm9",    // ...and "Zm8" of "fo"
      "Zm 9v",
      "Zm9v\n",
  };
  for (const char* t : casos) EXPECT_FALSE(kivo::decodificarBase64URL(t)) << t;
  // Zm8 is "fo"; Zm9 differs from it only in the unused bits.
  EXPECT_TRUE(kivo::decodificarBase64URL("Zm8"));
}

}  // namespace
