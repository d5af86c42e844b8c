// The RockBLOCK hub: the system's one Iridium modem as the user sees it.
//
// The hub knows which serial port the modem is on, whether it is connected,
// the device's own serial, a short list of RockBLOCK contacts (rockblock.json
// in its folder), the recent messages in and out with their states and costs
// (memory only, the newest 200), and the modem's counters. It opens the modem
// through the platform's Opener and runs the driver (modem.h) over it: each
// send and each mailbox check runs on a task of its own, and one ring
// listener task per connected modem waits for the modem's ring alert, one
// second at a time, and gives up multi-part messages whose parts never came.
//
// Wiring: `serve` makes one hub with NewHub(<data>/rockblock, OpenSerial,
// Ports) (serial.h); no port is opened until the user connects. It hands the
// hub to the web pages and to the message store's RockBLOCK link (which calls
// Send, Messages and Status), and calls Disconnect when it shuts down.
// Destroying the hub disconnects it and joins its tasks.
//
// Lock order, always in this order:
//   1. op_, the operation lock (fair): connecting, each send task, each
//      mailbox-check task, so that these run one at a time;
//   2. the modem's own lock, inside the driver's operations (fair: held for a
//      whole send, a whole mailbox check or one ring wait);
//   3. mu_, the state lock, taken by every operation and by the modem's
//      callbacks (which run under the modem's lock).
// save_mu_ keeps saves of rockblock.json one at a time; it is taken after
// op_ and before mu_, never together with the modem's lock. mu_ is never
// held while calling the modem, the opener or the lister; only dropping a
// modem closes its stream under it.
//
// Thread safety: every method may be called from any thread.
#ifndef BRM_ROCKBLOCK_HUB_H_
#define BRM_ROCKBLOCK_HUB_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/time.h"
#include "rockblock/fair_mutex.h"
#include "rockblock/modem.h"
#include "rockblock/records.h"
#include "rockblock/serial.h"

namespace brm::rockblock {

class Hub {
 public:
  // The hub on folder dir with rockblock.json loaded (a missing, unreadable
  // or corrupt file gives empty settings; contacts without a name or a
  // 7-digit serial are dropped). open and ports may be empty. Touches no
  // serial port.
  Hub(std::string dir, Opener open, PortLister ports);
  // Disconnects and waits for the hub's tasks.
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  HubStatus Status() const EXCLUDES(mu_);

  // The lister's names and error unchanged; with no lister, no names.
  Result<std::vector<std::string>> Ports() const;

  // Connects the modem on device, which must be one of the lister's names
  // exactly (else the InputError "Pick a serial port from the list."): drops
  // any connected modem, opens the device and starts the driver, then saves
  // the device and starts the ring listener. The lister's error comes back
  // unchanged; a failure to open or start comes back and is kept as the
  // hub's error text. Waits for the modem's start commands (about 3 s when
  // the modem is silent).
  Result<void> Connect(const std::string& device) EXCLUDES(op_, mu_);

  // Stops the ring listener, closes the port, forgets the modem and clears
  // the error text. Never fails; also fine when nothing is connected.
  void Disconnect() EXCLUDES(mu_);

  // Stores this device's own serial (trimmed; empty or 7 digits, else the
  // InputError "A RockBLOCK serial has 7 digits"). A connected modem keeps
  // the serial it was opened with until the next Connect.
  Result<void> SetOwnSerial(std::string_view serial) EXCLUDES(mu_);
  // Adds a contact, or renames the one with this serial. Both are trimmed;
  // InputErrors "A RockBLOCK serial has 7 digits" and "Give the contact a
  // name." (1 to 40 bytes).
  Result<void> SaveContact(std::string_view name, std::string_view serial)
      EXCLUDES(mu_);
  // Removes every contact whose serial is exactly serial; true iff one was.
  bool DeleteContact(std::string_view serial) EXCLUDES(mu_);

  // The price of text to `to`: a contact's serial, a contact's name in any
  // letter case, or a bare 7-digit serial (else the InputError "A RockBLOCK
  // serial has 7 digits"); Split's InputErrors unchanged. Needs no modem.
  Result<rockblock::Quote> Quote(std::string_view to,
                                 std::string_view text) const EXCLUDES(mu_);

  // Quotes, then adds the message in state "queued" and starts its send task;
  // returns a copy at once. ErrNotConnected when no modem is open. The
  // message's state then follows the send: "sent 1/2", "sent", or "failed: "
  // and the reason.
  Result<Msg> Send(std::string_view to, std::string_view text) EXCLUDES(mu_);

  // Starts one mailbox check on a task of its own; ErrNotConnected when no
  // modem is open. Received messages join Messages().
  Result<void> Check() EXCLUDES(mu_);

  // A copy of the message list, oldest first.
  std::vector<Msg> Messages() const EXCLUDES(mu_);

  // For tests: the ring wait, the pause between session attempts (empty: the
  // driver's own pause, which ends when the port closes) and, when given,
  // the clock, for modems connected afterwards.
  void SetTestTiming(std::chrono::nanoseconds listen,
                     std::function<void(std::chrono::nanoseconds)> sleep,
                     std::function<Time()> now = nullptr) EXCLUDES(mu_);

 private:
  struct Addressee {
    std::string serial;
    std::string name;
  };
  using StopSignal = std::shared_ptr<std::atomic<bool>>;

  Result<Addressee> Resolve(std::string_view to) const EXCLUDES(mu_);
  // The modem's callbacks; they run under the modem's lock.
  void Received(const Message& m) EXCLUDES(mu_);
  void Changed(const std::string& id, const State& s) EXCLUDES(mu_);
  // The tasks.
  void Ring(const std::shared_ptr<Modem>& m, const StopSignal& stop,
            std::chrono::nanoseconds listen) EXCLUDES(op_, mu_);
  void DoSend(const std::shared_ptr<Modem>& m, const std::shared_ptr<Msg>& msg,
              const std::string& serial, const std::string& text)
      EXCLUDES(op_, mu_);
  void DoCheck(const std::shared_ptr<Modem>& m) EXCLUDES(op_, mu_);

  void DropLocked(const std::string& error_text) REQUIRES(mu_);
  void Fail(const Error& err) EXCLUDES(mu_);
  void Lost(const std::shared_ptr<Modem>& m, const Error& err) EXCLUDES(mu_);
  void KeepStats(const std::shared_ptr<Modem>& m) EXCLUDES(mu_);
  void AddLocked(std::shared_ptr<Msg> msg) REQUIRES(mu_);
  Settings Load() const;
  void Save() EXCLUDES(save_mu_, mu_);
  std::string File() const { return dir_ + "/rockblock.json"; }

  // Constant after construction.
  const std::string dir_;
  const Opener open_;
  const PortLister ports_;

  FairMutex op_ ACQUIRED_BEFORE(save_mu_, mu_);
  Mutex save_mu_ ACQUIRED_BEFORE(mu_);

  // Protected by mu_. The Msg records that msgs_, by_modem_ and current_
  // point to are guarded by mu_ as well.
  mutable Mutex mu_;
  std::chrono::nanoseconds listen_ GUARDED_BY(mu_);
  std::function<void(std::chrono::nanoseconds)> sleep_ GUARDED_BY(mu_);
  std::function<Time()> now_ GUARDED_BY(mu_);
  Settings set_ GUARDED_BY(mu_);
  std::shared_ptr<Modem> modem_ GUARDED_BY(mu_);  // set iff connected
  std::shared_ptr<Stream> port_ GUARDED_BY(mu_);
  StopSignal stop_ GUARDED_BY(mu_);
  std::string last_err_ GUARDED_BY(mu_);
  std::string busy_ GUARDED_BY(mu_);
  rockblock::Stats stats_ GUARDED_BY(mu_);
  std::vector<std::shared_ptr<Msg>> msgs_ GUARDED_BY(mu_);  // oldest first
  std::map<std::string, std::shared_ptr<Msg>> by_modem_ GUARDED_BY(mu_);
  std::shared_ptr<Msg> current_ GUARDED_BY(mu_);  // its send task runs
  int64_t next_id_ GUARDED_BY(mu_) = 1;

  TaskGroup tasks_;  // last: joined before the fields above go
};

// The hub on folder dir (see Hub::Hub).
std::unique_ptr<Hub> NewHub(std::string dir, Opener open, PortLister ports);

}  // namespace brm::rockblock

#endif  // BRM_ROCKBLOCK_HUB_H_
