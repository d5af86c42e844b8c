// The transmit gate: the user's own statement of a callsign and an amateur
// radio licence, without which this station only listens.
//
// The gate holds the callsign (upper case, without SSID), the SSID, the
// ticked licence box and the time of that confirmation, plus the sending
// permission the hub was built with. A Permit is computed afresh at every use
// from those fields: it is given only when sending is permitted, the callsign
// passes ValidCallsign, the box is ticked and the SSID is 0 to 15, so values
// restored unchecked from aprs.json simply keep the gate closed.
//
// Thread safety: a Gate is safe for concurrent use. Its lock guards only its
// own fields and is never held while another lock is taken; the hub takes it
// while holding the hub lock, never the other way round. ValidCallsign is
// pure.
#ifndef BRM_APRS_GATE_H_
#define BRM_APRS_GATE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "aprs/address.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"

namespace brm::aprs {

// The callsign trimmed and upper-cased (given back also when invalid), and
// whether it is a valid amateur callsign: 3 to 6 characters matching
// ^[A-Z0-9]{1,3}[0-9][A-Z0-9]{0,3}[A-Z]$ and none of the placeholder calls
// N0CALL, NOCALL, MYCALL and APRS. An SSID is not part of a callsign.
std::pair<std::string, bool> ValidCallsign(std::string_view callsign);

// What an open gate gives: the address to send as.
struct Permit {
  std::string callsign;
  int ssid = 0;

  Address address() const { return Address{callsign, ssid, false}; }
  // The callsign, then "-" and the SSID unless it is 0 ("K1ABC-7").
  std::string String() const { return address().String(); }
};

// The gate as the user sees it ("tx" in the hub's status).
struct GateState {
  bool policy = false;  // sending is permitted in this program
  std::string callsign;
  int64_t ssid = 0;
  bool confirmed = false;  // the licence box is ticked
  Time date;               // of the confirmation; zero when never confirmed
  bool open = false;       // a permit would be given now
};

class Gate {
 public:
  explicit Gate(bool tx_permitted) : policy_(tx_permitted) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // The address to send as; ErrTXPolicy without the sending permission,
  // else ErrNoCallsign unless the stored values pass the rule.
  Result<Permit> permit() const EXCLUDES(mu_);

  // The user's change. An empty (or blank) callsign with the box unticked
  // clears the gate. Otherwise, checked in this order, each an InputError
  // that leaves the gate unchanged: "That is not a valid callsign.", "SSID is
  // 0 to 15.", "Tick the box to confirm your licence."; then the cleaned
  // callsign, the SSID, the tick and now are stored.
  Result<void> Set(std::string_view callsign, int64_t ssid, bool licensed,
                   Time now) EXCLUDES(mu_);

  // The values as read from aprs.json, stored without any check.
  void Restore(std::string callsign, int64_t ssid, bool licensed, Time date)
      EXCLUDES(mu_);

  // The fields and whether a permit would be given, read at one moment.
  GateState State() const EXCLUDES(mu_);

 private:
  Result<Permit> PermitLocked() const REQUIRES(mu_);

  // Constant after construction.
  const bool policy_;

  mutable Mutex mu_;
  std::string callsign_ GUARDED_BY(mu_);
  int64_t ssid_ GUARDED_BY(mu_) = 0;
  bool licensed_ GUARDED_BY(mu_) = false;
  Time date_ GUARDED_BY(mu_);
};

}  // namespace brm::aprs

#endif  // BRM_APRS_GATE_H_
