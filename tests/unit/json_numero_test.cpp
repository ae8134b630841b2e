// Numbers in the re-encoding: the shortest ECMAScript form that reads back to
// the double, and the refusal of a number whose value the double would change.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/erro.h"
#include "json/json.h"

namespace {

TEST(Reindentar, FormaDosNumeros) {
  struct Caso {
    const char* entrada;
    const char* saida;
  };
  const Caso casos[] = {
      {"0", "0"},
      {"-0", "-0"},
      {"-0.0e5", "-0"},
      {"1.0", "1"},
      {"1.50", "1.5"},
      {"100", "100"},
      {"1e3", "1000"},
      {"1E+2", "100"},
      {"0.1", "0.1"},
      {"-123.456", "-123.456"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1e-7"},
      {"1.5e-7", "1.5e-7"},
      {"1e-10", "1e-10"},
      {"123e-20", "1.23e-18"},
      {"1e21", "1e+21"},
      {"1e20", "100000000000000000000"},
      {"-1e21", "-1e+21"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"0e99999999999", "0"},
  };
  for (const auto& c : casos) {
    auto s = json::reindentar(c.entrada);
    ASSERT_TRUE(s.ok()) << c.entrada << ": " << s.erro().mensagem();
    EXPECT_EQ(*s, c.saida) << c.entrada;
  }
  // Beyond the largest double Go's decoder fails, and so does the re-encoding.
  for (const char* grande : {"1e400", "-1e400", "1.8e308", "[1,2e999]", "123456789e99999999999"}) {
    auto s = json::reindentar(grande);
    EXPECT_FALSE(s.ok()) << grande;
  }
}

// A number is written again only when the written text denotes the value the
// API wrote; otherwise the re-encoding fails and the caller sends the body as
// it came. Trailing zeros, a fraction of zeros and another exponent are the
// same value; what a double rounds is not.
TEST(Reindentar, NumeroQueMudariaDeValorFalha) {
  const std::string zerosAntesDoUm = "0." + std::string(400, '0') + "1";
  const std::string umComZeros = "1." + std::string(300, '0');
  struct Caso {
    std::string entrada;
    const char* saida;  // nullptr: the re-encoding fails
  };
  const Caso casos[] = {
      // Around 2^53, where consecutive integers stop being doubles.
      {"9007199254740991", "9007199254740991"},
      {"9007199254740992", "9007199254740992"},
      {"9007199254740993", nullptr},
      {"-9007199254740993", nullptr},
      {"9007199254740994", "9007199254740994"},
      // 2^64 and the 64-bit limits: exact doubles or not, their shortest
      // form writes other digits.
      {"18446744073709551616", nullptr},
      {"18446744073709551615", nullptr},
      {"9223372036854775807", nullptr},
      {"-9223372036854775808", nullptr},
      {"12345678901234567890", nullptr},
      {"12345678901234567000", "12345678901234567000"},
      // 20 digits and more.
      {"123456789012345678901234567890", nullptr},
      {"123456789012345678901234", nullptr},
      {"999999999999999999999", nullptr},
      {"100000000000000000000000", "1e+23"},
      {umComZeros, "1"},
      {"0.1000000000000000055511151231257827", nullptr},  // the double nearest 0.1, in part
      {"0.10000000000000000000000000", "0.1"},
      // Subnormals and underflow.
      {"5e-324", "5e-324"},
      {"4.9406564584124654e-324", nullptr},
      {"2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"2.225073858507201e-308", "2.225073858507201e-308"},
      {"3e-324", nullptr},
      {"2e-324", nullptr},
      {"1e-400", nullptr},
      {"-1e-400", nullptr},
      {zerosAntesDoUm, nullptr},
      // Zero keeps its sign and any exponent.
      {"-0", "-0"},
      {"-0.000e-99999", "-0"},
      {"0e99999999999", "0"},
      // Exponents.
      {"1e21", "1e+21"},
      {"10e-1", "1"},
      {"0.001e3", "1"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"1.7976931348623159e308", nullptr},
      {"1e400", nullptr},
      // One number that changes sends nothing re-encoded.
      {R"({"a":1.50,"g":9007199254740993})", nullptr},
      {R"({"a":1.50,"g":9007199254740992})", "{\n  \"a\": 1.5,\n  \"g\": 9007199254740992\n}"},
  };
  for (const auto& c : casos) {
    auto s = json::reindentar(c.entrada);
    std::string destino = "antes";
    base::Erro e = json::reindentarComoTexto(c.entrada, destino);
    if (c.saida == nullptr) {
      EXPECT_FALSE(s.ok()) << c.entrada << " virou " << s.valor();
      EXPECT_TRUE(e) << c.entrada;
      EXPECT_EQ(destino, "antes") << c.entrada;
      continue;
    }
    ASSERT_TRUE(s.ok()) << c.entrada << ": " << s.erro().mensagem();
    EXPECT_EQ(*s, c.saida) << c.entrada;
    EXPECT_FALSE(e) << c.entrada;
  }
}

TEST(NumeroECMAScript, Casos) {
  EXPECT_EQ(json::numeroECMAScript(1), "1");
  EXPECT_EQ(json::numeroECMAScript(1e21), "1e+21");
  EXPECT_EQ(json::numeroECMAScript(1e-7), "1e-7");
  EXPECT_EQ(json::numeroECMAScript(12345678901234567890.0), "12345678901234567000");
  EXPECT_EQ(json::numeroECMAScript(-2.5), "-2.5");
  EXPECT_EQ(json::numeroECMAScript(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(json::numeroECMAScript(std::numeric_limits<double>::denorm_min()), "5e-324");
  EXPECT_EQ(json::numeroECMAScript(123456.789), "123456.789");
  EXPECT_EQ(json::numeroECMAScript(1e-6), "0.000001");
  EXPECT_EQ(json::numeroECMAScript(9.999999999999999e20), "999999999999999900000");
}

}  // namespace
