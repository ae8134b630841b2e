// Base64 with padding, as the keychain and the encrypted vault write it.
#include "kivo/base64.h"

#include <gtest/gtest.h>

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

}  // namespace
