/*
 * Converts between instants and RFC 3339 text, and builds instants from the real-time clock or
 * from a time point with the local or a given offset. Every instant produced goes through
 * normalizado, which folds nanoseconds into seconds and turns the exact first second of year one
 * into the unset instant. Ordering compares only the UTC point, with unset standing at year one,
 * while identico also requires equal offsets. Dates are turned into day counts and back with
 * era-based civil calendar arithmetic counted from March.
 */
#include "kivo/instante.h"

#include <time.h>

#include <cstdio>

namespace kivo {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
constexpr int64_t diasDaData(int64_t a, unsigned m, unsigned d) {
  // Years start in March here, so January and February count to the year before and the leap day
  // falls last. Trace for 1970-01-01: a=1969, era=4, ano=369, diaDoAno=306, diaDaEra=135080, and
  // 4*146097+135080-719468 = 0.
  a -= m <= 2;
  // Floor division for negative years: an era is 400 years, or 146097 days.
  const int64_t era = (a >= 0 ? a : a - 399) / 400;
  const unsigned ano = static_cast<unsigned>(a - era * 400);
  const unsigned diaDoAno = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned diaDaEra = ano * 365 + ano / 4 - ano / 100 + diaDoAno;
  return era * 146097 + static_cast<int64_t>(diaDaEra) - 719468;
}

struct Data {
  int64_t ano;
  unsigned mes, dia;
};

constexpr Data dataDosDias(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned diaDaEra = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days of the 4-, 100- and 400-year cycles before dividing by 365, giving the
  // year within the era.
  const unsigned ano = (diaDaEra - diaDaEra / 1460 + diaDaEra / 36524 - diaDaEra / 146096) / 365;
  const unsigned diaDoAno = diaDaEra - (365 * ano + ano / 4 - ano / 100);
  const unsigned mp = (5 * diaDoAno + 2) / 153;
  const unsigned d = diaDoAno - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Months 1 and 2 belong to the civil year after the March-based one.
  return Data{static_cast<int64_t>(ano) + era * 400 + (m <= 2), m, d};
}

// 0001-01-01T00:00:00Z, the instant that stands for "unset".
constexpr int64_t kAnoUm = diasDaData(1, 1, 1) * 86400;
static_assert(kAnoUm == -62135596800);

// A failing localtime_r yields offset 0, that is UTC.
int32_t offsetLocal(int64_t segundos) {
  time_t t = static_cast<time_t>(segundos);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

// Accepts nanoseconds out of range, including negative ones. For example, segundos=10 and nanos=-1
// become s=9 and n=999999999.
Instante normalizado(int64_t segundos, int64_t nanos, int32_t offset) {
  int64_t s = segundos + nanos / 1'000'000'000;
  int64_t n = nanos % 1'000'000'000;
  if (n < 0) {
    n += 1'000'000'000;
    --s;
  }
  Instante i;
  // Returned as a default Instante, so any offset given for the year-one point is dropped.
  if (s == kAnoUm && n == 0) return i;  // the unset instant
  i.segundos = sys_seconds(seconds(s));
  i.nanos = static_cast<int32_t>(n);
  i.offsetSegundos = offset;
  i.definido = true;
  return i;
}

// An unset instant compares equal to year one and before every later instant. Offsets play no
// part.
std::pair<int64_t, int32_t> ponto(const Instante& i) {
  if (!i.definido) return {kAnoUm, 0};
  return {i.segundos.time_since_epoch().count(), i.nanos};
}

bool diaValido(int64_t ano, unsigned mes, unsigned dia) {
  static constexpr unsigned dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mes < 1 || mes > 12 || dia < 1) return false;
  unsigned max = dias[mes - 1];
  if (mes == 2 && ano % 4 == 0 && (ano % 100 != 0 || ano % 400 == 0)) max = 29;
  return dia <= max;
}

}  // namespace

// ---------------------------------------------------------------- instants

Instante Instante::agora() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return normalizado(ts.tv_sec, ts.tv_nsec, offsetLocal(ts.tv_sec));
}

Instante Instante::local(std::chrono::sys_time<nanoseconds> t) {
  auto s = std::chrono::floor<seconds>(t);
  // floor keeps the nanoseconds non-negative: t=-0.5 s gives s=-1 and nanos 500000000.
  return normalizado(s.time_since_epoch().count(), (t - s).count(), offsetLocal(s.time_since_epoch().count()));
}

Instante Instante::comOffset(std::chrono::sys_time<nanoseconds> t, int32_t offsetSegundos) {
  auto s = std::chrono::floor<seconds>(t);
  return normalizado(s.time_since_epoch().count(), (t - s).count(), offsetSegundos);
}

Instante Instante::mais(nanoseconds d) const {
  if (!definido) return *this;
  // Splitting d into whole seconds and a remainder leaves n within ±2 s, which normalizado folds
  // back.
  int64_t s = segundos.time_since_epoch().count() + d.count() / 1'000'000'000;
  int64_t n = nanos + d.count() % 1'000'000'000;
  return normalizado(s, n, offsetSegundos);
}

std::strong_ordering Instante::operator<=>(const Instante& o) const { return ponto(*this) <=> ponto(o); }

// Two unset instants are identical whatever their other fields hold.
bool Instante::identico(const Instante& o) const {
  if (definido != o.definido) return false;
  if (!definido) return true;
  return *this == o && offsetSegundos == o.offsetSegundos;
}

base::Resultado<std::string> formatarRFC3339(const Instante& i) {
  if (!i.definido) return std::string("0001-01-01T00:00:00Z");
  int64_t local = i.segundos.time_since_epoch().count() + i.offsetSegundos;
  // Floor division: local=-1 gives dias=-1 and resto=86399, that is 23:59:59 of the previous day.
  int64_t dias = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t resto = local - dias * 86400;
  Data d = dataDosDias(dias);
  // Four digits are written, so only years 0 to 9999 can be represented.
  if (d.ano < 0 || d.ano > 9999) {
    return base::Erro::novo("kivo: ano fora do intervalo [0,9999] ao escrever um instante");
  }
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(d.ano), d.mes, d.dia,
                        static_cast<int>(resto / 3600), static_cast<int>(resto / 60 % 60),
                        static_cast<int>(resto % 60));
  std::string s(buf, static_cast<size_t>(n));
  // Trailing zeros are trimmed: 120000000 ns is written as ".12".
  if (i.nanos != 0) {
    std::snprintf(buf, sizeof buf, "%09d", static_cast<int>(i.nanos));
    std::string frac(buf);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    s += '.';
    s += frac;
  }
  if (i.offsetSegundos == 0) {
    s += 'Z';
  } else {
    // Offsets are written in whole minutes, and any leftover seconds are lost.
    int minutos = i.offsetSegundos / 60;
    char sinal = '+';
    if (minutos < 0) {
      sinal = '-';
      minutos = -minutos;
    }
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sinal, minutos / 60, minutos % 60);
    s += buf;
  }
  return s;
}

base::Resultado<Instante> lerRFC3339(std::string_view s) {
  auto invalido = [&]() { return base::Erro::novo("kivo: data e hora RFC 3339 inválida: " + base::citar(s)); };
  bool ok = true;
  // A non-digit clears ok and returns min, so the remaining fields are still parsed with in-range
  // values. ok is checked only after all of them.
  auto numero = [&](size_t pos, size_t n, int min, int max) {
    int x = 0;
    for (size_t k = pos; k < pos + n; ++k) {
      char c = s[k];
      if (c < '0' || c > '9') {
        ok = false;
        return min;
      }
      x = x * 10 + (c - '0');
    }
    if (x < min || x > max) ok = false;
    return x;
  };
  // Nineteen characters cover the fixed part, so every position read below exists.
  if (s.size() < 19) return invalido();
  int ano = numero(0, 4, 0, 9999);
  int mes = numero(5, 2, 1, 12);
  int dia = numero(8, 2, 1, 31);
  int hora = numero(11, 2, 0, 23);
  int minuto = numero(14, 2, 0, 59);
  int segundo = numero(17, 2, 0, 59);
  if (!ok || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
      !diaValido(ano, static_cast<unsigned>(mes), static_cast<unsigned>(dia))) {
    return invalido();
  }
  size_t pos = 19;
  int64_t nanos = 0;
  // A '.' needs a digit after it. Digits beyond nine are consumed but dropped, and ".5" scales to
  // 500000000.
  if (pos + 1 < s.size() && s[pos] == '.' && s[pos + 1] >= '0' && s[pos + 1] <= '9') {
    ++pos;
    int digitos = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digitos < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++digitos;
      }
      ++pos;
    }
    for (; digitos < 9; ++digitos) nanos *= 10;
  }
  std::string_view zona = s.substr(pos);
  int32_t offset = 0;
  // Only an upper-case "Z" or exactly "±hh:mm" is accepted. An empty zone fails the size check.
  if (zona != "Z") {
    if (zona.size() != 6 || (zona[0] != '+' && zona[0] != '-') || zona[3] != ':') return invalido();
    int hh = numero(pos + 1, 2, 0, 23);
    int mm = numero(pos + 4, 2, 0, 59);
    if (!ok) return invalido();
    offset = (hh * 60 + mm) * 60;
    if (zona[0] == '-') offset = -offset;
  }
  // The local wall time minus the offset gives UTC: "1970-01-01T00:00:00+01:00" becomes -3600.
  // Parsing "0001-01-01T00:00:00Z" yields the unset instant.
  int64_t local = diasDaData(ano, static_cast<unsigned>(mes), static_cast<unsigned>(dia)) * 86400 +
                  hora * 3600 + minuto * 60 + segundo;
  return normalizado(local - offset, nanos, offset);
}

}  // namespace kivo
