// Weather reports: the letter fields of APRS 1.01, converted to metric.
#include <optional>

#include "aprs/parse_internal.h"
#include "base/strings.h"

namespace brm::aprs::internal {

namespace {

constexpr double kMph = 0.44704;          // m/s per mile an hour
constexpr double kHundredthInch = 0.254;  // mm

// How ParseWeather treats a field that was read. kSetOrClear lets a field without a number erase
// an earlier value, kSetIfNumber keeps the earlier value, and kDrop consumes the field and stores
// nothing.
enum class Store { kSetOrClear, kSetIfNumber, kDrop };

struct Letter {
  char letter;
  size_t width;
  Store store;
  // May be null only with Store::kDrop, because ParseWeather writes through it for the other two.
  std::optional<double> Weather::*member;
};

constexpr Letter kLetters[] = {
    {'c', 3, Store::kSetOrClear, &Weather::wind_dir},
    {'s', 3, Store::kSetOrClear, &Weather::wind_speed},
    {'g', 3, Store::kSetOrClear, &Weather::wind_gust},
    {'t', 3, Store::kSetIfNumber, &Weather::temp_c},
    {'r', 3, Store::kSetOrClear, &Weather::rain_1h},
    {'p', 3, Store::kSetOrClear, &Weather::rain_24h},
    {'P', 3, Store::kSetOrClear, &Weather::rain_mid},
    {'h', 2, Store::kSetIfNumber, &Weather::humidity},
    {'b', 5, Store::kSetOrClear, &Weather::pressure_hp},
    {'L', 3, Store::kDrop, nullptr},
    {'l', 3, Store::kDrop, nullptr},
    {'#', 3, Store::kDrop, nullptr},
};

const Letter* FindLetter(char c) {
  for (const Letter& l : kLetters) {
    if (l.letter == c) return &l;
  }
  return nullptr;
}

// Padding is trimmed first, so " 90" reads as 90; a field of dots yields nullopt.
std::optional<int64_t> FieldInt(std::string_view field) {
  return ParseInt(TrimSpace(field), 10);
}

// The field's number in the stored unit.
std::optional<double> Convert(char letter, int64_t v) {
  double x = static_cast<double>(v);
  switch (letter) {
    case 'c':
      return x;
    case 's':
    case 'g':
      return x * kMph;
    case 't':
      // 77 becomes (77 - 32) * 5 / 9 = 25 °C; x is a double, so the division keeps fractions.
      return (x - 32) * 5 / 9;
    case 'r':
    case 'p':
    case 'P':
      return x * kHundredthInch;
    case 'h':
      return v == 0 ? 100.0 : x;  // "00" is sent for 100 %
    case 'b':
      // The field counts tenths: 10132 becomes 1013.2.
      return x * 0.1;
    default:
      return std::nullopt;
  }
}

// Tells a field that merely holds no number from one that is not weather at all: "..." passes and
// is consumed, while "0x0" fails and ends the reading. A minus passes only in front.
bool FieldChars(std::string_view field) {
  for (size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (!(IsDigit(c) || c == ' ' || c == '.' || (c == '-' && i == 0))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string ParseWeather(std::string_view s, Weather& wx) {
  size_t p = 0;
  while (p < s.size()) {
    const Letter* l = FindLetter(s[p]);
    // p < s.size() keeps this subtraction from wrapping. A field cut short, such as "c01", falls
    // through to the break below and stays in the comment.
    if (l != nullptr && s.size() - p - 1 >= l->width) {
      std::string_view field = s.substr(p + 1, l->width);
      // p still points at the letter here, so the letter and all that follows end up in the
      // returned comment.
      if (!FieldChars(field)) break;
      std::optional<int64_t> n = FieldInt(field);
      std::optional<double> v;
      if (n) v = Convert(l->letter, *n);
      switch (l->store) {
        case Store::kSetOrClear:
          wx.*(l->member) = v;
          break;
        case Store::kSetIfNumber:
          if (v) wx.*(l->member) = v;
          break;
        case Store::kDrop:
          break;
      }
      p += 1 + l->width;
    } else if (s[p] == '.') {
      // A stray dot between fields is skipped, so "..c010" still gives a wind direction of 10.
      ++p;
    } else {
      break;
    }
  }
  return std::string(TrimSpace(Text(s.substr(p))));
}

std::string ParseWeatherAfterPosition(std::string_view s, Weather& wx) {
  // Wind may come first without letters, as in "220/004g005". The size test must precede s[3].
  // These seven characters are consumed even when they hold no numbers, and a later "c" or "s"
  // field overrides what they set.
  if (s.size() >= 7 && s[3] == '/') {
    std::optional<int64_t> dir = FieldInt(s.substr(0, 3));
    std::optional<int64_t> speed = FieldInt(s.substr(4, 3));
    // The same units as the "c" and "s" letters: degrees and miles an hour.
    wx.wind_dir = dir ? Convert('c', *dir) : std::nullopt;
    wx.wind_speed = speed ? Convert('s', *speed) : std::nullopt;
    s.remove_prefix(7);
  }
  return ParseWeather(s, wx);
}

}  // namespace brm::aprs::internal
