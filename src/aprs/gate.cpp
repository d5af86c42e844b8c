/*
 * Decides whether this station may send, and as which address. Set admits only values that pass
 * the rule, while Restore takes whatever it is given, so PermitLocked checks the stored fields
 * again at each use. Both permit and State go through it, so the state shown and the permit given
 * follow one rule.
 */
#include "aprs/gate.h"

#include <re2/re2.h>

#include "aprs/errors.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace brm::aprs {

namespace {

// Calls that example texts and unconfigured software use; they belong to no
// one, so nobody may send as them.
constexpr std::string_view kPlaceholderCalls[] = {"N0CALL", "NOCALL", "MYCALL",
                                                  "APRS"};

}  // namespace

std::pair<std::string, bool> ValidCallsign(std::string_view callsign) {
  static const RE2 kPattern("^[A-Z0-9]{1,3}[0-9][A-Z0-9]{0,3}[A-Z]$");
  std::string clean = utf8::ToUpper(TrimSpace(callsign));
  // The pattern alone would admit up to 8 characters (3+1+3+1), so the length is limited
  // separately.
  if (clean.size() < 3 || clean.size() > 6) return {clean, false};
  if (!RE2::FullMatch(clean, kPattern)) return {clean, false};
  for (std::string_view placeholder : kPlaceholderCalls) {
    // N0CALL fits the pattern (N, 0, CAL, L), so this list is what stops it.
    if (clean == placeholder) return {clean, false};
  }
  return {clean, true};
}

Result<Permit> Gate::PermitLocked() const {
  if (!policy_) return ErrTXPolicy;
  auto [call, valid] = ValidCallsign(callsign_);
  // A restored ssid_ can be any 64-bit value; testing the range before the cast keeps 4294967299
  // from turning into 3.
  if (!valid || !licensed_ || ssid_ < 0 || ssid_ > 15) return ErrNoCallsign;
  return Permit{std::move(call), static_cast<int>(ssid_)};
}

Result<Permit> Gate::permit() const {
  MutexLock lock(&mu_);
  return PermitLocked();
}

Result<void> Gate::Set(std::string_view callsign, int64_t ssid, bool licensed,
                       Time now) {
  MutexLock lock(&mu_);
  // With the box ticked, a blank callsign does not clear the gate but is refused below as invalid.
  if (TrimSpace(callsign).empty() && !licensed) {
    callsign_.clear();
    ssid_ = 0;
    licensed_ = false;
    date_ = Time();
    return Ok();
  }
  auto [call, valid] = ValidCallsign(callsign);
  if (!valid) return NewInputError("That is not a valid callsign.");
  if (ssid < 0 || ssid > 15) return NewInputError("SSID is 0 to 15.");
  if (!licensed) return NewInputError("Tick the box to confirm your licence.");
  callsign_ = std::move(call);
  ssid_ = ssid;
  licensed_ = true;
  date_ = now;
  return Ok();
}

void Gate::Restore(std::string callsign, int64_t ssid, bool licensed,
                   Time date) {
  MutexLock lock(&mu_);
  callsign_ = std::move(callsign);
  ssid_ = ssid;
  licensed_ = licensed;
  date_ = date;
}

GateState Gate::State() const {
  MutexLock lock(&mu_);
  GateState s;
  s.policy = policy_;
  s.callsign = callsign_;
  s.ssid = ssid_;
  s.confirmed = licensed_;
  s.date = date_;
  // mu_ is already held here, so this calls PermitLocked and not permit(), which would lock it
  // again.
  s.open = PermitLocked().ok();
  return s;
}

}  // namespace brm::aprs
