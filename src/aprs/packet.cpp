/*
 * Gives the text and JSON forms of parsed packet data: KindName maps a packet kind to its word,
 * and WeatherJson copies the values present in a report into a JSON object.
 */
#include "aprs/packet.h"

namespace brm::aprs {

std::string_view KindName(PacketKind kind) {
  switch (kind) {
    case PacketKind::kPosition:
      return "position";
    case PacketKind::kMicE:
      return "mic-e";
    case PacketKind::kItem:
      return "item";
    case PacketKind::kObject:
      return "object";
    case PacketKind::kMessage:
      return "message";
    case PacketKind::kStatus:
      return "status";
    case PacketKind::kWeather:
      return "weather";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind is left out.
  return "position";
}

json::Value WeatherJson(const Weather& wx) {
  json::Value v = json::Value::object();
  auto put = [&v](const char* key, const std::optional<double>& m) {
    if (m) v[key] = *m;
  };
  put("wind_dir_deg", wx.wind_dir);
  put("wind_speed_ms", wx.wind_speed);
  put("wind_gust_ms", wx.wind_gust);
  put("temp_c", wx.temp_c);
  put("rain_1h_mm", wx.rain_1h);
  put("rain_24h_mm", wx.rain_24h);
  put("rain_midnight_mm", wx.rain_mid);
  put("humidity_pct", wx.humidity);
  put("pressure_hpa", wx.pressure_hp);
  return v;
}

}  // namespace brm::aprs
