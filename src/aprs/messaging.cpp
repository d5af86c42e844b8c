// Everything that goes on the air: messages with their numbers, retries and
// acknowledgements, incoming messages, beacons, and the hub loop that sends
// at most one frame every 5 s.
#include <algorithm>
#include <optional>
#include <string>

#include "aprs/errors.h"
#include "aprs/hub.h"
#include "aprs/outgoing.h"
#include "base/format.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace brm::aprs {

namespace {

constexpr int kMaxMessageNumber = 99999;

// Pads the addressee with spaces to kMaxAddressee: W1AW and 7 give ":W1AW     :ack7". A longer
// name is not cut.
std::string AckInfo(std::string_view to, std::string_view msg_id) {
  std::string padded(to);
  if (padded.size() < kMaxAddressee) padded.resize(kMaxAddressee, ' ');
  return ":" + padded + ":ack" + std::string(msg_id);
}

}  // namespace

void Hub::AddMessage(MessageEntry entry) {
  // The oldest entry goes whatever its state. An outgoing message still waiting is then sent no
  // more, since Step finds its work in this list only.
  if (messages_.size() >= kMaxMessages) messages_.pop_front();
  messages_.push_back(std::move(entry));
}

void Hub::QueueAck(std::string info) {
  // The same acknowledgement waiting twice would only say the same thing
  // twice on a shared channel.
  if (std::find(acks_.begin(), acks_.end(), info) != acks_.end()) return;
  // A full queue gives up the acknowledgement that has waited longest.
  if (acks_.size() >= kMaxQueuedAcks) acks_.pop_front();
  acks_.push_back(std::move(info));
}

void Hub::IncomingMessage(const Packet& p, const ClockReading& t) {
  const MessagePart& m = *p.msg;
  std::string to = utf8::ToUpper(m.addressee);
  // Stays empty while the gate gives no permit; then nothing counts as addressed to us, and
  // neither acks are matched nor queued.
  std::string me;
  if (Result<Permit> permit = gate_.permit(); permit.ok()) {
    me = permit->String();
  }
  // The SSID is part of the comparison: K1ABC is not K1ABC-7.
  const bool for_me = !me.empty() && to == me;
  if (m.ack || m.rej) {
    if (!for_me) return;
    // An answer settles one message at most: number and addressee must match and the message must
    // still be pending, which includes one not yet sent.
    for (MessageEntry& e : messages_) {
      Message& out = e.msg;
      if (out.out && out.pending() && out.msg_id == m.id &&
          EqualFoldAscii(out.to, p.from)) {
        out.state = m.ack ? MessageState::kDelivered : MessageState::kRejected;
        return;
      }
    }
    return;
  }
  bool duplicate = false;
  for (const MessageEntry& e : messages_) {
    const Message& in = e.msg;
    if (in.out || in.from != p.from) continue;
    // With a number, sender and number decide and the text is ignored. Without one, both copies
    // must lack it and agree in addressee and text.
    bool same_id = !m.id.empty() && in.msg_id == m.id;
    bool same_text =
        m.id.empty() && in.msg_id.empty() && in.to == to && in.text == m.text;
    if (same_id || same_text) {
      duplicate = true;
      break;
    }
  }
  if (!duplicate) {
    MessageEntry e;
    e.msg.id = RandomHex(8);
    e.msg.from = p.from;
    e.msg.to = to;
    e.msg.text = m.text;
    e.msg.msg_id = m.id;
    e.msg.for_me = for_me;
    e.msg.bulletin = m.bulletin;
    e.msg.time = t.wall;
    AddMessage(std::move(e));
  }
  // Every copy heard is acknowledged, since the sender repeats until one of
  // our acks reaches it; a satellite pass is too short and too crowded for
  // repeats, so there only the first copy is.
  if (for_me && !m.id.empty() && !(set_.sat_mode && duplicate)) {
    QueueAck(AckInfo(p.from, m.id));
  }
}

// Only queues; Step does the sending. The checks run in a fixed order, so with several faults the
// caller sees the first: permit, addressee, text, then connection.
Result<Message> Hub::Send(std::string_view to, std::string_view text) {
  BRM_ASSIGN_OR_RETURN(Permit permit, gate_.permit());
  BRM_ASSIGN_OR_RETURN(std::string addressee, CheckAddressee(to));
  BRM_RETURN_IF_ERROR(CheckText(text));
  MutexLock lock(&mu_);
  if (!connected_) return ErrNoTNC;
  ClockReading t = now_();
  MessageEntry e;
  e.msg.id = RandomHex(8);
  e.msg.from = permit.String();
  e.msg.to = std::move(addressee);
  e.msg.text = std::string(text);
  e.msg.msg_id = std::to_string(next_id_);
  e.msg.out = true;
  e.msg.time = t.wall;
  e.msg.state = MessageState::kQueued;
  e.msg.max_sends = set_.sat_mode ? 1 : kMaxSends;
  // Due at once, so the next free slot can take it.
  e.next = t.steady;
  // Runs 1 to 99999 and then starts again at 1; 0 is not used.
  next_id_ = next_id_ >= kMaxMessageNumber ? 1 : next_id_ + 1;
  // Copied before the move below empties e.
  Message copy = e.msg;
  AddMessage(std::move(e));
  return copy;
}

std::vector<Message> Hub::Messages() const {
  MutexLock lock(&mu_);
  std::vector<Message> out;
  out.reserve(messages_.size());
  for (const MessageEntry& e : messages_) out.push_back(e.msg);
  return out;
}

// True means that an outgoing message has this id, not that it was stopped: a delivered one
// returns true and stays delivered.
bool Hub::Cancel(std::string_view id) {
  MutexLock lock(&mu_);
  for (MessageEntry& e : messages_) {
    if (!e.msg.out || e.msg.id != id) continue;
    if (e.msg.pending()) e.msg.state = MessageState::kCancelled;
    return true;
  }
  return false;
}

Result<void> Hub::Beacon() {
  BRM_RETURN_IF_ERROR(gate_.permit());
  MutexLock lock(&mu_);
  if (!set_.has_pos) return ErrNoPosition;
  if (!connected_) return ErrNoTNC;
  // Only a flag, so several requests before the next free slot become one beacon.
  beacon_due_ = true;
  return Ok();
}

void Hub::Run(const Context& ctx) {
  using std::chrono::steady_clock;
  steady_clock::time_point tick = steady_clock::now() + std::chrono::seconds(1);
  while (!ctx.WaitFor(tick - steady_clock::now())) {
    Step();
    // A tick missed while a step ran long is dropped, not caught up.
    tick += std::chrono::seconds(1);
    // If the tick due at 10 s ends its step at 13.4 s, the next is set to 14.4 s instead of 11 s.
    // A short step keeps the even one-second grid.
    steady_clock::time_point now = steady_clock::now();
    if (tick < now) tick = now + std::chrono::seconds(1);
  }
}

// One pass: settles what is overdue, picks at most one frame under the lock, books it as sent, and
// writes it after releasing the lock. Acknowledgements go first, then the first due message in the
// list, then a beacon.
void Hub::Step() {
  std::string frame;
  {
    MutexLock lock(&mu_);
    const ClockReading t = now_();
    if (!last_sweep_ || t.steady - *last_sweep_ >= kSweepEvery) Sweep(t);

    // After the last send, next holds the end of the wait for an ack. This runs before the
    // connection check, so messages time out while disconnected too.
    for (MessageEntry& e : messages_) {
      if (e.msg.state == MessageState::kSent &&
          e.msg.sends >= e.msg.max_sends && e.next <= t.steady) {
        e.msg.state = MessageState::kNotAcknowledged;
      }
    }

    // An interval below 10 minutes means no timed beacons. Without an earlier beacon the first is
    // due immediately.
    if (set_.beacon_min >= 10 && !set_.sat_mode && set_.has_pos && connected_ &&
        (!last_beacon_ ||
         t.steady - *last_beacon_ >= std::chrono::minutes(set_.beacon_min))) {
      beacon_due_ = true;
    }

    if (!connected_ || (last_tx_ && t.steady - *last_tx_ < kTXSpacing)) return;

    std::string info;
    // Points into messages_, so it may be used only until the lock is released.
    MessageEntry* chosen = nullptr;
    bool beacon = false;
    if (!acks_.empty()) {
      info = std::move(acks_.front());
      acks_.pop_front();
    } else {
      for (MessageEntry& e : messages_) {
        if (e.msg.out && e.msg.pending() && e.msg.sends < e.msg.max_sends &&
            e.next <= t.steady) {
          chosen = &e;
          break;
        }
      }
      if (chosen != nullptr) {
        info =
            MessageInfo(chosen->msg.to, chosen->msg.text, chosen->msg.msg_id);
      } else if (beacon_due_) {
        info = PositionInfo("/-", "", set_.lat, set_.lon);
        beacon = true;
      } else {
        return;
      }
    }

    // Asked again for each frame, because the gate may have closed since the message was queued.
    Result<Permit> permit = gate_.permit();
    if (!permit.ok()) {
      // The user withdrew the callsign: nothing waiting may go out.
      acks_.clear();
      beacon_due_ = false;
      for (MessageEntry& e : messages_) {
        if (e.msg.out && e.msg.pending()) e.msg.state = MessageState::kStopped;
      }
      return;
    }

    Result<std::string> built =
        BuildFrame(permit->address(), PathInUse(), info);
    if (!built.ok()) {
      Count("tx_bad");
      // Left pending, it would be picked again on each pass and hold up whatever waits behind it.
      // last_tx_ is not touched, so the failure uses no slot.
      if (chosen != nullptr) chosen->msg.state = MessageState::kCancelled;
      return;
    }
    frame = std::move(*built);

    // Booked before the write, so a failed write also uses up the slot and one of the sends.
    last_tx_ = t.steady;
    if (chosen != nullptr) {
      Message& m = chosen->msg;
      ++m.sends;
      m.state = MessageState::kSent;
      // sends is already raised: the first send takes index 0, the fourth index 3. The last
      // permitted send, which is the first one in satellite mode, waits kAckWait instead.
      chosen->next = t.steady + (m.sends < m.max_sends
                                     ? kRetryDelays[std::min(m.sends, 4) - 1]
                                     : kAckWait);
    } else if (beacon) {
      beacon_due_ = false;
      last_beacon_ = t.steady;
    }
  }
  // The link may call back into the hub during Write, so mu_ must be free here. The result changes
  // only a counter, not the message.
  Result<void> written = link_->Write(frame);
  MutexLock lock(&mu_);
  Count(written.ok() ? "tx_frames" : "tx_errors");
}

}  // namespace brm::aprs
