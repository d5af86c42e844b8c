#include "satpass/tle.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/format.h"
#include "base/strings.h"

namespace brm::satpass {

const Error ErrChecksum = Error::Sentinel("satpass: TLE checksum mismatch");

namespace {

constexpr int64_t kNanosPerDay = 86400LL * 1000000000LL;
// The longest line ParseTLEs reads; longer ones end the reading.
constexpr size_t kMaxLine = 64 * 1024;

std::string_view StripRight(std::string_view s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Columns first..last of line, counted from 1, trimmed. REQUIRES: the line
// has been checked to hold at least 69 characters and last <= 69.
std::string_view Columns(std::string_view line, size_t first, size_t last) {
  return TrimSpace(line.substr(first - 1, last - first + 1));
}

Error SyntaxError(std::string_view text) {
  return Error(Sprintf("parsing %q: invalid syntax", Excerpt(text)));
}

Error RangeError(std::string_view text) {
  return Error(Sprintf("parsing %q: value out of range", Excerpt(text)));
}

Result<int> ParseIntField(std::string_view text) {
  auto v = ParseInt(text, 10);
  if (!v) return SyntaxError(text);
  if (*v < INT32_MIN || *v > INT32_MAX) return RangeError(text);
  return static_cast<int>(*v);
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Sign, digits and at most one decimal point, with at least one digit: the
// only form a TLE writes. Exponents, "nan", "inf" and hexadecimal are not
// numbers here.
bool PlainDecimal(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool digit = false;
  bool point = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

// A plain decimal number ("15.72125391", "-.00002182"); blank is 0.
Result<double> ParseDecimal(std::string_view text) {
  if (text.empty()) return 0.0;
  if (!PlainDecimal(text)) return SyntaxError(text);
  auto v = ParseFloat(text);
  if (!v) return SyntaxError(text);
  return *v;
}

Error FieldError(const Error& cause) {
  return Errorf("satpass: bad TLE field: %w", cause);
}

// r, with its error wrapped by FieldError.
template <typename T>
Result<T> Field(Result<T> r) {
  if (!r.ok()) return FieldError(r.error());
  return r;
}

// Unix nanoseconds of 1 January of year, 00:00:00 UTC.
int64_t YearStartNanos(int year) {
  using namespace std::chrono;
  const sys_days start{std::chrono::year{year} / January / 1};
  return static_cast<int64_t>(start.time_since_epoch().count()) * kNanosPerDay;
}

}  // namespace

TLE::Age TLE::AgeLevel(Time now) const {
  const int64_t age = now.UnixNanos() - epoch.UnixNanos();
  if (age <= 14 * kNanosPerDay) return Age::kFresh;
  if (age <= 30 * kNanosPerDay) return Age::kAging;
  return Age::kOld;
}

Result<void> CheckLine(std::string_view line, char digit) {
  if (line.size() < 69) {
    return Errorf("satpass: line %c is %d characters, want 69", digit,
                  line.size());
  }
  if (line[0] != digit || line[1] != ' ') {
    return Errorf("satpass: line %c does not start with %q", digit,
                  std::string{digit, ' '});
  }
  int sum = 0;
  for (size_t i = 0; i < 68; ++i) {
    const char c = line[i];
    if (c >= '0' && c <= '9') {
      sum += c - '0';
    } else if (c == '-') {
      sum += 1;
    }
  }
  const char check = line[68];
  if (check < '0' || check > '9' || check - '0' != sum % 10) {
    return Errorf("%w on line %c", ErrChecksum, digit);
  }
  return Ok();
}

Result<double> ParseImplied(std::string_view field) {
  std::string_view s = TrimSpace(field);
  if (s.empty()) return 0.0;
  double sign = 1;
  if (s[0] == '-') {
    sign = -1;
    s.remove_prefix(1);
  } else if (s[0] == '+') {
    s.remove_prefix(1);
  }
  std::string_view mantissa = s;
  std::string_view exponent = "0";
  const size_t at = s.find_last_of("+-");
  if (at != std::string_view::npos && at != 0) {
    mantissa = s.substr(0, at);
    exponent = s.substr(at);
  }
  mantissa = TrimSpace(mantissa);
  // The format's mantissa is digits only; anything else ("1e5", "nan") would
  // be read as some other number, so it is refused.
  if (!AllDigits(mantissa)) return SyntaxError(field);
  auto exp = ParseInt(exponent, 10);
  if (!exp) return SyntaxError(field);
  // The format's exponent is one digit; a larger one only comes from a
  // damaged field and would give the model a drag term it cannot use.
  if (*exp < -9 || *exp > 9) return RangeError(field);
  if (mantissa.empty()) return 0.0;
  // One correctly rounded conversion of the whole value; an exponent too
  // large for a double is refused rather than turned into infinity.
  auto v =
      ParseFloat("0." + std::string(mantissa) + "e" + std::to_string(*exp));
  if (!v) return RangeError(field);
  return sign * *v;
}

Result<TLE> ParseTLE(std::string_view name, std::string_view line1,
                     std::string_view line2) {
  line1 = StripRight(line1);
  line2 = StripRight(line2);
  BRM_RETURN_IF_ERROR(CheckLine(line1, '1'));
  BRM_RETURN_IF_ERROR(CheckLine(line2, '2'));

  TLE t;
  t.name = std::string(TrimSpace(name));
  t.line1 = std::string(line1);
  t.line2 = std::string(line2);

  BRM_ASSIGN_OR_RETURN(const int number1,
                       Field(ParseIntField(Columns(line1, 3, 7))));
  BRM_ASSIGN_OR_RETURN(const int number2,
                       Field(ParseIntField(Columns(line2, 3, 7))));
  BRM_ASSIGN_OR_RETURN(const int year,
                       Field(ParseIntField(Columns(line1, 19, 20))));
  std::string_view day_text = Columns(line1, 21, 32);
  BRM_ASSIGN_OR_RETURN(const double day, Field(ParseDecimal(day_text)));
  // A day of year outside [0, 367) is no TLE's, and a large one would carry
  // the epoch beyond the nanosecond clock's range.
  if (day < 0 || day >= 367) return FieldError(RangeError(day_text));
  BRM_ASSIGN_OR_RETURN(t.ndot, Field(ParseDecimal(Columns(line1, 34, 43))));
  BRM_ASSIGN_OR_RETURN(t.nddot, Field(ParseImplied(Columns(line1, 45, 52))));
  BRM_ASSIGN_OR_RETURN(t.bstar, Field(ParseImplied(Columns(line1, 54, 61))));
  if (std::string_view set = Columns(line1, 65, 68); !set.empty()) {
    BRM_ASSIGN_OR_RETURN(t.element_set_num, Field(ParseIntField(set)));
  }
  BRM_ASSIGN_OR_RETURN(t.inclination,
                       Field(ParseDecimal(Columns(line2, 9, 16))));
  BRM_ASSIGN_OR_RETURN(t.raan, Field(ParseDecimal(Columns(line2, 18, 25))));
  std::string_view ecc_text = Columns(line2, 27, 33);
  // Only digits may follow the assumed decimal point: "0." + "-5" or
  // "0." + "1e5" would otherwise read as something else or not at all.
  if (!AllDigits(ecc_text)) return FieldError(SyntaxError(ecc_text));
  BRM_ASSIGN_OR_RETURN(t.eccentricity,
                       Field(ParseDecimal("0." + std::string(ecc_text))));
  BRM_ASSIGN_OR_RETURN(t.arg_perigee,
                       Field(ParseDecimal(Columns(line2, 35, 42))));
  BRM_ASSIGN_OR_RETURN(t.mean_anomaly,
                       Field(ParseDecimal(Columns(line2, 44, 51))));
  BRM_ASSIGN_OR_RETURN(t.mean_motion,
                       Field(ParseDecimal(Columns(line2, 53, 63))));
  if (std::string_view rev = Columns(line2, 64, 68); !rev.empty()) {
    BRM_ASSIGN_OR_RETURN(t.revolution_num, Field(ParseIntField(rev)));
  }

  if (number1 != number2) {
    return Errorf("satpass: catalog numbers differ (%d, %d)", number1, number2);
  }
  if (!(t.mean_motion > 0) || t.eccentricity >= 1) {
    return Error("satpass: mean motion or eccentricity out of range");
  }
  t.catalog_number = number1;

  const int full_year = year < 57 ? 2000 + year : 1900 + year;
  const double whole = std::floor(day);
  const double fraction_ns = std::round((day - whole) * 86400.0 * 1e9);
  t.epoch =
      Time::FromUnixNanos(YearStartNanos(full_year) +
                          (static_cast<int64_t>(whole) - 1) * kNanosPerDay +
                          static_cast<int64_t>(fraction_ns));
  return t;
}

Result<std::vector<TLE>> ParseTLEs(std::string_view text) {
  std::vector<TLE> out;
  std::string pending_name;
  std::optional<std::string> pending_line1;
  int number = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text =
        nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++number;
    if (line.size() > kMaxLine) {
      return Errorf("satpass: line %d is longer than %d bytes", number,
                    kMaxLine);
    }
    line = StripRight(line);
    if (TrimSpace(line).empty() || line[0] == '#') continue;
    if (!pending_line1 && line.size() >= 69 && line.substr(0, 2) == "1 ") {
      pending_line1 = std::string(line);
      continue;
    }
    if (pending_line1) {
      auto tle = ParseTLE(pending_name, *pending_line1, line);
      if (!tle.ok()) return Errorf("line %d: %w", number, tle.error());
      out.push_back(std::move(tle).value());
      pending_name.clear();
      pending_line1.reset();
      continue;
    }
    std::string_view name = TrimSpace(line);
    if (name.substr(0, 2) == "0 ") name.remove_prefix(2);
    pending_name = std::string(name);
  }
  if (pending_line1) {
    return Error("satpass: line 1 without line 2 at end of file");
  }
  return out;
}

}  // namespace brm::satpass
