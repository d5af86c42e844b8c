// The plain records of the APRS hub: its settings (aprs.json), the heard
// stations, the messages, the status it reports, and their JSON forms with
// the member names the pages and the state file use.
//
// Every record is a plain value owned by whoever holds it; the hub hands out
// copies. The JSON functions are pure and safe on any thread.
#ifndef BRM_APRS_RECORDS_H_
#define BRM_APRS_RECORDS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aprs/gate.h"
#include "aprs/link.h"
#include "aprs/packet.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace brm::aprs {

// One reading of the hub's clock. Ages, time-outs, retries and the
// transmit spacing compare the steady readings, so a wall clock set back or
// forward never stalls the loop or expires everything at once; only the
// times that are stored and shown (heard, queued, confirmed) are wall-clock.
struct ClockReading {
  Time wall;
  std::chrono::steady_clock::time_point steady;
};
using ClockFn = std::function<ClockReading()>;
// The system's wall and steady clocks, read together.
ClockReading SystemClockReading();

struct LatLon {
  double lat = 0;
  double lon = 0;
};

// The user's APRS settings, stored as aprs.json with the gate's four members
// (callsign, ssid, licensed, licensed_at), which live in the Gate.
struct Settings {
  std::string device;    // the saved TNC id ("host:port" for the TCP link)
  std::string tcp_host;  // the TNC address typed in the settings, trimmed
  bool has_pos = false;
  double lat = 0;
  double lon = 0;
  int64_t max_age_min = 60;  // station age limit, 10 to 1440
  // nullopt: the default path WIDE1-1,WIDE2-1; empty: no digipeaters.
  std::optional<std::vector<std::string>> path;
  bool sat_mode = false;
  int64_t beacon_min = 0;  // timed beacon interval; 0 is off
};

// The gate's values as aprs.json holds them.
struct StoredGate {
  std::string callsign;
  int64_t ssid = 0;
  bool licensed = false;
  Time licensed_at;
};

// The content of aprs.json: decoded with member names matched without
// regard to case and unknown members ignored. A member of the wrong type
// fails the whole decode (the caller then keeps the defaults). No range
// checks: those are the hub's.
Result<void> DecodeSettings(const json::Value& v, Settings& settings,
                            StoredGate& gate);
json::Value EncodeSettings(const Settings& settings, const GateState& gate);

// A partial settings update: an absent member leaves its setting unchanged.
struct SettingsChange {
  std::optional<double> lat;
  std::optional<double> lon;
  bool clear_position = false;
  std::optional<int64_t> max_age_min;
  std::optional<std::vector<std::string>> path;
  std::optional<bool> sat_mode;
  std::optional<int64_t> beacon_min;
  std::optional<std::string> tcp_host;
};

enum class StationKind { kStation, kObject, kItem };
std::string_view StationKindName(StationKind kind);  // "station", ...

// One entry of the station table: a heard station, or an object or item.
struct Station {
  std::string id;  // the sender's address, or the object's or item's name
  StationKind kind = StationKind::kStation;
  std::string from;  // for an object or item: who last reported it
  bool has_pos = false;
  double lat = 0;
  double lon = 0;
  bool approx = false;
  std::string symbol;  // table, then code
  std::optional<int> course;
  std::optional<double> speed_kmh;
  std::optional<double> alt_m;
  std::string comment;
  std::string status;
  std::optional<Weather> wx;
  std::string mic_e;
  std::vector<std::string> path;  // of the last frame, "*" on used entries
  bool via_sat = false;
  Time heard;
  int64_t count = 0;
  // Filled only in the copies that Hub::Stations returns.
  bool stale = false;
  std::optional<double> distance_km;
  std::optional<double> bearing_deg;
  std::string compass;  // "N", "NNE", ... "NNW"
};

enum class LinkState { kDisconnected, kConnecting, kConnected };
std::string_view LinkStateName(LinkState state);  // "disconnected", ...

// The hub's whole state as the pages show it.
struct Status {
  LinkState state = LinkState::kDisconnected;
  std::string error;
  std::string device;
  bool scanning = false;
  std::vector<Device> found;  // strongest first
  std::map<std::string, int64_t> counters;
  std::map<std::string, int64_t> ignored;
  std::optional<LatLon> position;
  int64_t max_age_min = 60;
  std::vector<std::string> path;  // the path in use
  bool sat_mode = false;
  int64_t beacon_min = 0;
  std::string tcp_host;
  GateState tx;
};

// Outgoing message states. kQueued and kSent are pending; the rest are
// final. Incoming messages have kNone.
enum class MessageState {
  kNone,
  kQueued,           // "queued"
  kSent,             // "sent"
  kDelivered,        // "delivered"
  kRejected,         // "rejected"
  kNotAcknowledged,  // "not acknowledged"
  kCancelled,        // "cancelled"
  kStopped,          // "stopped"
};
std::string_view MessageStateName(MessageState state);  // "" for kNone

// One APRS text message, incoming or outgoing.
struct Message {
  std::string id;    // 16 lower-case hexadecimal characters
  std::string from;  // the own address for outgoing messages
  std::string to;    // upper case
  std::string text;
  std::string msg_id;  // the on-air message number; may be empty when in
  bool out = false;
  bool for_me = false;    // incoming, addressed exactly to the own address
  bool bulletin = false;  // incoming bulletin
  Time time;              // queued or received
  MessageState state = MessageState::kNone;
  int sends = 0;
  int max_sends = 0;  // 5, or 1 in satellite mode

  bool pending() const {
    return state == MessageState::kQueued || state == MessageState::kSent;
  }
  // The state for display: "sent 2/5" while sent, else its name.
  std::string StateText() const;
};

json::Value ToJson(const Device& d);
json::Value ToJson(const GateState& g);
json::Value ToJson(const Station& s);
json::Value ToJson(const Status& s);
json::Value ToJson(const Message& m);  // "state" is StateText()

}  // namespace brm::aprs

#endif  // BRM_APRS_RECORDS_H_
