// The two links of this program: APRSLink over the APRS hub and
// RockBLOCKLink over the RockBLOCK hub.
//
// Each link holds its hub (shared with the web pages) and a memory of what
// it has reported: the last state of each outgoing message and the ids of
// the received messages. Poll reads the hub's message list and reports only
// what is new since the last poll; the hubs themselves send nothing to the
// store. Memories are kept for the messages the hub still lists: a hub
// never lists a message again once it has dropped it, so forgetting it
// there loses nothing.
//
// Lock order: a link's own lock (mu_) before the hub's lock, which the hub
// takes inside Messages and Status while mu_ is held for a whole Poll. Send
// and Cost take no lock of the link.
//
// Thread safety: every method may be called from any thread.
#ifndef BRM_MSG_LINKS_H_
#define BRM_MSG_LINKS_H_

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "aprs/hub.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "msg/records.h"
#include "msg/transport.h"
#include "rockblock/hub.h"

namespace brm::msg {

// What a link has reported so far. One poll notes every message the hub
// lists (Out, In) and then Finish keeps the notes of this poll only.
// Not thread-safe: the link guards it.
class Seen {
 public:
  // Adds the event (id, state) when state differs from the one last
  // reported for id (none counts as empty).
  void Out(const std::string& id, const State& state,
           std::vector<Event>& events);
  // Adds e when its id has not been reported before.
  void In(Event e, std::vector<Event>& events);
  // Forgets the messages that this poll did not note.
  void Finish();

 private:
  std::unordered_map<std::string, State> states_;
  std::unordered_set<std::string> received_;
  std::unordered_map<std::string, State> next_states_;
  std::unordered_set<std::string> next_received_;
};

// "aprs": 67 bytes in one part, no charge.
class APRSLink final : public Transport {
 public:
  // REQUIRES: hub is not null.
  explicit APRSLink(std::shared_ptr<aprs::Hub> hub);

  const std::shared_ptr<aprs::Hub>& hub() const { return hub_; }

  // "No charge".
  Result<std::string> Cost(std::string_view text) const override;
  int MaxBytes() const override;
  int MaxParts() const override { return 1; }
  std::string Name() const override { return std::string(kAPRS); }
  // Outgoing states as the hub's StateText gives them, except the endings
  // that are failures: "stopped" reads "failed: callsign cleared before an
  // ack", "cancelled" and "not acknowledged" get "failed: " in front.
  // Received: the messages addressed to this station only (not other
  // stations' traffic, not bulletins), from the sender's address.
  std::vector<Event> Poll() override EXCLUDES(mu_);
  // The hub's Send to addr; its message id, or its error unchanged.
  Result<std::string> Send(const std::string& addr,
                           std::string_view text) override;

 private:
  const std::shared_ptr<aprs::Hub> hub_;
  Mutex mu_;
  Seen seen_ GUARDED_BY(mu_);
};

// "rockblock": up to 4 parts of 258 bytes, priced in credits.
class RockBLOCKLink final : public Transport {
 public:
  // REQUIRES: hub is not null.
  explicit RockBLOCKLink(std::shared_ptr<rockblock::Hub> hub);

  const std::shared_ptr<rockblock::Hub>& hub() const { return hub_; }

  // The credits of the parts that the modem will send: the text is cut as
  // the hub cuts it (at character boundaries), so a text of many-byte
  // characters may take more parts, and cost more, than its length alone
  // says. A text that does not fit in 4 parts is the InputError "Too long".
  Result<std::string> Cost(std::string_view text) const override;
  int MaxBytes() const override;
  int MaxParts() const override;
  std::string Name() const override { return std::string(kRockBLOCK); }
  // Outgoing states as the hub reports them; every received message once,
  // from its sender's serial, or "unknown RockBLOCK" when it has none.
  std::vector<Event> Poll() override EXCLUDES(mu_);
  // The hub's Send to the serial addr; its message id, or its error
  // unchanged.
  Result<std::string> Send(const std::string& addr,
                           std::string_view text) override;

  // The hub's contacts (name and serial, in the hub's order) as message
  // contacts with only the RockBLOCK address.
  std::vector<Contact> Contacts() const;

 private:
  const std::shared_ptr<rockblock::Hub> hub_;
  Mutex mu_;
  Seen seen_ GUARDED_BY(mu_);
};

}  // namespace brm::msg

#endif  // BRM_MSG_LINKS_H_
