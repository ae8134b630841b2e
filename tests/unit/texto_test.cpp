// Trimming white space at the ends of a text, Unicode spaces included; a
// text shortened to a number of bytes without splitting a character.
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

// The cut lands on each byte of one-, two-, three- and four-byte
// characters; "…" takes three of the ten bytes.
TEST(Encurtar, NuncaPartiUmCaractere) {
  const std::string a7(7, 'a');
  struct Caso {
    std::string entrada, saida;
  } casos[] = {
      {"", ""},
      {"0123456789", "0123456789"},                        // the limit itself: whole
      {"0123456789x", "0123456\u2026"},                   // one past it
      {a7 + "\xc3\xa7", a7 + "\xc3\xa7"},                 // 9 bytes: whole
      {a7 + "\xc3\xa7xx", a7 + "\u2026"},                  // cut before the ç
      {"aaaaaa\xc3\xa7xxx", "aaaaaa\u2026"},              // cut inside it: back to its lead byte
      {"aaaaa\xe2\x82\xacxxx", "aaaaa\u2026"},            // inside the € (U+20AC), at its last byte
      {"aaaa\xf0\x9f\x98\x80xxx", "aaaa\u2026"},          // inside an emoji, at its last byte
      {"aaaaa\xf0\x9f\x98\x80xx", "aaaaa\u2026"},          // inside it, at its third byte
      {"aaaaaa\x80\x80\x80\x80\x80", "aaaaaa\x80\u2026"}, // stray continuation bytes: cut anywhere
      {"aaaaa\xc3\xa7\x80xxx", "aaaaa\xc3\xa7\u2026"},     // a stray one after a whole ç
  };
  for (const auto& c : casos) {
    std::string r = base::encurtar(c.entrada, 10);
    EXPECT_EQ(r, c.saida) << c.entrada;
    EXPECT_LE(r.size(), 10u) << c.entrada;
  }
}

}  // namespace
