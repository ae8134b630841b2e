// Base64 with padding, as the keychain and the encrypted vault write it, and
// base64url as compact JWS parts write it: round trips, and the texts that
// would let one value have two spellings refused.
#include "kivo/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(Base64, IdaEVolta) {
  struct Caso {
    std::string_view bytes, texto;
  } casos[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {"\xff\xfe\xfd", "//79"}, {"\xfb\xef", "++8="}};
  for (const auto& c : casos) {
    EXPECT_EQ(kivo::codificarBase64(c.bytes), c.texto);
    auto d = kivo::decodificarBase64(c.texto);
    ASSERT_TRUE(d.ok()) << c.texto;
    EXPECT_EQ(*d, c.bytes);
  }
  auto comQuebras = kivo::decodificarBase64("Zm9v\r\nYg==\n");
  ASSERT_TRUE(comQuebras.ok());
  EXPECT_EQ(*comQuebras, "foob");
  for (std::string_view ruim : {"Zg", "Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm9v=", "Zm-v", "Zm_v", "Zm9v Yg==", "====",
                                "Zg=a", " Zg=="}) {
    EXPECT_FALSE(kivo::decodificarBase64(ruim).ok()) << ruim;
  }
}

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
