// The receive path and the station table: every frame the KISS decoder
// delivers is decoded, parsed, counted and applied here, under the hub lock.
#include <algorithm>
#include <cmath>

#include "aprs/ax25.h"
#include "aprs/hub.h"
#include "aprs/parser.h"

namespace brm::aprs {

namespace {

// A refusal reason that starts with this prefix goes to its own tally in Apply. The other reasons
// go to Count.
constexpr std::string_view kIgnoredPrefix = "ignored:";
// Objects and stations share one table, so the prefix keeps an object named like a callsign from
// landing on that station's entry. An object and an item of the same name share one key.
constexpr std::string_view kObjectKeyPrefix = "obj:";

constexpr const char* kCompassWords[16] = {
    "N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
    "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};

// The satellite digipeaters whose used path entry marks a station heard
// through space.
bool IsSatelliteDigi(std::string_view used_entry) {
  // Without a hyphen, find returns npos and substr keeps the whole entry, so "ARISS" and "ARISS-4"
  // both give "ARISS".
  std::string_view call = used_entry.substr(0, used_entry.find('-'));
  return call == "ARISS" || call == "RS0ISS";
}

void SetPositionFields(Station& st, const Packet& p) {
  st.has_pos = true;
  st.lat = p.lat;
  st.lon = p.lon;
  st.approx = p.approx;
  st.symbol = p.symbol;
  st.course = p.course;
  st.speed_kmh = p.speed_kmh;
  st.alt_m = p.alt_m;
  st.comment = p.comment;
  // Weather is replaced only when the packet carries some, so an earlier reading survives a plain
  // position report. The fields above are overwritten even with empty values.
  if (p.wx) st.wx = p.wx;
}

void SetMicE(Station& st, const Packet& p) {
  if (!p.mice_bits.empty()) st.mic_e = p.mice_msg;
}

}  // namespace

// "frames" is raised before decoding, so it includes frames that fail. Such a frame is then
// counted under its error text, while a decoded one goes on to Apply.
void Hub::ReceiveFrame(std::string_view body) {
  Count("frames");
  Result<AX25Frame> frame = DecodeAX25(body);
  if (!frame.ok()) {
    Count(frame.error().text());
    return;
  }
  Apply(ParseFrame(*frame));
}

void Hub::Apply(const ParseResult& result) {
  if (!result.ok()) {
    std::string_view reason = result.reason;
    if (reason.starts_with(kIgnoredPrefix)) {
      ++ignored_[std::string(reason.substr(kIgnoredPrefix.size()))];
    } else {
      Count(reason);
    }
    return;
  }
  const Packet& p = *result.packet;
  Count("packets");
  ClockReading t = now_();
  switch (p.kind) {
    case PacketKind::kObject:
    case PacketKind::kItem: {
      // The sender's callsign is not part of the key: a report of the same object from another
      // sender updates the same entry, and st.from names the latest one.
      std::string key = std::string(kObjectKeyPrefix) + p.name;
      // A kill removes the entry before Upsert could create or refresh it, so killing an unknown
      // name changes nothing in the table.
      if (p.killed) {
        stations_.erase(key);
        return;
      }
      StationKind kind = p.kind == PacketKind::kObject ? StationKind::kObject
                                                       : StationKind::kItem;
      Station& st = Upsert(key, p.name, kind, t).station;
      st.from = p.from;
      if (p.has_pos) {
        SetPositionFields(st, p);
        SetMicE(st, p);
      }
      SetPath(st, p);
      return;
    }
    case PacketKind::kMessage:
      SetPath(Upsert(p.from, p.from, StationKind::kStation, t).station, p);
      IncomingMessage(p, t);
      return;
    case PacketKind::kStatus:
    case PacketKind::kWeather:
    case PacketKind::kPosition:
    case PacketKind::kMicE:
      break;
  }
  Station& st = Upsert(p.from, p.from, StationKind::kStation, t).station;
  SetPath(st, p);
  if (p.kind == PacketKind::kStatus) {
    st.status = p.status;
  } else if (p.kind == PacketKind::kWeather) {
    st.wx = p.wx;
    if (!p.comment.empty()) st.comment = p.comment;
  } else if (p.has_pos) {
    // A packet without a position skips this, yet Upsert and SetPath have already refreshed its
    // time, count and path; earlier coordinates stay.
    SetPositionFields(st, p);
    SetMicE(st, p);
  }
}

// Finds or creates the entry for key and marks it as heard at t. id and kind are used only on
// creation.
Hub::StationEntry& Hub::Upsert(const std::string& key, const std::string& id,
                               StationKind kind, const ClockReading& t) {
  auto it = stations_.find(key);
  if (it == stations_.end()) {
    // Only a new key can evict, and it removes the entry heard longest ago, found by a linear
    // scan. Making room before the insert keeps the table within kMaxStations.
    if (stations_.size() >= kMaxStations) {
      auto oldest = std::min_element(stations_.begin(), stations_.end(),
                                     [](const auto& a, const auto& b) {
                                       return a.second.heard < b.second.heard;
                                     });
      stations_.erase(oldest);
    }
    StationEntry fresh;
    fresh.station.id = id;
    fresh.station.kind = kind;
    it = stations_.emplace(key, std::move(fresh)).first;
  }
  StationEntry& e = it->second;
  // The steady time drives ageing, eviction and sorting, so a change of the system clock cannot
  // expire stations; the wall time goes out with the Station.
  e.heard = t.steady;
  e.station.heard = t.wall;
  ++e.station.count;
  return e;
}

// The path is replaced each time, but via_sat is only ever set here, so it outlasts later packets
// heard by other routes.
void Hub::SetPath(Station& st, const Packet& p) {
  st.path = p.path;
  for (const std::string& entry : p.path) {
    // A trailing '*' marks a used entry and is cut before the comparison: "RS0ISS*" counts,
    // "RS0ISS" does not.
    if (entry.ends_with('*') &&
        IsSatelliteDigi(std::string_view(entry).substr(0, entry.size() - 1))) {
      st.via_sat = true;
    }
  }
}

void Hub::Sweep(const ClockReading& t) {
  last_sweep_ = t.steady;
  const auto limit = std::chrono::minutes(set_.max_age_min);
  std::erase_if(stations_, [&](const auto& kv) {
    // An entry exactly at the limit is dropped too.
    return t.steady - kv.second.heard >= limit;
  });
}

std::vector<Station> Hub::Stations() {
  MutexLock lock(&mu_);
  ClockReading t = now_();
  Sweep(t);
  // Half the maximum age: 30 minutes give 1800 s, so a station turns stale after 900 s.
  const auto stale_age = std::chrono::seconds(set_.max_age_min * 60) / 2;
  std::vector<std::pair<Steady, Station>> list;
  list.reserve(stations_.size());
  for (const auto& [key, e] : stations_) {
    Station st = e.station;
    st.stale = t.steady - e.heard >= stale_age;
    if (set_.has_pos && st.has_pos) {
      DistBearing db = DistanceBearing(set_.lat, set_.lon, st.lat, st.lon);
      st.distance_km = db.km;
      st.bearing_deg = db.bearing_deg;
      // Each word covers 22.5 degrees centred on its direction, hence the shift by half a sector.
      // A bearing of 350 becomes 361.25, wraps to 1.25 and gives index 0, "N"; 45 becomes 56.25
      // and gives index 2, "NE".
      int word = static_cast<int>(
          std::floor(std::fmod(db.bearing_deg + 11.25, 360) / 22.5));
      st.compass = kCompassWords[word % 16];
    }
    list.emplace_back(e.heard, std::move(st));
  }
  // Stations with a distance come first, nearest first; ties and those without one go by most
  // recently heard, then by id.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    const Station& x = a.second;
    const Station& y = b.second;
    if (x.distance_km.has_value() != y.distance_km.has_value()) {
      return x.distance_km.has_value();
    }
    if (x.distance_km && *x.distance_km != *y.distance_km) {
      return *x.distance_km < *y.distance_km;
    }
    if (a.first != b.first) return a.first > b.first;
    return x.id < y.id;
  });
  std::vector<Station> out;
  out.reserve(list.size());
  for (auto& [heard, st] : list) out.push_back(std::move(st));
  return out;
}

json::Value Hub::GeoJSON() {
  json::Value features = json::Value::array();
  for (const Station& st : Stations()) {
    if (!st.has_pos) continue;
    json::Value f = json::Value::object();
    f["type"] = "Feature";
    // GeoJSON puts longitude before latitude.
    f["geometry"] = {{"type", "Point"},
                     {"coordinates", json::Value::array({st.lon, st.lat})}};
    f["properties"] = {{"id", st.id},
                       {"kind", StationKindName(st.kind)},
                       {"symbol", st.symbol},
                       {"stale", st.stale},
                       {"via_sat", st.via_sat}};
    features.push_back(std::move(f));
  }
  json::Value v = json::Value::object();
  v["type"] = "FeatureCollection";
  v["features"] = std::move(features);
  return v;
}

void Hub::ClearStations() {
  MutexLock lock(&mu_);
  stations_.clear();
}

}  // namespace brm::aprs
