// The hub's construction, its settings and state file, the link's events
// and the connection operations, and the status record.
#include "aprs/hub.h"

#include <algorithm>
#include <utility>

#include "aprs/address.h"
#include "aprs/errors.h"
#include "aprs/parser.h"
#include "aprs/tcp_link.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace brm::aprs {

namespace {

constexpr char kSettingsFile[] = "aprs.json";

bool WithinTenMinutesToADay(int64_t minutes) {
  return minutes >= 10 && minutes <= 1440;
}

}  // namespace

// The decoder's callback captures this, so a Hub must stay at one address. Load runs in the body,
// once the members it fills have been constructed.
Hub::Hub(std::string dir, std::unique_ptr<Link> link, bool tx_permitted)
    : dir_(std::move(dir)),
      link_(std::move(link)),
      gate_(tx_permitted),
      now_(SystemClockReading),
      dec_([this](std::string_view reason) {
        // The decoder counts only from inside Feed, which Bytes runs under
        // the hub lock.
        mu_.AssertHeld();
        Count(reason);
      }) {
  Load();
}

Hub::~Hub() {
  // The link's task reports into this hub: end and join it while every
  // member is still alive.
  link_.reset();
}

std::unique_ptr<Hub> NewHub(std::string dir, std::unique_ptr<Link> link,
                            bool tx_permitted) {
  return std::make_unique<Hub>(std::move(dir), std::move(link), tx_permitted);
}

// Reads the settings file into the hub and the gate. A file that is absent, unreadable or
// malformed is no error: the defaults built here are used.
void Hub::Load() {
  Settings settings;
  StoredGate stored;
  if (Result<std::string> data = ReadFile(dir_ + "/" + kSettingsFile);
      data.ok()) {
    Result<json::Value> v = json::Parse(*data);
    // Decoding goes into separate objects, so a file that fails halfway leaves no mix of read and
    // default values.
    Settings read;
    StoredGate read_gate;
    if (v.ok() && DecodeSettings(*v, read, read_gate).ok()) {
      settings = std::move(read);
      stored = std::move(read_gate);
    }
  }
  // A hand-edited file can hold anything, so single bad values are replaced without losing the
  // rest: an age limit of 5 becomes 60, a beacon interval of 3 becomes 0.
  if (!WithinTenMinutesToADay(settings.max_age_min)) settings.max_age_min = 60;
  if (settings.beacon_min < 10 && settings.beacon_min != 0) {
    settings.beacon_min = 0;
  }
  if (settings.has_pos && !ValidPos(settings.lat, settings.lon)) {
    settings.has_pos = false;
  }
  gate_.Restore(std::move(stored.callsign), stored.ssid, stored.licensed,
                stored.licensed_at);
  MutexLock lock(&mu_);
  set_ = std::move(settings);
}

// Writes the current settings and gate to the file. It takes mu_ itself, so callers must have
// released it.
void Hub::Save() {
  // Held from the copy to the end of the write, so that two concurrent saves cannot let an older
  // copy overwrite a newer one. mu_ is held only for the copy, so received data need not wait for
  // the disk.
  MutexLock save_lock(&save_mu_);
  Settings copy;
  {
    MutexLock lock(&mu_);
    copy = set_;
  }
  std::string text = json::DumpIndent(EncodeSettings(copy, gate_.State()));
  // The settings in memory are already changed; a failed write leaves the
  // old file, and the next save tries again.
  static_cast<void>(WriteFileAtomic(dir_ + "/" + kSettingsFile, text));
}

// The caller holds mu_, as Status does. Satellite mode overrides the user's path without erasing
// it. A path set to an empty list stays empty; only an unset one gives the default.
std::vector<std::string> Hub::PathInUse() const {
  if (set_.sat_mode) return {"ARISS"};
  if (set_.path) return *set_.path;
  return {"WIDE1-1", "WIDE2-1"};
}

void Hub::SetClock(ClockFn now) {
  MutexLock lock(&mu_);
  now_ = std::move(now);
}

OwnPosition Hub::Position() const {
  MutexLock lock(&mu_);
  return {set_.lat, set_.lon, set_.has_pos};
}

void Hub::Bytes(std::string_view data) {
  MutexLock lock(&mu_);
  dec_.Feed(data, [this](std::string_view body) {
    mu_.AssertHeld();
    ReceiveFrame(body);
  });
}

void Hub::Connected() {
  MutexLock lock(&mu_);
  connected_ = true;
  connecting_ = false;
  last_err_.clear();
  // Starts the decoder afresh, so that part of a frame from the previous connection is not joined
  // to the first bytes of this one.
  dec_.Reset();
}

void Hub::Disconnected(std::string_view reason) {
  MutexLock lock(&mu_);
  connected_ = false;
  connecting_ = false;
  last_err_ = std::string(reason);
}

void Hub::Found(const Device& device) {
  MutexLock lock(&mu_);
  Device d = device;
  if (d.seen.IsZero()) d.seen = now_().wall;
  // Keyed by id, so a device reported again replaces its earlier entry and is listed once.
  found_[d.id] = std::move(d);
}

void Hub::Feed(std::string_view line) {
  MutexLock lock(&mu_);
  Apply(ParseTNC2(line));
}

Result<void> Hub::Scan(bool on) {
  {
    MutexLock lock(&mu_);
    scanning_ = on;
    // Each new scan starts with an empty list; stopping a scan keeps what it found.
    if (on) found_.clear();
  }
  // The link is called without mu_, because its events, such as Found and Connected, take that
  // lock; holding it could deadlock if the link reports before it returns.
  return link_->Scan(on);
}

Result<void> Hub::Connect(std::string_view device_id) {
  std::string id;
  {
    MutexLock lock(&mu_);
    // An empty id means the device chosen last.
    id = device_id.empty() ? set_.device : std::string(device_id);
    if (id.empty()) return NewInputError("No TNC chosen.");
    // The link replaces (and closes) whatever connection it had; the
    // replaced one reports nothing more, so it is no longer up from here.
    connected_ = false;
    // Set before the link is called, so that a Connected event arriving during the call is not
    // overwritten afterwards.
    connecting_ = true;
    scanning_ = false;
    last_err_.clear();
    set_.device = id;
  }
  Result<void> r = link_->Connect(id);
  if (!r.ok()) {
    MutexLock lock(&mu_);
    connecting_ = false;
    last_err_ = r.error().text();
    return r.error();
  }
  // Only a choice the link accepted is saved here; after a failure the new id is still in memory.
  Save();
  return Ok();
}

Result<void> Hub::Reconnect() {
  std::string device;
  {
    MutexLock lock(&mu_);
    // Having no remembered device, or a connection already up or under way, counts as success, so
    // this can be called repeatedly.
    if (set_.device.empty() || connected_ || connecting_) return Ok();
    device = set_.device;
  }
  return Connect(device);
}

Result<void> Hub::Disconnect() {
  {
    MutexLock lock(&mu_);
    // Forgetting the device, also in the file, keeps Reconnect from bringing the link back up.
    set_.device.clear();
    connecting_ = false;
  }
  Save();
  return link_->Disconnect();
}

aprs::Status Hub::Status() const {
  MutexLock lock(&mu_);
  aprs::Status s;
  // connected_ is tested first, so it wins should both flags be set.
  s.state = connected_    ? LinkState::kConnected
            : connecting_ ? LinkState::kConnecting
                          : LinkState::kDisconnected;
  s.error = last_err_;
  s.device = set_.device;
  s.scanning = scanning_;
  for (const auto& [id, d] : found_) s.found.push_back(d);
  // Strongest signal first: -50 comes before -80. Equal strengths keep their order from found_.
  std::stable_sort(
      s.found.begin(), s.found.end(),
      [](const Device& a, const Device& b) { return a.rssi > b.rssi; });
  s.counters = counters_;
  s.ignored = ignored_;
  if (set_.has_pos) s.position = LatLon{set_.lat, set_.lon};
  s.max_age_min = set_.max_age_min;
  s.path = PathInUse();
  s.sat_mode = set_.sat_mode;
  s.beacon_min = set_.beacon_min;
  s.tcp_host = set_.tcp_host;
  s.tx = gate_.State();
  return s;
}

// Validates the whole change before it takes the lock, so a refused change alters nothing. Fields
// left unset keep their current values.
Result<void> Hub::ChangeSettings(const SettingsChange& change) {
  // Once this passes, testing lat alone is enough: lon is present whenever lat is.
  if (change.lat.has_value() != change.lon.has_value()) {
    return NewInputError("Give both latitude and longitude.");
  }
  if (change.lat && !ValidPos(*change.lat, *change.lon)) {
    return NewInputError("That position is out of range.");
  }
  if (change.max_age_min && !WithinTenMinutesToADay(*change.max_age_min)) {
    return NewInputError("The age limit is 10 to 1440 minutes.");
  }
  // 0 is allowed although it lies outside the range: 0 and 10 pass, 5 is refused.
  if (change.beacon_min && *change.beacon_min != 0 &&
      !WithinTenMinutesToADay(*change.beacon_min)) {
    return NewInputError("A timed beacon is every 10 minutes or more.");
  }
  std::optional<std::vector<std::string>> path;
  if (change.path) {
    if (change.path->size() > 2) {
      return NewInputError("A path has at most 2 entries.");
    }
    // Makes the path present even when the given list is empty, so that an empty path is stored as
    // such and not taken for no change.
    path.emplace();
    for (const std::string& entry : *change.path) {
      std::string clean = utf8::ToUpper(TrimSpace(entry));
      std::optional<Address> a = ParseAddress(clean);
      if (!a || a->h) return NewInputError("Bad path entry: " + clean);
      path->push_back(std::move(clean));
    }
  }
  if (change.tcp_host && !change.tcp_host->empty()) {
    BRM_RETURN_IF_ERROR(CheckHost(*change.tcp_host));
  }
  {
    MutexLock lock(&mu_);
    // Clearing comes first, so a change that both clears and gives a position ends with the new
    // one.
    if (change.clear_position) {
      set_.has_pos = false;
      set_.lat = 0;
      set_.lon = 0;
    }
    if (change.lat) {
      set_.has_pos = true;
      set_.lat = *change.lat;
      set_.lon = *change.lon;
    }
    if (change.max_age_min) set_.max_age_min = *change.max_age_min;
    if (path) set_.path = std::move(path);
    if (change.sat_mode) set_.sat_mode = *change.sat_mode;
    if (change.beacon_min) set_.beacon_min = *change.beacon_min;
    if (change.tcp_host)
      set_.tcp_host = std::string(TrimSpace(*change.tcp_host));
  }
  Save();
  return Ok();
}

Result<void> Hub::SetGate(std::string_view callsign, int64_t ssid,
                          bool licensed) {
  Time now;
  {
    MutexLock lock(&mu_);
    now = now_().wall;
  }
  // A refusal returns here, before Save, so the file is not rewritten.
  BRM_RETURN_IF_ERROR(gate_.Set(callsign, ssid, licensed, now));
  Save();
  return Ok();
}

}  // namespace brm::aprs
