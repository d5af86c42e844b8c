/*
 * Converts the hub's records to JSON and reads the stored settings back. Decoding goes through
 * small Read functions that leave their target untouched when a member is absent, so values preset
 * by the caller survive, and the first error ends the decode. Encoding is split between
 * EncodeSettings for the state file and the ToJson overloads, which build on one another for
 * nested records. Empty texts and unset optionals are mostly left out of the output, so a reader
 * must treat a missing member as its default.
 */
#include "aprs/records.h"

#include <limits>

#include "base/format.h"

namespace brm::aprs {

namespace {

using json::TypeError;
using json::Value;

// The member key of obj, nullptr when absent or null (null leaves a field
// as it is).
const Value* Member(const Value& obj, std::string_view key) {
  const Value* m = json::Find(obj, key);
  if (m == nullptr || m->is_null()) return nullptr;
  return m;
}

// Absent and null both return Ok without touching out, so the caller cannot tell them from a value
// equal to the preset one. The other scalar readers work the same way.
Result<void> ReadString(const Value& obj, std::string_view key,
                        std::string& out) {
  const Value* m = Member(obj, key);
  if (m == nullptr) return Ok();
  if (!m->is_string()) return TypeError(*m, key, "string");
  out = m->get<std::string>();
  return Ok();
}

Result<void> ReadBool(const Value& obj, std::string_view key, bool& out) {
  const Value* m = Member(obj, key);
  if (m == nullptr) return Ok();
  if (!m->is_boolean()) return TypeError(*m, key, "bool");
  out = m->get<bool>();
  return Ok();
}

Result<void> ReadDouble(const Value& obj, std::string_view key, double& out) {
  const Value* m = Member(obj, key);
  if (m == nullptr) return Ok();
  if (!m->is_number()) return TypeError(*m, key, "float64");
  out = m->get<double>();
  return Ok();
}

// A whole number that fits 64 bits; 60.0 or 1e3 are not integers here.
Result<void> ReadInt(const Value& obj, std::string_view key, int64_t& out) {
  const Value* m = Member(obj, key);
  if (m == nullptr) return Ok();
  // Must come before the conversion to int64_t: 9223372036854775808 is one above the largest value
  // and would not survive it.
  if (m->is_number_unsigned() &&
      m->get<uint64_t>() >
          static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return TypeError(*m, key, "int");
  }
  if (!m->is_number_integer()) return TypeError(*m, key, "int");
  out = m->get<int64_t>();
  return Ok();
}

Result<void> ReadTime(const Value& obj, std::string_view key, Time& out) {
  const Value* m = Member(obj, key);
  if (m == nullptr) return Ok();
  if (!m->is_string()) return TypeError(*m, key, "time.Time");
  // Text that is not a valid RFC 3339 time fails the decode just as a wrong type does.
  BRM_ASSIGN_OR_RETURN(out, Time::ParseRFC3339(m->get<std::string>()));
  return Ok();
}

Result<void> ReadPath(const Value& obj, std::string_view key,
                      std::optional<std::vector<std::string>>& out) {
  // Uses json::Find instead of Member because null has a meaning of its own here: it resets the
  // path to the default, while an absent member keeps the present one and [] means no digipeaters.
  const Value* m = json::Find(obj, key);
  if (m == nullptr) return Ok();
  if (m->is_null()) {
    out.reset();
    return Ok();
  }
  if (!m->is_array()) return TypeError(*m, key, "[]string");
  // Collected in a local list, so a bad element leaves out unchanged.
  std::vector<std::string> list;
  for (const Value& e : *m) {
    // A null element becomes an empty string and keeps its place: ["WIDE1-1", null] gives two
    // entries.
    if (e.is_null()) {
      list.emplace_back();
      continue;
    }
    if (!e.is_string()) return TypeError(e, key, "string");
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
  return Ok();
}

Value Strings(const std::vector<std::string>& list) {
  // Starting from an explicit array makes an empty list come out as [] rather than null.
  Value v = Value::array();
  for (const std::string& s : list) v.push_back(s);
  return v;
}

void PutText(Value& v, const char* key, const std::string& s) {
  if (!s.empty()) v[key] = s;
}
template <typename T>
void PutOptional(Value& v, const char* key, const std::optional<T>& m) {
  if (m) v[key] = *m;
}

}  // namespace

ClockReading SystemClockReading() {
  return {Time::Now(), std::chrono::steady_clock::now()};
}

// Members are stored as they are read, so after an error s and g can be partly filled: a wrong
// "lat" still leaves "device" and "tcp_host" set. The caller must discard both on failure. A null
// document counts as empty and succeeds.
Result<void> DecodeSettings(const Value& v, Settings& s, StoredGate& g) {
  if (v.is_null()) return Ok();
  if (!v.is_object()) return TypeError(v, "aprs.json", "aprs.Settings");
  BRM_RETURN_IF_ERROR(ReadString(v, "device", s.device));
  BRM_RETURN_IF_ERROR(ReadString(v, "tcp_host", s.tcp_host));
  BRM_RETURN_IF_ERROR(ReadBool(v, "has_pos", s.has_pos));
  BRM_RETURN_IF_ERROR(ReadDouble(v, "lat", s.lat));
  BRM_RETURN_IF_ERROR(ReadDouble(v, "lon", s.lon));
  BRM_RETURN_IF_ERROR(ReadInt(v, "max_age_min", s.max_age_min));
  BRM_RETURN_IF_ERROR(ReadPath(v, "path", s.path));
  BRM_RETURN_IF_ERROR(ReadBool(v, "sat_mode", s.sat_mode));
  BRM_RETURN_IF_ERROR(ReadInt(v, "beacon_min", s.beacon_min));
  // From here on the members belong to the gate and go to g, although they share one flat object
  // with the settings.
  BRM_RETURN_IF_ERROR(ReadString(v, "callsign", g.callsign));
  BRM_RETURN_IF_ERROR(ReadInt(v, "ssid", g.ssid));
  BRM_RETURN_IF_ERROR(ReadBool(v, "licensed", g.licensed));
  BRM_RETURN_IF_ERROR(ReadTime(v, "licensed_at", g.licensed_at));
  return Ok();
}

// Writes the member names that DecodeSettings reads. An empty device or tcp_host is omitted, which
// decodes back to the preset value.
Value EncodeSettings(const Settings& s, const GateState& g) {
  Value v = Value::object();
  PutText(v, "device", s.device);
  PutText(v, "tcp_host", s.tcp_host);
  v["has_pos"] = s.has_pos;
  v["lat"] = s.lat;
  v["lon"] = s.lon;
  v["max_age_min"] = s.max_age_min;
  v["path"] = json::StringList(s.path);
  v["sat_mode"] = s.sat_mode;
  v["beacon_min"] = s.beacon_min;
  v["callsign"] = g.callsign;
  v["ssid"] = g.ssid;
  // The gate's confirmed and date are stored under the names licensed and licensed_at, so both
  // functions must change together.
  v["licensed"] = g.confirmed;
  v["licensed_at"] = json::TimeValue(g.date);
  return v;
}

std::string_view StationKindName(StationKind kind) {
  switch (kind) {
    case StationKind::kStation:
      return "station";
    case StationKind::kObject:
      return "object";
    case StationKind::kItem:
      return "item";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "station";
}

std::string_view LinkStateName(LinkState state) {
  switch (state) {
    case LinkState::kDisconnected:
      return "disconnected";
    case LinkState::kConnecting:
      return "connecting";
    case LinkState::kConnected:
      return "connected";
  }
  return "disconnected";
}

std::string_view MessageStateName(MessageState state) {
  switch (state) {
    case MessageState::kNone:
      // The empty name makes PutText omit "state" for incoming messages.
      return "";
    case MessageState::kQueued:
      return "queued";
    case MessageState::kSent:
      return "sent";
    case MessageState::kDelivered:
      return "delivered";
    case MessageState::kRejected:
      return "rejected";
    case MessageState::kNotAcknowledged:
      return "not acknowledged";
    case MessageState::kCancelled:
      return "cancelled";
    case MessageState::kStopped:
      return "stopped";
  }
  return "";
}

std::string Message::StateText() const {
  // Sent is the one state that shows progress: 2 of 5 transmissions read "sent 2/5".
  if (state == MessageState::kSent)
    return Sprintf("sent %d/%d", sends, max_sends);
  return std::string(MessageStateName(state));
}

Value ToJson(const Device& d) {
  Value v = Value::object();
  v["id"] = d.id;
  v["name"] = d.name;
  // An rssi of 0 is left out, so a missing member and 0 mean the same to a reader.
  if (d.rssi != 0) v["rssi"] = d.rssi;
  v["seen"] = json::TimeValue(d.seen);
  return v;
}

Value ToJson(const GateState& g) {
  Value v = Value::object();
  v["policy"] = g.policy;
  v["callsign"] = g.callsign;
  v["ssid"] = g.ssid;
  v["confirmed"] = g.confirmed;
  v["date"] = json::TimeValue(g.date);
  v["open"] = g.open;
  return v;
}

Value ToJson(const Station& s) {
  Value v = Value::object();
  v["id"] = s.id;
  v["kind"] = StationKindName(s.kind);
  PutText(v, "from", s.from);
  // Written even when false, because a zero coordinate is omitted: a station on the equator has
  // has_pos true and no "lat", which must be read as 0.
  v["has_pos"] = s.has_pos;
  if (s.lat != 0) v["lat"] = s.lat;
  if (s.lon != 0) v["lon"] = s.lon;
  // Flags such as this one appear only when true.
  if (s.approx) v["approx"] = true;
  PutText(v, "symbol", s.symbol);
  PutOptional(v, "course", s.course);
  PutOptional(v, "speed_kmh", s.speed_kmh);
  PutOptional(v, "alt_m", s.alt_m);
  PutText(v, "comment", s.comment);
  PutText(v, "status", s.status);
  if (s.wx) v["wx"] = WeatherJson(*s.wx);
  PutText(v, "mic_e", s.mic_e);
  if (!s.path.empty()) v["path"] = Strings(s.path);
  if (s.via_sat) v["via_sat"] = true;
  v["heard"] = json::TimeValue(s.heard);
  v["count"] = s.count;
  if (s.stale) v["stale"] = true;
  PutOptional(v, "distance_km", s.distance_km);
  PutOptional(v, "bearing_deg", s.bearing_deg);
  PutText(v, "compass", s.compass);
  return v;
}

Value ToJson(const Status& s) {
  Value v = Value::object();
  v["state"] = LinkStateName(s.state);
  PutText(v, "error", s.error);
  PutText(v, "device", s.device);
  v["scanning"] = s.scanning;
  // Built as an array first, so that no devices gives [] and pages can loop over it
  // unconditionally; the two counter objects below likewise come out as {}.
  Value found = Value::array();
  for (const Device& d : s.found) found.push_back(ToJson(d));
  v["found"] = std::move(found);
  Value counters = Value::object();
  for (const auto& [name, n] : s.counters) counters[name] = n;
  v["counters"] = std::move(counters);
  Value ignored = Value::object();
  for (const auto& [name, n] : s.ignored) ignored[name] = n;
  v["ignored"] = std::move(ignored);
  if (s.position) {
    v["my_position"] = {{"lat", s.position->lat}, {"lon", s.position->lon}};
  } else {
    // An explicit null, unlike the omitted optionals of a station, so the member is present either
    // way.
    v["my_position"] = nullptr;
  }
  v["max_age_min"] = s.max_age_min;
  v["path"] = Strings(s.path);
  v["sat_mode"] = s.sat_mode;
  v["beacon_min"] = s.beacon_min;
  PutText(v, "tcp_host", s.tcp_host);
  // The gate state is nested as its own object here, with its own member names, not flattened as
  // in the state file.
  v["tx"] = ToJson(s.tx);
  return v;
}

Value ToJson(const Message& m) {
  Value v = Value::object();
  v["id"] = m.id;
  v["from"] = m.from;
  v["to"] = m.to;
  v["text"] = m.text;
  PutText(v, "msg_id", m.msg_id);
  v["out"] = m.out;
  if (m.for_me) v["for_me"] = true;
  if (m.bulletin) v["bulletin"] = true;
  v["time"] = json::TimeValue(m.time);
  // Carries the display text, so the numbers of a sent message appear here as well as in "sends"
  // and "max_sends".
  PutText(v, "state", m.StateText());
  if (m.sends != 0) v["sends"] = m.sends;
  if (m.max_sends != 0) v["max_sends"] = m.max_sends;
  return v;
}

}  // namespace brm::aprs
