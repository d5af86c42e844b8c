// Mic-E: the latitude and message bits travel in the destination call, the
// longitude, speed, course and symbol in the first 8 information bytes.
#include <optional>

#include "aprs/parse_internal.h"
#include "aprs/parser.h"

namespace brm::aprs::internal {

namespace {

// The index is the three message bits read as a binary number, first bit highest, so 1, 1, 0 gives
// 6, "En Route".
constexpr const char* kMicEMessages[8] = {
    "Emergency", "Priority",   "Special",  "Committed",
    "Returning", "In Service", "En Route", "Off Duty",
};

struct DestChar {
  char lat;  // a digit or a space (ambiguity)
  int bit;
  bool custom;
};

// place counts from 0. The custom letters A to K are accepted only in places 0 to 2, whose bits
// form the message code. 'S' reads as digit 3 with bit 1.
std::optional<DestChar> ReadDest(char c, int place) {
  if (c >= '0' && c <= '9') return DestChar{c, 0, false};
  if (place < 3 && c >= 'A' && c <= 'J') {
    return DestChar{static_cast<char>('0' + (c - 'A')), 1, true};
  }
  if (place < 3 && c == 'K') return DestChar{' ', 1, true};
  if (c == 'L') return DestChar{' ', 0, false};
  if (c >= 'P' && c <= 'Y') {
    return DestChar{static_cast<char>('0' + (c - 'P')), 1, false};
  }
  if (c == 'Z') return DestChar{' ', 1, false};
  return std::nullopt;
}

bool IsRadioTypeByte(char c) {
  return c == ' ' || c == '>' || c == ']' || c == '`' || c == '\'';
}

}  // namespace

std::string ParseMicE(Packet& p, std::string_view to, std::string_view body) {
  std::string_view dest = to.substr(0, to.find('-'));
  if (dest.size() != 6 || body.size() < 8) return std::string(kBadMicE);

  // The destination's six latitude digits, laid out as a plain latitude.
  std::string lat_text = "0000.00N";
  constexpr size_t kLatPlaces[6] = {0, 1, 2, 3, 5, 6};
  int bits[6];
  bool custom = false;
  for (int i = 0; i < 6; ++i) {
    std::optional<DestChar> d = ReadDest(dest[i], i);
    if (!d) return std::string(kBadMicE);
    lat_text[kLatPlaces[i]] = d->lat;
    bits[i] = d->bit;
    custom = custom || d->custom;
  }
  int msg_code = 4 * bits[0] + 2 * bits[1] + bits[2];
  bool north = bits[3] == 1, offset = bits[4] == 1, west = bits[5] == 1;
  if (!north) lat_text[7] = 'S';
  std::optional<Coord> lat_coord = ReadLat(lat_text);
  if (!lat_coord) return std::string(kBadMicE);
  double lat = lat_coord->value;
  bool approx = lat_coord->approx;

  // With every byte in 0x1C to 0x7F, subtracting 28 below yields 0 to 99 and never a negative
  // number.
  for (size_t i = 0; i < 8; ++i) {
    if (Byte(body, i) < 0x1C || Byte(body, i) > 0x7F)
      return std::string(kBadMicE);
  }
  int d = Byte(body, 0) - 28;
  // The offset must be added before the folding: raw 85 becomes 185, then 105, and raw 92 becomes
  // 192, then 2.
  if (offset) d += 100;
  if (d >= 180 && d <= 189) {
    d -= 80;
  } else if (d >= 190 && d <= 199) {
    d -= 190;
  }
  if (d > 179) return std::string(kBadMicE);
  int m = Byte(body, 1) - 28;
  if (m >= 60) m -= 60;
  if (m > 59) return std::string(kBadMicE);
  int n = Byte(body, 2) - 28;
  double lon = d + (m + n / 100.0) / 60;
  if (west) lon = -lon;

  int sp = Byte(body, 3) - 28, dc = Byte(body, 4) - 28, se = Byte(body, 5) - 28;
  // One byte serves both values: the tens of dc are the units of the speed, its units the hundreds
  // of the course. With sp 2, dc 13 and se 51 the speed is 21 and the course 351.
  int speed = sp * 10 + dc / 10;
  if (speed >= 800) speed -= 800;
  int course = (dc % 10) * 100 + se;
  if (course >= 400) course -= 400;

  if (!ValidPos(lat, lon)) return std::string(kBadPosition);
  p.lat = lat;
  p.lon = lon;
  p.approx = approx;
  p.has_pos = true;
  p.symbol = {body[7], body[6]};
  // The folded course can still reach 599. Above 360 neither course nor speed is stored, but the
  // position is kept.
  if (course <= 360) {
    p.course = course;
    p.speed_kmh = speed * 1.852;
  }
  p.mice_bits = {static_cast<char>('0' + bits[0]),
                 static_cast<char>('0' + bits[1]),
                 static_cast<char>('0' + bits[2])};
  // Every custom letter carries bit 1, so msg_code is at least 1 for them and the text runs from
  // "Custom 0" to "Custom 6".
  p.mice_msg = custom ? "Custom " + std::to_string(7 - msg_code)
                      : kMicEMessages[msg_code];

  std::string_view rest = body.substr(8);
  // Bytes such as '>' and ']' are base-91 digits too. With '}' at index 3 the first byte belongs
  // to the altitude and must stay.
  if (!rest.empty() && IsRadioTypeByte(rest[0]) &&
      !(rest.size() >= 4 && rest[3] == '}')) {
    rest.remove_prefix(1);
  }
  if (rest.size() >= 4 && rest[3] == '}' && InBase91(Byte(rest, 0)) &&
      InBase91(Byte(rest, 1)) && InBase91(Byte(rest, 2))) {
    // Digits worth 1, 19 and 51 make 8281 + 1729 + 51 = 10061, which is 61 m.
    p.alt_m = Base91(rest.substr(0, 3)) - 10000.0;
    rest.remove_prefix(4);
  }
  p.comment = CleanComment(p, rest);
  return "";
}

}  // namespace brm::aprs::internal
