// The APRS packet parser: one received packet into a Packet, or into the
// short reason text under which the hub counts a dropped packet.
//
// It reads positions (plain, compressed, with course/speed, altitude and
// ambiguity), Mic-E, objects, items, messages with acknowledgements and
// rejections, status and weather reports, and unwraps one level of third
// party packets. Everything else is dropped with "ignored:" and the data type
// character. Input is treated as hostile: every read is bounds-checked and a
// call does work linear in its input.
//
// Reasons: "tnc2_bad", "empty", "bad_position", "bad_mice", "bad_object",
// "bad_message", "bad_weather", "third_party_nested", "third_party_bad",
// "ignored:telemetry", "ignored:<type>".
//
// No state; every function is safe on any thread.
#ifndef BRM_APRS_PARSER_H_
#define BRM_APRS_PARSER_H_

#include <string>
#include <string_view>
#include <vector>

#include "aprs/ax25.h"
#include "aprs/packet.h"

namespace brm::aprs {

// One monitor line: "SRC>DST,PATH1,PATH2:info".
ParseResult ParseTNC2(std::string_view line);

// A decoded UI frame; From, To and Path are the addresses' text forms.
ParseResult ParseFrame(const AX25Frame& frame);

// The core of both: depth is 0 for a packet heard directly and 1 inside a
// third party packet.
ParseResult ParseInfo(std::string_view from, std::string_view to,
                      const std::vector<std::string>& path, int depth,
                      std::string_view info);

// True when a position may be used: numbers, latitude -90..90, longitude
// -180..180, and not both exactly 0 (the mark of a GPS without a fix).
bool ValidPos(double lat, double lon);

struct DistBearing {
  double km = 0;
  double bearing_deg = 0;  // initial bearing, 0 up to (not including) 360
};
// The great-circle distance and initial bearing from the first point to the
// second (degrees in, a spherical Earth of radius 6371 km).
DistBearing DistanceBearing(double lat1, double lon1, double lat2, double lon2);

}  // namespace brm::aprs

#endif  // BRM_APRS_PARSER_H_
