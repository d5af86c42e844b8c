// One parsed APRS packet: what the station table, the map layer and the
// message handling take from a received frame.
//
// Packet is a plain value owned by whoever holds it.
// Texts are valid UTF-8 (invalid runs read as U+FFFD) except From, To, Path
// and Symbol, which hold the bytes as received. Optional members are absent
// when the packet did not carry them or carried an unusable value.
#ifndef BRM_APRS_PACKET_H_
#define BRM_APRS_PACKET_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace brm::aprs {

// A weather report in metric units.
struct Weather {
  std::optional<double> wind_dir{};     // degrees
  std::optional<double> wind_speed{};   // m/s, sustained
  std::optional<double> wind_gust{};    // m/s
  std::optional<double> temp_c{};       // degrees Celsius
  std::optional<double> rain_1h{};      // mm in the last hour
  std::optional<double> rain_24h{};     // mm in the last 24 hours
  std::optional<double> rain_mid{};     // mm since midnight
  std::optional<double> humidity{};     // percent
  std::optional<double> pressure_hp{};  // hPa

  bool operator==(const Weather&) const = default;
};

// The JSON object of a report: absent members are left out, present ones
// written even when 0 ("wind_dir_deg", "wind_speed_ms", "wind_gust_ms",
// "temp_c", "rain_1h_mm", "rain_24h_mm", "rain_midnight_mm", "humidity_pct",
// "pressure_hpa").
json::Value WeatherJson(const Weather& wx);

// What a packet reports. KindName gives the text form that the station
// table and the pages show.
enum class PacketKind {
  kPosition,  // "position"
  kMicE,      // "mic-e"
  kItem,      // "item"
  kObject,    // "object"
  kMessage,   // "message"
  kStatus,    // "status"
  kWeather,   // "weather"
};
std::string_view KindName(PacketKind kind);

struct MessagePart {
  std::string addressee;  // trailing spaces removed
  std::string text;
  std::string id;         // message number, 1 to 5 letters or digits, or empty
  bool ack = false;       // an acknowledgement of id
  bool rej = false;       // a rejection of id
  bool bulletin = false;  // the addressee begins with "BLN"
};

struct Packet {
  std::string from;
  std::string to;  // for Mic-E it carries the latitude and message bits
  std::vector<std::string> path;  // "*" on entries already repeated
  PacketKind kind = PacketKind::kPosition;
  bool has_pos = false;  // a position was decoded and passed ValidPos
  double lat = 0;
  double lon = 0;
  bool approx = false;        // sent with position ambiguity
  std::string symbol;         // table identifier, then symbol code
  std::optional<int> course;  // degrees, 0 to 360
  std::optional<double> speed_kmh;
  std::optional<double> alt_m;
  std::string comment;
  std::string status;
  std::optional<Weather> wx;
  std::string name;  // object or item
  bool killed = false;
  std::optional<MessagePart> msg;
  std::string mice_bits;  // three of "0"/"1": first, second, third bit
  std::string mice_msg;   // "Off Duty" ... "Emergency", or "Custom N"
};

// A packet, or the reason it was dropped ("bad_position", "ignored:T", ...).
struct ParseResult {
  std::optional<Packet> packet;
  std::string reason;

  bool ok() const { return packet.has_value(); }
  static ParseResult Drop(std::string why) {
    return {std::nullopt, std::move(why)};
  }
};

}  // namespace brm::aprs

#endif  // BRM_APRS_PACKET_H_
