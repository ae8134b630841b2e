// Instants as the session file writes them: RFC 3339 text both ways, the
// offset kept apart from the point in time, the unset instant.
#include "kivo/instante.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace {

using kivo::Instante;

// Parses through the real reader and records a failed parse without stopping the test. On failure
// it returns a default Instante, which the unset-instant test shows is written as the year-1 text.
Instante instante(std::string_view texto) {
  auto i = kivo::lerRFC3339(texto);
  EXPECT_TRUE(i.ok()) << texto << ": " << i.erro().mensagem();
  return i.ok() ? *i : Instante{};
}

// Formats through the real writer and records any failure without aborting. It returns an empty
// string in that case, so the caller's comparison also fails.
std::string texto(const Instante& i) {
  auto t = kivo::formatarRFC3339(i);
  EXPECT_TRUE(t.ok()) << t.erro().mensagem();
  return t.ok() ? *t : std::string();
}

// Each case is read and then written back. Trailing zero fraction digits are trimmed, and an
// all-zero fraction vanishes. "-00:00" comes out as "Z". Digits past the ninth are cut rather than
// rounded, so ".0000000019" becomes ".000000001".
TEST(Instante, FormatoRFC3339) {
  struct Caso {
    std::string_view entrada, saida;
  } casos[] = {
      {"2026-03-01T12:34:56Z", "2026-03-01T12:34:56Z"},
      {"2026-03-01T12:34:56.000Z", "2026-03-01T12:34:56Z"},
      {"2026-03-01T12:34:56.120Z", "2026-03-01T12:34:56.12Z"},
      {"2026-03-01T12:34:56.123456789-03:00", "2026-03-01T12:34:56.123456789-03:00"},
      {"2026-03-01T12:34:56.0000000019Z", "2026-03-01T12:34:56.000000001Z"},  // past 9 digits dropped
      {"2026-03-01T23:59:59+05:30", "2026-03-01T23:59:59+05:30"},
      {"2026-03-01T00:00:00-00:00", "2026-03-01T00:00:00Z"},
      {"2024-02-29T00:00:00+14:00", "2024-02-29T00:00:00+14:00"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z"},
      {"0001-01-01T00:00:00.000000001Z", "0001-01-01T00:00:00.000000001Z"},
  };
  // Every case must parse and yield a defined instant, including the year-0 and year-1 edges,
  // which are not the unset value.
  for (const auto& c : casos) {
    auto i = kivo::lerRFC3339(c.entrada);
    ASSERT_TRUE(i.ok()) << c.entrada << ": " << i.erro().mensagem();
    EXPECT_TRUE(i->definido) << c.entrada;
    EXPECT_EQ(texto(*i), c.saida) << c.entrada;
  }
}

// Equality and ordering compare only the point in time, while identico also compares the stored
// offset. 12:00Z and 09:00-03:00 are therefore equal but not identical. Both carry the same count
// of 1772366400 epoch seconds, and b keeps its offset as -10800 seconds.
TEST(Instante, OffsetNaoMudaOInstante) {
  Instante a = instante("2026-03-01T12:00:00Z");
  Instante b = instante("2026-03-01T09:00:00-03:00");
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.identico(b));
  EXPECT_EQ(a.segundos.time_since_epoch().count(), 1772366400);
  EXPECT_EQ(b.offsetSegundos, -3 * 3600);
  // Ordering reaches nanosecond resolution, so one nanosecond later compares greater.
  EXPECT_LT(a, instante("2026-03-01T12:00:00.000000001Z"));
}

// Any text naming the point 0001-01-01T00:00:00Z reads as not defined, whatever its zero fraction
// or offset. For example, 0000-12-31T22:00:00-02:00 plus two hours is that point. It always writes
// back as the single canonical "Z" form.
TEST(Instante, TextosDoInstanteNaoDefinido) {
  for (std::string_view t : {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z", "0001-01-01T00:00:00+00:00",
                             "0001-01-01T03:00:00+03:00", "0000-12-31T22:00:00-02:00"}) {
    auto i = kivo::lerRFC3339(t);
    ASSERT_TRUE(i.ok()) << t;
    EXPECT_FALSE(i->definido) << t;
    EXPECT_EQ(texto(*i), "0001-01-01T00:00:00Z");
  }
  EXPECT_EQ(texto(Instante{}), "0001-01-01T00:00:00Z");
}

// Each text must be refused. The cases include a missing time or offset, a space or lowercase
// separator, and one-digit fields. Others are out-of-range fields: Feb 29 in 2026 is not a leap
// day, and April 31, hour 24, minute 60 and second 60 do not exist. Also refused are an empty or
// comma fraction, an offset without colon or minutes, an offset of 24 hours or 60 minutes,
// trailing or leading extra characters, and full-width digits.
TEST(Instante, TextosRecusados) {
  for (std::string_view t : {
           "", "2026-03-01", "2026-03-01T12:34:56", "2026-03-01 12:34:56Z", "2026-03-01t12:34:56Z",
           "2026-03-01T12:34:56z", "2026-3-01T12:34:56Z", "2026-03-01T1:34:56Z", "2026-13-01T12:34:56Z",
           "2026-02-29T12:34:56Z", "2026-04-31T12:34:56Z", "2026-03-01T24:00:00Z", "2026-03-01T12:60:00Z",
           "2026-03-01T12:34:60Z", "2026-03-01T12:34:56.Z", "2026-03-01T12:34:56,5Z", "2026-03-01T12:34:56+0300",
           "2026-03-01T12:34:56+03", "2026-03-01T12:34:56+24:00", "2026-03-01T12:34:56+03:60",
           "2026-03-01T12:34:56Z ", "+2026-03-01T12:34:56Z", "2026-03-01T12:34:56ZZ", "１９９９-03-01T12:34:56Z"}) {
    EXPECT_FALSE(kivo::lerRFC3339(t).ok()) << t;
  }
}

TEST(Instante, AgoraLevaOOffsetLocal) {
  // The old value is copied because a later setenv may overwrite the buffer getenv returned.
  const char* antigo = getenv("TZ");
  std::string guardado = antigo ? antigo : "";
  setenv("TZ", "XYZ+3", 1);  // three hours west of UTC, no daylight saving
  // tzset makes the C library reread TZ before local-time conversion is used.
  tzset();
  Instante agora = Instante::agora();
  Instante local = Instante::local(std::chrono::sys_seconds(std::chrono::seconds(1772366400)));
  // TZ is restored before any check runs, so the process environment comes back to what it was
  // whatever the results.
  if (antigo) {
    setenv("TZ", guardado.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_TRUE(agora.definido);
  EXPECT_EQ(agora.offsetSegundos, -3 * 3600);
  // 1772366400 is 12:00Z in the offset test, so with the offset of three hours west it is written
  // as 09:00-03:00.
  EXPECT_EQ(texto(local), "2026-03-01T09:00:00-03:00");
  // The point in time of agora is its whole seconds plus nanos. It must land within five seconds
  // of the system clock.
  auto diferenca = std::chrono::system_clock::now() - (agora.segundos + std::chrono::nanoseconds(agora.nanos));
  EXPECT_LT(std::chrono::abs(diferenca), std::chrono::seconds(5));
}

TEST(Instante, MaisMantemOOffset) {
  Instante i = instante("2026-03-01T23:59:59.9-03:00");
  // mais keeps the offset and carries across the day: 23:59:59.9 plus 100 ms is midnight of the
  // next day, and the empty fraction is dropped.
  EXPECT_EQ(texto(i.mais(std::chrono::milliseconds(100))), "2026-03-02T00:00:00-03:00");
  // 23:59:59.900 minus 3600.950 s gives 22:59:58.950, which is written with its trailing zero
  // trimmed.
  EXPECT_EQ(texto(i.mais(-std::chrono::seconds(3600) - std::chrono::milliseconds(950))),
            "2026-03-01T22:59:58.95-03:00");
  // Shifting the unset instant leaves it unset.
  EXPECT_FALSE(Instante{}.mais(std::chrono::hours(1)).definido);
}

// ------------------------------------------------------------------ JSON form

}  // namespace
