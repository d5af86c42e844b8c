/*
 * Turns the message lists of the two hubs into events by comparing each listing with the one
 * before. Poll passes listed messages through Seen::Out or Seen::In, which write to the next_
 * containers, and Seen::Finish then makes those the baseline; without that last call the same
 * events would be reported again. Send returns the hub's message id, the same id that later state
 * events carry, so a caller can match the two.
 */
#include "msg/links.h"

#include <utility>

#include "aprs/outgoing.h"
#include "aprs/records.h"
#include "msg/errors.h"
#include "rockblock/frame.h"
#include "rockblock/records.h"

namespace brm::msg {

void Seen::Out(const std::string& id, const State& state,
               std::vector<Event>& events) {
  auto it = states_.find(id);
  // The conditional yields a copy, not a reference into the map, and binding it to last keeps it
  // alive to the end of the method. For one id, a first "queued" gives an event, an unchanged
  // "queued" gives none, and "sent 1/5" gives the next.
  const State& last = it == states_.end() ? State() : it->second;
  if (state != last) events.push_back(Event{id, state, "", "", Time()});
  next_states_[id] = state;
}

void Seen::In(Event e, std::vector<Event>& events) {
  // Noted even when already reported, or Finish would drop the id and the next poll would report
  // the message again.
  next_received_.insert(e.id);
  if (received_.count(e.id)) return;
  events.push_back(std::move(e));
}

void Seen::Finish() {
  states_ = std::move(next_states_);
  received_ = std::move(next_received_);
  // A moved-from container has unspecified content, so both are emptied before the next poll
  // writes to them.
  next_states_.clear();
  next_received_.clear();
}

namespace {

// The APRS hub's final states that mean the message did not arrive, in the
// words the threads show.
State APRSState(const aprs::Message& m) {
  switch (m.state) {
    case aprs::MessageState::kStopped:
      return "failed: callsign cleared before an ack";
    case aprs::MessageState::kCancelled:
    case aprs::MessageState::kNotAcknowledged:
      return "failed: " + m.StateText();
    default:
      // A rejection also lands here, so it reads without "failed: " in front.
      return m.StateText();
  }
}

}  // namespace

APRSLink::APRSLink(std::shared_ptr<aprs::Hub> hub) : hub_(std::move(hub)) {}

Result<std::string> APRSLink::Cost(std::string_view) const {
  return std::string("No charge");
}

int APRSLink::MaxBytes() const {
  return static_cast<int>(aprs::kMaxMessageText);
}

std::vector<Event> APRSLink::Poll() {
  // Held from the listing through Finish, so that two concurrent polls cannot compare with the
  // same baseline and report an event twice.
  MutexLock lock(&mu_);
  std::vector<Event> events;
  for (const aprs::Message& m : hub_->Messages()) {
    if (m.out) {
      seen_.Out(m.id, APRSState(m), events);
    } else if (m.for_me) {
      seen_.In(Event{m.id, "", m.from, m.text, m.time}, events);
    }
  }
  seen_.Finish();
  return events;
}

Result<std::string> APRSLink::Send(const std::string& addr,
                                   std::string_view text) {
  BRM_ASSIGN_OR_RETURN(aprs::Message m, hub_->Send(addr, text));
  return std::move(m.id);
}

RockBLOCKLink::RockBLOCKLink(std::shared_ptr<rockblock::Hub> hub)
    : hub_(std::move(hub)) {}

Result<std::string> RockBLOCKLink::Cost(std::string_view text) const {
  Result<int> credits = rockblock::Credits(text);
  if (!credits.ok()) {
    // The store has already refused an empty text; what is left is the
    // hub's "Too long", which the store words alike.
    return NewInputError(credits.error().text(), credits.error());
  }
  return rockblock::CreditsText(*credits);
}

int RockBLOCKLink::MaxBytes() const {
  return static_cast<int>(rockblock::kMaxPartBytes);
}

int RockBLOCKLink::MaxParts() const { return rockblock::kMaxParts; }

std::vector<Event> RockBLOCKLink::Poll() {
  MutexLock lock(&mu_);
  std::vector<rockblock::Msg> list = hub_->Messages();
  std::vector<Event> events;
  for (rockblock::Msg& m : list) {
    if (m.out) {
      seen_.Out(m.id, m.state, events);
    } else {
      std::string from = m.peer.empty() ? "unknown RockBLOCK" : m.peer;
      seen_.In(Event{m.id, "", std::move(from), std::move(m.text), m.time},
               events);
    }
  }
  seen_.Finish();
  return events;
}

Result<std::string> RockBLOCKLink::Send(const std::string& addr,
                                        std::string_view text) {
  BRM_ASSIGN_OR_RETURN(rockblock::Msg m, hub_->Send(addr, text));
  return std::move(m.id);
}

std::vector<Contact> RockBLOCKLink::Contacts() const {
  rockblock::HubStatus status = hub_->Status();
  std::vector<Contact> out;
  // status is this call's own copy, so its strings can be moved out.
  for (rockblock::Contact& c : status.contacts) {
    Contact mc;
    mc.name = std::move(c.name);
    mc.rockblock = std::move(c.serial);
    out.push_back(std::move(mc));
  }
  return out;
}

}  // namespace brm::msg
