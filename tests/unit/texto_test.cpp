// Trimming white space at the ends of a text, Unicode spaces included.
#include <gtest/gtest.h>

#include "base/texto.h"

namespace {

TEST(Aparar, Casos) {
  struct Caso {
    std::string_view entrada, saida;
  } casos[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0x\xc2\x85", "x"},                    // U+00A0, U+0085
      {"\xe2\x80\x83x\xe3\x80\x80", "x"},            // U+2003, U+3000
      {"\xe2\x80\xa8x\xe2\x80\xa9", "x"},            // U+2028, U+2029
      {"x\xe2\x80\x8b", "x\xe2\x80\x8b"},            // U+200B is not white space
      {"\xc3\xa7\xc3\xa3", "\xc3\xa7\xc3\xa3"},      // letters that end in continuation bytes stay
      {"\xa0x\xa0", "\xa0x\xa0"},                    // stray continuation bytes stay
  };
  for (const auto& c : casos) {
    EXPECT_EQ(base::aparar(c.entrada), c.saida) << c.entrada;
  }
  EXPECT_EQ(base::apararInicio("  x  "), "x  ");
  EXPECT_TRUE(base::soEspacos(" \xc2\xa0 "));
  EXPECT_FALSE(base::soEspacos(" . "));
}

}  // namespace
