#pragma once
// Instants as the session file writes them: a point in time with the UTC
// offset it is shown with, read from and written as RFC 3339 text.
#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace kivo {

// An instant together with the UTC offset it is shown with. The unset instant
// (`definido` false) stands for 0001-01-01T00:00:00Z, "no expiry known".
// Seconds are counted from the Unix epoch in 64 bits, so every year from 0 to
// 9999 that a file may hold is representable.
struct Instante {
  std::chrono::sys_seconds segundos{};  // UTC
  int32_t nanos = 0;                    // 0 .. 999'999'999
  int32_t offsetSegundos = 0;           // east of UTC
  bool definido = false;

  // The current wall-clock time carrying the machine's local offset.
  static Instante agora();
  // `t` carrying the machine's local offset at that instant.
  static Instante local(std::chrono::sys_time<std::chrono::nanoseconds> t);
  // `t` carrying the given offset.
  static Instante comOffset(std::chrono::sys_time<std::chrono::nanoseconds> t, int32_t offsetSegundos);

  // The same instant shifted by `d`; the offset is kept. Unset stays unset.
  Instante mais(std::chrono::nanoseconds d) const;

  // Instants compare by the point in time only (unset is the earliest of
  // all, year 1); the offset plays no part.
  std::strong_ordering operator<=>(const Instante& o) const;
  bool operator==(const Instante& o) const { return (*this <=> o) == 0; }
  // Same point in time and same offset (what a round trip through text keeps).
  bool identico(const Instante& o) const;
};

// RFC 3339 text: nanoseconds with trailing zeros removed (none when zero), "Z"
// for a zero offset, otherwise ±hh:mm. The unset instant gives
// "0001-01-01T00:00:00Z". Fails when the year shown is outside 0..9999.
base::Resultado<std::string> formatarRFC3339(const Instante& i);
// Reads an RFC 3339 date-time (fraction optional, "Z" or ±hh:mm). A text that
// denotes 0001-01-01T00:00:00Z, whatever its offset, gives the unset instant.
base::Resultado<Instante> lerRFC3339(std::string_view texto);

}  // namespace kivo
