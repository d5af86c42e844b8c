// Pieces of the packet parser shared between its files. Not part of the
// module's interface.
#ifndef BRM_APRS_PARSE_INTERNAL_H_
#define BRM_APRS_PARSE_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "aprs/packet.h"

namespace brm::aprs::internal {

inline constexpr std::string_view kBadPosition = "bad_position";
inline constexpr std::string_view kBadMicE = "bad_mice";

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline unsigned char Byte(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]);
}
// The compressed and base-91 alphabet: "!" to "{".
inline bool InBase91(unsigned char b) { return b >= 0x21 && b <= 0x7B; }

// Bytes as text: every run of invalid UTF-8 becomes one U+FFFD.
std::string Text(std::string_view bytes);

// The value of base-91 digits, most significant first. REQUIRES: each byte
// is InBase91.
uint32_t Base91(std::string_view s);

struct Coord {
  double value = 0;  // degrees, south negative
  bool approx = false;
};
// "DDMM.hhN" or "DDMM.hhS", 8 bytes; a space reads as 0 and marks the value
// approximate, and once a space is seen only spaces may follow. nullopt when
// malformed or beyond 90 degrees or 59.99 minutes.
std::optional<Coord> ReadLat(std::string_view s);

// Fills the position members of p from the bytes after the data type (and
// timestamp). Returns the reason on failure, "" on success.
std::string ParsePosition(Packet& p, std::string_view body);
// Mic-E: to is the destination text, body the bytes after the type byte.
std::string ParseMicE(Packet& p, std::string_view to, std::string_view body);

// Weather letters read from s, starting from wx; returns the text they
// leave, trimmed.
std::string ParseWeather(std::string_view s, Weather& wx);
// A weather report after a position (optional "ddd/sss" wind, then letters).
std::string ParseWeatherAfterPosition(std::string_view s, Weather& wx);

// Altitude "/A=nnnnnn" and a "|...|" telemetry block taken out of a comment;
// the altitude, when found, goes to p.alt_m. Returns the cleaned text.
std::string CleanComment(Packet& p, std::string_view rest);

}  // namespace brm::aprs::internal

#endif  // BRM_APRS_PARSE_INTERNAL_H_
