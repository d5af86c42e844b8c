// Uncompressed and compressed positions and the comment that follows them.
#include <cmath>
#include <optional>

#include "aprs/parse_internal.h"
#include "aprs/parser.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace brm::aprs::internal {

namespace {

// Seven digits are enough for a longitude; a latitude fills six. While reading, approx also
// records that a blank has been seen.
struct Ambiguous {
  int digits[7] = {};
  bool approx = false;
};

// Reads the digits at the given places of s; a space reads as 0 and marks the
// value approximate, and once a space is seen only spaces may follow.
template <size_t N>
std::optional<Ambiguous> ReadAmbiguous(std::string_view s,
                                       const size_t (&places)[N]) {
  static_assert(N <= 7);
  Ambiguous out;
  for (size_t i = 0; i < N; ++i) {
    // The places are not checked against the length of s, so callers must pass the full field
    // width.
    char c = s[places[i]];
    if (c == ' ') {
      out.approx = true;
      out.digits[i] = 0;
    } else if (IsDigit(c) && !out.approx) {
      out.digits[i] = c - '0';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// "DDDMM.hhE", 9 bytes.
std::optional<Coord> ReadLon(std::string_view s) {
  // Needs all nine bytes; ParsePosition ensures this by its length check.
  if (s[5] != '.' || (s[8] != 'E' && s[8] != 'W')) return std::nullopt;
  static constexpr size_t kPlaces[] = {0, 1, 2, 3, 4, 6, 7};
  std::optional<Ambiguous> a = ReadAmbiguous(s, kPlaces);
  if (!a) return std::nullopt;
  const int* d = a->digits;
  int deg = d[0] * 100 + d[1] * 10 + d[2];
  double min = d[3] * 10 + d[4] + (d[5] * 10 + d[6]) / 100.0;
  // 18030.00E passes here as 180.5, and ValidPos refuses it later.
  if (deg > 180 || min >= 60) return std::nullopt;
  double v = deg + min / 60;
  return Coord{s[8] == 'W' ? -v : v, a->approx};
}

// "ccc/sss" right after the symbol: course in degrees, speed in knots.
std::string_view CourseSpeed(Packet& p, std::string_view rest) {
  if (rest.size() < 7 || rest[3] != '/') return rest;
  for (size_t i : {0, 1, 2, 4, 5, 6}) {
    if (!IsDigit(rest[i])) return rest;
  }
  int course = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  int knots = (rest[4] - '0') * 100 + (rest[5] - '0') * 10 + (rest[6] - '0');
  // An impossible course also discards the speed, but the seven bytes are consumed either way.
  if (course <= 360) {
    p.course = course;
    p.speed_kmh = knots * 1.852;
  }
  return rest.substr(7);
}

// The 13-byte compressed form: table, 4 latitude, 4 longitude, code, c, s, T.
std::string Compressed(Packet& p, std::string_view s) {
  // This check must come before Base91, where a byte below 33 would wrap the unsigned sum.
  for (size_t i = 1; i <= 8; ++i) {
    if (!InBase91(Byte(s, i))) return std::string(kBadPosition);
  }
  p.lat = 90 - Base91(s.substr(1, 4)) / 380926.0;
  p.lon = -180 + Base91(s.substr(5, 4)) / 190463.0;
  p.symbol = {s[0], s[9]};
  unsigned char c = Byte(s, 10), sp = Byte(s, 11), t = Byte(s, 12);
  if (c == ' ') return "";
  if (!InBase91(c) || !InBase91(sp) || !InBase91(t)) {
    return std::string(kBadPosition);
  }
  // Two bits of T decide how c and s are read: 'S' gives 50, or 0x32, with 0x10 set and 0x08
  // clear, so altitude.
  int type = t - 33;
  if ((type & 0x10) && !(type & 0x08)) {
    // Position from a GGA sentence: c and s carry the altitude in feet.
    p.alt_m = std::pow(1.002, (c - 33) * 91 + (sp - 33)) * 0.3048;
  } else if (c <= 0x7A) {
    // With c at most 0x7A the largest course is 89 * 4 = 356.
    p.course = (c - 33) * 4;
    p.speed_kmh = (std::pow(1.08, sp - 33) - 1) * 1.852;
  }
  return "";
}

}  // namespace

std::optional<Coord> ReadLat(std::string_view s) {
  if (s[4] != '.' || (s[7] != 'N' && s[7] != 'S')) return std::nullopt;
  static constexpr size_t kPlaces[] = {0, 1, 2, 3, 5, 6};
  std::optional<Ambiguous> a = ReadAmbiguous(s, kPlaces);
  if (!a) return std::nullopt;
  const int* d = a->digits;
  int deg = d[0] * 10 + d[1];
  double min = d[2] * 10 + d[3] + (d[4] * 10 + d[5]) / 100.0;
  if (deg > 90 || min >= 60) return std::nullopt;
  double v = deg + min / 60;
  return Coord{s[7] == 'S' ? -v : v, a->approx};
}

// Four digits reach at most 91^4 - 1 = 68574960; five could overflow 32 bits. The bytes must be
// checked with InBase91 beforehand.
uint32_t Base91(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) v = v * 91 + (static_cast<unsigned char>(c) - 33);
  return v;
}

std::string Text(std::string_view bytes) { return utf8::ToValid(bytes); }

// Takes the altitude out of the text and stores it in p, replacing one from a compressed position.
// It then cuts the first pair of bars with what lies between, and repairs the UTF-8 and trims
// last, so the cuts work on the original bytes.
std::string CleanComment(Packet& p, std::string_view rest) {
  std::string s(rest);
  size_t at = s.find("/A=");
  if (at != std::string::npos && s.size() - at - 3 >= 6) {
    // The nine bytes are erased only if the six characters parse, so malformed text stays visible.
    if (std::optional<int64_t> feet = ParseInt(s.substr(at + 3, 6), 10)) {
      p.alt_m = static_cast<double>(*feet) * 0.3048;
      s.erase(at, 9);
    }
  }
  size_t bar = s.find('|');
  if (bar != std::string::npos) {
    size_t bar2 = s.find('|', bar + 1);
    if (bar2 != std::string::npos) s.erase(bar, bar2 - bar + 1);
  }
  return std::string(TrimSpace(Text(s)));
}

// Returns an empty string on success and a drop reason otherwise. On failure p may already hold
// coordinates or a symbol, so has_pos is set only after the checks pass.
std::string ParsePosition(Packet& p, std::string_view body) {
  if (body.empty()) return std::string(kBadPosition);
  std::string remaining;
  // A leading digit means the uncompressed form; a compressed one starts with its symbol table.
  if (!IsDigit(body[0])) {
    if (body.size() < 13) return std::string(kBadPosition);
    std::string why = Compressed(p, body);
    if (!why.empty()) return why;
    std::string_view rest = body.substr(13);
    // With the weather symbol the trailing bytes are measurements, and what ParseWeather returns
    // becomes the comment.
    if (p.symbol[1] == '_') {
      p.wx.emplace();
      remaining = ParseWeather(rest, *p.wx);
    } else {
      remaining = std::string(rest);
    }
  } else {
    // 8 bytes of latitude, the table, 9 of longitude and the code make 19.
    if (body.size() < 19) return std::string(kBadPosition);
    std::optional<Coord> lat = ReadLat(body.substr(0, 8));
    std::optional<Coord> lon = ReadLon(body.substr(9, 9));
    if (!lat || !lon) return std::string(kBadPosition);
    p.lat = lat->value;
    p.lon = lon->value;
    p.approx = lat->approx || lon->approx;
    p.symbol = {body[8], body[18]};
    std::string_view rest = body.substr(19);
    if (body[18] == '_') {
      p.wx.emplace();
      remaining = ParseWeatherAfterPosition(rest, *p.wx);
    } else {
      remaining = std::string(CourseSpeed(p, rest));
    }
  }
  // Catches what the field checks let through, such as 0, 0 or 90 degrees with minutes added.
  if (!ValidPos(p.lat, p.lon)) return std::string(kBadPosition);
  p.has_pos = true;
  p.comment = CleanComment(p, remaining);
  return "";
}

}  // namespace brm::aprs::internal
