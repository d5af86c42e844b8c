// The APRS hub: this program's own APRS station behind a TNC.
//
// The hub owns its TNC Link and is the link's LinkEvents: it turns the KISS
// byte stream into frames and packets, keeps the table of heard stations,
// objects and items (at most 2000, swept by age), the recent messages (at
// most 200) with acknowledgements and timed retries, the beacons, and the
// user's settings in <dir>/aprs.json. Nothing goes on the air without the
// transmit gate's permit, and at most one frame every 5 s.
//
// Wiring it up (what `serve` does):
//
//   auto link = aprs::NewTCPLink();
//   aprs::TCPLink* tcp = link.get();
//   std::unique_ptr<aprs::Hub> hub =
//       aprs::NewHub(data_dir + "/aprs", std::move(link),
//       /*tx_permitted=*/true);
//   tcp->SetEvents(hub.get());
//   tasks.Go([&] { hub->Run(ctx); });   // brm::TaskGroup, joined before
//                                       // the hub is destroyed
//
// The hub destroys its link first when it is destroyed, so the link's
// connection task is joined while the hub it reports to is still whole.
// REQUIRES at destruction: Run has returned.
//
// Lock order: save_mu_, then mu_ (the hub lock), then the gate's lock. The
// link's own report lock (TCPLink) is taken before the hub lock, since the
// link calls the LinkEvents methods under it. Every call into the link is
// made with mu_ released, so the link may call back into the hub from
// inside it.
//
// Thread safety: every public method may be called from any thread.
#ifndef BRM_APRS_HUB_H_
#define BRM_APRS_HUB_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "aprs/gate.h"
#include "aprs/kiss.h"
#include "aprs/link.h"
#include "aprs/packet.h"
#include "aprs/records.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace brm::aprs {

inline constexpr size_t kMaxStations = 2000;
inline constexpr size_t kMaxMessages = 200;
// Acknowledgements waiting for a slot. Each distinct one is queued once;
// beyond this the oldest is dropped (its sender retries and is acknowledged
// then), so a flood of messages from the air cannot grow memory.
inline constexpr size_t kMaxQueuedAcks = 16;
inline constexpr std::chrono::seconds kTXSpacing{5};
inline constexpr std::chrono::seconds kSweepEvery{30};
inline constexpr std::chrono::seconds kAckWait{60};
// The pause after the first, second, third and fourth transmission.
inline constexpr std::chrono::seconds kRetryDelays[] = {
    std::chrono::seconds(30), std::chrono::seconds(60),
    std::chrono::seconds(120), std::chrono::seconds(240)};
inline constexpr int kMaxSends = 5;

// The own position as stored: meaningful only while set.
struct OwnPosition {
  double lat = 0;
  double lon = 0;
  bool set = false;
};

class Hub final : public LinkEvents {
 public:
  // REQUIRES: link is not null. Loads <dir>/aprs.json (a missing or bad file
  // leaves the defaults); creates nothing and touches no link.
  Hub(std::string dir, std::unique_ptr<Link> link, bool tx_permitted);
  ~Hub() override;
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Replaces the clock: every time stamp and time comparison uses it.
  void SetClock(ClockFn now) EXCLUDES(mu_);
  const std::string& Dir() const { return dir_; }
  OwnPosition Position() const EXCLUDES(mu_);

  // LinkEvents.
  void Bytes(std::string_view data) override EXCLUDES(mu_);
  void Connected() override EXCLUDES(mu_);
  void Disconnected(std::string_view reason) override EXCLUDES(mu_);
  void Found(const Device& device) override EXCLUDES(mu_);

  // One received packet as a monitor line ("SRC>DST,PATH:info"), applied as
  // a parsed frame would be (no frame is counted).
  void Feed(std::string_view line) EXCLUDES(mu_);

  // The link's device search; on empties the found list first.
  Result<void> Scan(bool on) EXCLUDES(mu_);
  // Connects to device_id, or to the saved device when it is empty
  // (InputError "No TNC chosen." when there is none). The link's refusal is
  // returned unchanged and kept as the status's error; on success the
  // device is saved and the state is "connecting" until the link reports.
  Result<void> Connect(std::string_view device_id) EXCLUDES(mu_, save_mu_);
  // Connect with the saved device when there is one and the hub is neither
  // connected nor connecting; otherwise nothing.
  Result<void> Reconnect() EXCLUDES(mu_, save_mu_);
  // Forgets the saved device, saves, and stops the link.
  Result<void> Disconnect() EXCLUDES(mu_, save_mu_);

  // A snapshot taken under the hub lock.
  aprs::Status Status() const EXCLUDES(mu_);
  // The station table after a sweep, nearest first when the own position
  // is set (then the rest newest first).
  std::vector<Station> Stations() EXCLUDES(mu_);
  // The stations with a position as a GeoJSON FeatureCollection.
  json::Value GeoJSON() EXCLUDES(mu_);
  void ClearStations() EXCLUDES(mu_);

  // Validates every given member (InputErrors; nothing changes on a
  // refusal), applies them and saves.
  Result<void> ChangeSettings(const SettingsChange& change)
      EXCLUDES(mu_, save_mu_);
  // The gate form: the gate's errors unchanged, or the change stamped with
  // the hub clock and saved.
  Result<void> SetGate(std::string_view callsign, int64_t ssid, bool licensed)
      EXCLUDES(mu_, save_mu_);

  // Queues a message; it goes out from Step. Errors, in this order: the
  // gate's (ErrTXPolicy, ErrNoCallsign), the addressee's and the text's
  // InputErrors, ErrNoTNC.
  Result<Message> Send(std::string_view to, std::string_view text)
      EXCLUDES(mu_);
  // Copies of all messages, oldest first.
  std::vector<Message> Messages() const EXCLUDES(mu_);
  // True iff an outgoing message has the id; a pending one is cancelled.
  bool Cancel(std::string_view id) EXCLUDES(mu_);
  // Marks one position beacon due. Errors: the gate's, ErrNoPosition,
  // ErrNoTNC.
  Result<void> Beacon() EXCLUDES(mu_);

  // Calls Step once a second until ctx ends; the first Step comes 1 s after
  // the start.
  void Run(const Context& ctx) EXCLUDES(mu_);
  // One pass of the loop: sweep, time-outs, timed beacon, then at most one
  // frame (an acknowledgement before a message before a beacon), written
  // with the hub lock released. REQUIRES: never two passes at once (Run is
  // its one caller), so frames reach the link whole and in order.
  void Step() EXCLUDES(mu_);

 private:
  struct StationEntry {
    Station station;
    std::chrono::steady_clock::time_point heard;
  };
  struct MessageEntry {
    Message msg;
    // The next transmission, or the time-out after the last one.
    std::chrono::steady_clock::time_point next;
  };
  using Steady = std::chrono::steady_clock::time_point;

  void Load() EXCLUDES(mu_);
  // Writes aprs.json from the settings and the gate; failures are ignored.
  void Save() EXCLUDES(mu_, save_mu_);
  std::vector<std::string> PathInUse() const REQUIRES(mu_);

  // Receive path (stations.cpp).
  void ReceiveFrame(std::string_view body) REQUIRES(mu_);
  void Apply(const ParseResult& result) REQUIRES(mu_);
  StationEntry& Upsert(const std::string& key, const std::string& id,
                       StationKind kind, const ClockReading& t) REQUIRES(mu_);
  void SetPath(Station& st, const Packet& p) REQUIRES(mu_);
  void Sweep(const ClockReading& t) REQUIRES(mu_);

  // Messaging (messaging.cpp).
  void IncomingMessage(const Packet& p, const ClockReading& t) REQUIRES(mu_);
  void AddMessage(MessageEntry entry) REQUIRES(mu_);
  void QueueAck(std::string info) REQUIRES(mu_);
  void Count(std::string_view name) REQUIRES(mu_) {
    ++counters_[std::string(name)];
  }

  // Constant after construction (the destructor resets link_ first).
  const std::string dir_;
  std::unique_ptr<Link> link_;
  Gate gate_;

  // Held across a whole save, so two saves never run at once and the file
  // always ends with the newer state.
  Mutex save_mu_ ACQUIRED_BEFORE(mu_);

  mutable Mutex mu_;
  ClockFn now_ GUARDED_BY(mu_);
  KissDecoder dec_ GUARDED_BY(mu_);
  bool connected_ GUARDED_BY(mu_) = false;
  bool connecting_ GUARDED_BY(mu_) = false;
  bool scanning_ GUARDED_BY(mu_) = false;
  std::string last_err_ GUARDED_BY(mu_);
  std::map<std::string, Device> found_ GUARDED_BY(mu_);
  Settings set_ GUARDED_BY(mu_);
  std::map<std::string, int64_t> counters_ GUARDED_BY(mu_);
  std::map<std::string, int64_t> ignored_ GUARDED_BY(mu_);
  std::unordered_map<std::string, StationEntry> stations_ GUARDED_BY(mu_);
  std::optional<Steady> last_sweep_ GUARDED_BY(mu_);
  std::deque<MessageEntry> messages_ GUARDED_BY(mu_);
  std::deque<std::string> acks_ GUARDED_BY(mu_);
  int next_id_ GUARDED_BY(mu_) = 1;
  std::optional<Steady> last_tx_ GUARDED_BY(mu_);
  std::optional<Steady> last_beacon_ GUARDED_BY(mu_);
  bool beacon_due_ GUARDED_BY(mu_) = false;
};

// The hub on dir over link; tx_permitted is the sending permission (serve
// passes true).
std::unique_ptr<Hub> NewHub(std::string dir, std::unique_ptr<Link> link,
                            bool tx_permitted);

}  // namespace brm::aprs

#endif  // BRM_APRS_HUB_H_
