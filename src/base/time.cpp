/*
 * Converts instants between nanoseconds since the Unix epoch, calendar text and the system clock.
 * RFC3339 splits the count into second, fraction and day with FloorDiv, then CivilFromDays finds
 * the date; ParseRFC3339 checks the fields and goes back through DaysFromCivil. FromUnixNanos and
 * Add mark their result as set, which is how the epoch itself, a count of 0, stays distinct from
 * the zero time. Only LocalClock depends on the machine's time zone.
 */
#include "base/time.h"

#include <ctime>

#include "base/format.h"

namespace brm {

namespace {

// Days from civil date, after H. Hinnant's algorithm (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its end. January and February therefore
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. The -3 wraps in unsigned arithmetic and still gives the right month: March
  // is 0, January is 10, so 1 January is (153 * 10 + 2) / 5 = day 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves day 0 to 1970-01-01: that date has era 4 and doe 135080, and 4 * 146097 + 135080
  // - 719468 is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  // Division truncates toward zero, so a negative z is shifted first to round its era down.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before dividing by 365; without them the last day of a
  // leap year would count as the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yy + (*m <= 2);
}

// Rounds toward minus infinity, so the remainder for a positive b is not negative. FloorDiv(-1,
// 1000000000) is -1, where plain division gives 0. b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

Time Time::FromUnixNanos(int64_t ns) {
  Time t;
  t.set_ = true;
  t.ns_ = ns;
  return t;
}

Time Time::FromSys(std::chrono::system_clock::time_point tp) {
  return FromUnixNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           tp.time_since_epoch())
                           .count());
}

Time Time::Now() { return FromSys(std::chrono::system_clock::now()); }

int64_t Time::Unix() const { return FloorDiv(ns_, 1000000000LL); }
int64_t Time::UnixMilli() const { return FloorDiv(ns_, 1000000LL); }

std::chrono::system_clock::time_point Time::ToSys() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(ns_)));
}

std::string Time::RFC3339() const {
  if (!set_) return "0001-01-01T00:00:00Z";
  int64_t secs = Unix();
  // From 0 to 999999999 even before 1970: for ns_ = -1, secs is -1 and frac is 999999999, which
  // prints as 1969-12-31T23:59:59.999999999Z.
  int64_t frac = ns_ - secs * 1000000000LL;
  int64_t days = FloorDiv(secs, 86400);
  int64_t sod = secs - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  std::string out = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", y, m, d,
                            sod / 3600, (sod / 60) % 60, sod % 60);
  if (frac != 0) {
    // Padding to nine digits keeps the leading zeros: 5000000 becomes "005000000", then "005".
    std::string f = Sprintf("%09d", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

Result<Time> Time::ParseRFC3339(std::string_view s) {
  auto bad = [&] {
    return Errorf(
        "parsing time %q as \"2006-01-02T15:04:05Z07:00\": cannot parse", s);
  };
  // Reads exactly n digits at a position; a sign, a space or the end of the text fails it.
  auto num = [&](size_t at, size_t n, int64_t* out) {
    if (at + n > s.size()) return false;
    int64_t v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
  };
  int64_t y, mo, d, h, mi, se;
  // The length test comes first because the separators are indexed directly.
  if (s.size() < 20 || !num(0, 4, &y) || s[4] != '-' || !num(5, 2, &mo) ||
      s[7] != '-' || !num(8, 2, &d) || (s[10] != 'T' && s[10] != 't') ||
      !num(11, 2, &h) || s[13] != ':' || !num(14, 2, &mi) || s[16] != ':' ||
      !num(17, 2, &se)) {
    return bad();
  }
  // Second 60 passes here so that it gets its own message below.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60)
    return bad();
  // A day the month does not have would roll over into the next month.
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30,
                                    31, 31, 30, 31, 30, 31};
  bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  if (d > kDaysIn[mo - 1] + (mo == 2 && leap ? 1 : 0)) {
    return Errorf("parsing time %q: day out of range", s);
  }
  if (se == 60) return Errorf("parsing time %q: second out of range", s);
  size_t i = 19;
  int64_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are read but dropped. ".5" adds 5 * 100000000.
      if (scale > 0) {
        frac += (s[i] - '0') * scale;
        scale /= 10;
      }
      ++i;
    }
    if (i == start) return bad();
  }
  int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int64_t oh, om;
    if (!num(i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !num(i + 4, 2, &om)) {
      return bad();
    }
    // Seconds east of UTC, subtracted below: 12:00 at "+02:00" is 10:00 UTC.
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  // What RFC3339 writes for the zero time reads back as the zero time. This has to precede the
  // range check, which year 1 would fail.
  if (y == 1 && mo == 1 && d == 1 && h == 0 && mi == 0 && se == 0 &&
      frac == 0 && offset == 0) {
    return Time();
  }
  int64_t days =
      DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  int64_t secs = days * 86400 + h * 3600 + mi * 60 + se - offset;
  // A Time counts nanoseconds in 64 bits: about the years 1678 to 2262.
  int64_t ns;
  if (__builtin_mul_overflow(secs, int64_t{1000000000}, &ns) ||
      __builtin_add_overflow(ns, frac, &ns)) {
    return Errorf("parsing time %q: year out of range", s);
  }
  return FromUnixNanos(ns);
}

std::string Time::LocalClock() const {
  std::time_t t = static_cast<std::time_t>(Unix());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

Time Time::Add(std::chrono::nanoseconds d) const {
  Time t = *this;
  t.set_ = true;
  t.ns_ += d.count();
  return t;
}

std::chrono::nanoseconds Time::Sub(Time other) const {
  return std::chrono::nanoseconds(ns_ - other.ns_);
}

namespace {
class RealClock : public Clock {
 public:
  Time Now() const override { return Time::Now(); }
};
}  // namespace

const Clock& SystemClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace brm
