/*
 * Plays a MeshCore radio and its link for tests. Write records a command, works out the replies
 * and queues them; the worker thread in Run later hands each one to the attached hub or client, so
 * nothing is reported from inside a call to the link. mu_ guards the simulated radio and the
 * queue, and deliver_mu_ guards the target and is held during a delivery. Tests script deviations
 * with Fail, Answer and the like, then read back what was recorded.
 */
#include "mesh/testing/fake_radio.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/coding.h"
#include "base/strings.h"
#include "mesh/frames.h"

namespace brm::mesh::testing {

namespace {

std::string Bytes(std::string_view hex) { return HexDecode(hex).value(); }

std::string Code(uint8_t code) { return std::string(1, char(code)); }

// A text in a fixed-width field, zero-padded (and cut to fit).
std::string Field(std::string_view text, size_t width) {
  std::string f(text.substr(0, width));
  f.resize(width, '\0');
  return f;
}

}  // namespace

// The byte repeated 32 times, as hex: keys made from different numbers already differ in their
// first byte, so their prefixes differ too.
std::string TestKey(uint8_t n) { return HexEncode(std::string(32, char(n))); }

std::string ContactFrame(const RadioContact& c, uint8_t code) {
  std::string f = Code(code) + Bytes(c.key);
  f += char(c.type);
  f += '\0';  // flags
  // A negative path length means unknown and goes out as 0xFF.
  f += char(c.path_len < 0 ? 0xFF : c.path_len);
  f += std::string(64, '\0');  // the path itself
  f += Field(c.name, kNameFieldSize);
  AppendU32(&f, c.last_seen);
  f += std::string(12, '\0');  // position and last change
  return f;
}

std::string SelfInfoFrame(std::string_view key, std::string_view name) {
  std::string f = Code(kReplySelfInfo) + std::string(3, '\0');
  f += Bytes(key);
  f += std::string(22, '\0');  // position and radio settings
  f += name;
  return f;
}

std::string ChannelInfoReply(uint8_t index, std::string_view name) {
  // The name is padded to its full width so that the secret starts at the same offset whatever the
  // name's length.
  return Code(kReplyChannelInfo) + char(index) + Field(name, kNameFieldSize) +
         std::string(16, '\x5a');  // the channel's secret
}

std::string DirectMessageFrame(std::string_view key, uint32_t stamp,
                               std::string_view text, uint8_t kind,
                               std::optional<int8_t> snr) {
  std::string f;
  // A signal value selects the longer layout, with the raw signal byte and two zero bytes ahead of
  // the key prefix; without one those three bytes are absent altogether.
  if (snr) {
    f = Code(kReplyDirectSNR) + char(*snr) + std::string(2, '\0');
  } else {
    f = Code(kReplyDirect);
  }
  f += Bytes(key).substr(0, kKeyPrefixSize);
  f += '\x02';  // path length
  f += char(kind);
  AppendU32(&f, stamp);
  // Kind 2 carries four more bytes between the stamp and the text, which a reader must not take
  // for text.
  if (kind == 2) f += Bytes(key).substr(0, 4);
  f += text;
  return f;
}

std::string ChannelMessageFrame(uint8_t channel, uint32_t stamp,
                                std::string_view text,
                                std::optional<int8_t> snr) {
  std::string f;
  if (snr) {
    f = Code(kReplyChannelSNR) + char(*snr) + std::string(2, '\0');
  } else {
    f = Code(kReplyChannel);
  }
  f += char(channel);
  f += '\x01';  // path length
  f += '\0';    // text kind
  AppendU32(&f, stamp);
  f += text;
  return f;
}

std::string ErrorReply(uint8_t code) { return Code(kReplyError) + char(code); }

std::string ConfirmedPush(uint32_t ack) {
  std::string f = Code(kPushConfirmed);
  AppendU32(&f, ack);
  AppendU32(&f, 1200);  // round trip in ms
  return f;
}

std::string MessagesWaitingPush() { return Code(kPushMessagesWaiting); }
std::string ContactsChangedPush() { return Code(kPushAdvert); }

FakeRadio::FakeRadio() {
  Result<void> started = worker_.Go([this] { Run(); });
  // Without the worker no reply would ever be delivered and tests would only time out, so give up
  // at once.
  if (!started.ok()) std::abort();
}

// The lock is released before the wait because the worker needs mu_ to see stop_. A delivery under
// way is finished; items still queued are dropped.
FakeRadio::~FakeRadio() {
  {
    MutexLock lock(&mu_);
    stop_ = true;
    cv_.SignalAll();
  }
  worker_.Wait();
}

void FakeRadio::Attach(Hub* hub) {
  MutexLock lock(&deliver_mu_);
  target_ = Target{hub, nullptr};
}

void FakeRadio::AttachClient(Radio* radio) {
  MutexLock lock(&deliver_mu_);
  target_ = Target{nullptr, radio};
}

// Taking deliver_mu_ waits for a delivery in progress, so after this returns the old target is no
// longer called. Items still queued are consumed without effect.
void FakeRadio::Detach() {
  MutexLock lock(&deliver_mu_);
  target_ = Target{};
}

// Delivers items one at a time, in queue order. Looking only at the front is enough because
// EnqueueLocked gives out due times that do not go backwards. Each wake-up checks stop_ and the
// queue afresh, so a spurious one does no harm.
void FakeRadio::Run() {
  for (;;) {
    Item item;
    {
      MutexLock lock(&mu_);
      for (;;) {
        if (stop_) return;
        if (!queue_.empty() &&
            queue_.front().due <= std::chrono::steady_clock::now()) {
          break;
        }
        if (queue_.empty()) {
          cv_.Wait(&mu_);
        } else {
          cv_.WaitUntil(&mu_, queue_.front().due);
        }
      }
      item = std::move(queue_.front());
      queue_.pop_front();
      // Runs under mu_ before the target is told, so a hub that writes as soon as it hears
      // Connected finds the link already open.
      if (item.before) item.before();
      // Set in the same locked section as the pop; otherwise Flush could see an empty queue while
      // this item was still undelivered.
      busy_ = true;
    }
    {
      // mu_ is free by now, so the target may call Write or another link method from inside the
      // delivery.
      MutexLock lock(&deliver_mu_);
      item.deliver(target_);
    }
    MutexLock lock(&mu_);
    busy_ = false;
    cv_.SignalAll();
  }
}

void FakeRadio::EnqueueLocked(std::function<void(const Target&)> deliver,
                              std::function<void()> before) {
  // Spaces items by the gap after the later of now and the previous due time. With a gap of 10 ms,
  // two items queued together fall due after 10 and 20 ms; after an idle spell the count starts
  // again from now.
  auto due = std::max(std::chrono::steady_clock::now(), last_due_) + gap_;
  last_due_ = due;
  queue_.push_back(Item{due, std::move(deliver), std::move(before)});
  cv_.SignalAll();
}

void FakeRadio::EnqueueFrameLocked(std::string frame) {
  EnqueueLocked([frame = std::move(frame)](const Target& t) {
    if (t.hub != nullptr) t.hub->Frame(frame);
    if (t.radio != nullptr) t.radio->Frame(frame);
  });
}

// The failure set for an operation stays in force for each call until Fail clears it.
std::optional<Error> FakeRadio::FailureLocked(Op op) const {
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

Result<void> FakeRadio::Connect(std::string_view device_id) {
  MutexLock lock(&mu_);
  // Recorded ahead of the failure check, so Connects also lists attempts that failed.
  connects_.emplace_back(device_id);
  if (auto err = FailureLocked(Op::kConnect)) return *err;
  // The attempt begins successfully and the refusal arrives later as Disconnected. The exchange
  // uses the reason up, so the next Connect goes through.
  if (refuse_) {
    std::string reason = *std::exchange(refuse_, std::nullopt);
    EnqueueLocked([reason](const Target& t) {
      if (t.hub != nullptr) t.hub->Disconnected(reason);
    });
    return Ok();
  }
  // The link opens when the worker takes this item, not now, so a Write before that still fails.
  // The lambda opts out of the thread safety analysis, which cannot see that Run holds mu_ when
  // calling it.
  EnqueueLocked(
      [](const Target& t) {
        if (t.hub != nullptr) t.hub->Connected();
      },
      [this]() NO_THREAD_SAFETY_ANALYSIS { connected_ = true; });
  return Ok();
}

Result<void> FakeRadio::Disconnect() {
  MutexLock lock(&mu_);
  ++disconnects_;
  if (auto err = FailureLocked(Op::kDisconnect)) return *err;
  EnqueueDisconnectLocked("");
  return Ok();
}

// Ends the connection from the radio's side: the hub hears the reason, and Disconnects does not
// count it.
void FakeRadio::Drop(std::string reason) {
  MutexLock lock(&mu_);
  EnqueueDisconnectLocked(std::move(reason));
}

// Until the worker reaches this item the link still counts as connected and Write still accepts
// frames.
void FakeRadio::EnqueueDisconnectLocked(std::string reason) {
  EnqueueLocked(
      [reason = std::move(reason)](const Target& t) {
        if (t.hub != nullptr) t.hub->Disconnected(reason);
      },
      [this]() NO_THREAD_SAFETY_ANALYSIS { connected_ = false; });
}

Result<void> FakeRadio::Scan(bool on) {
  MutexLock lock(&mu_);
  scans_.push_back(on);
  if (auto err = FailureLocked(Op::kScan)) return *err;
  // Stopping is only recorded; radios already queued by an earlier scan are still reported.
  if (!on) return Ok();
  for (const Device& d : offered_) {
    EnqueueLocked([d](const Target& t) {
      if (t.hub != nullptr) t.hub->Found(d);
    });
  }
  return Ok();
}

Result<void> FakeRadio::Write(std::string_view frame) {
  MutexLock lock(&mu_);
  if (auto err = FailureLocked(Op::kWrite)) return *err;
  if (!connected_) return Error("mesh link: not connected");
  // Only accepted frames are recorded, unlike Connects and Scans, which include failed calls.
  writes_.emplace_back(frame);
  for (std::string& reply : AnswerLocked(frame)) {
    EnqueueFrameLocked(std::move(reply));
  }
  return Ok();
}

std::vector<std::string> FakeRadio::AnswerLocked(std::string_view frame) {
  if (frame.empty()) return {};
  auto rule = rules_.find(static_cast<uint8_t>(frame[0]));
  if (rule == rules_.end()) return DefaultAnswerLocked(frame);
  // Copied first, because erasing the used-up rule destroys its script. With times 2 the count
  // goes to 1, then to 0 and the rule is erased, so the third command gets the default answer;
  // times of 0 or less lasts until Clear or a new rule.
  Script script = rule->second.script;
  if (rule->second.times > 0 && --rule->second.times == 0) rules_.erase(rule);
  // A rule without a script is how Silence works: the command is recorded but gets no reply.
  if (!script) return {};
  return script(frame);
}

// Reads the first byte unchecked; AnswerLocked has already turned away empty frames.
std::vector<std::string> FakeRadio::DefaultAnswerLocked(
    std::string_view frame) {
  switch (static_cast<uint8_t>(frame[0])) {
    case kCmdDeviceQuery:
      // Device info: firmware version, contact and channel capacity.
      return {Code(0x0D) + "\x08\x32\x08" + std::string(70, '\0')};
    case kCmdAppStart:
      return {SelfInfoFrame(self_key_, self_name_)};
    case kCmdSetClock:
      if (frame.size() >= 5) clock_ = LoadU32(frame.data() + 1);
      return {Code(kReplyOK)};
    // The count comes first, then one frame for each contact, then the end marker; the queue keeps
    // that order.
    case kCmdListContacts: {
      std::string start = Code(kReplyContactsStart);
      AppendU32(&start, static_cast<uint32_t>(contacts_.size()));
      std::vector<std::string> out = {start};
      for (const RadioContact& c : contacts_) out.push_back(ContactFrame(c));
      std::string end = Code(kReplyContactsEnd);
      AppendU32(&end, 0);
      out.push_back(end);
      return out;
    }
    case kCmdChannelInfo: {
      if (frame.size() < 2) return {ErrorReply(6)};
      auto index = static_cast<uint8_t>(frame[1]);
      if (index >= kChannelSlots) return {ErrorReply(2)};
      auto it = channels_.find(index);
      // A slot within range but never set is answered with an empty name, not an error.
      return {ChannelInfoReply(index, it != channels_.end() ? it->second : "")};
    }
    // Each request takes one message off the queue, so a client has to ask again until it gets the
    // no-more reply.
    case kCmdNextMessage: {
      if (waiting_.empty()) return {Code(kReplyNoMore)};
      std::string next = std::move(waiting_.front());
      waiting_.pop_front();
      return {next};
    }
    case kCmdSendDirect: {
      // The text starts at byte 13: one command byte, two bytes not looked at here, a four-byte
      // stamp from byte 3 and a six-byte key prefix from byte 7. A frame of exactly 13 bytes is an
      // empty text.
      if (frame.size() < 13) return {ErrorReply(6)};
      std::string prefix = HexEncode(frame.substr(7, kKeyPrefixSize));
      bool known = std::any_of(
          contacts_.begin(), contacts_.end(),
          [&](const RadioContact& c) { return c.key.starts_with(prefix); });
      if (!known) return {ErrorReply(2)};
      SentText sent;
      sent.key_prefix = prefix;
      sent.stamp = LoadU32(frame.data() + 3);
      sent.text = std::string(frame.substr(13));
      sent.ack = next_ack_++;
      sent_.push_back(sent);
      std::string reply = Code(kReplySent) + '\0';
      AppendU32(&reply, sent.ack);
      AppendU32(&reply, 5000);  // the time the radio waits for the receipt
      // The reply goes first, so the client is sent the code before the push that confirms it.
      if (auto_confirm_) return {reply, ConfirmedPush(sent.ack)};
      return {reply};
    }
    case kCmdSendChannel: {
      // Here the channel is byte 2 and the text starts at byte 7, right after the stamp. No
      // acknowledgement code is given out.
      if (frame.size() < 7) return {ErrorReply(6)};
      auto index = static_cast<uint8_t>(frame[2]);
      if (channels_.count(index) == 0) return {ErrorReply(2)};
      SentText sent;
      sent.channel = true;
      sent.channel_index = index;
      sent.stamp = LoadU32(frame.data() + 3);
      sent.text = std::string(frame.substr(7));
      sent_.push_back(sent);
      return {Code(kReplyOK)};
    }
    default:
      return {ErrorReply(1)};
  }
}

void FakeRadio::Fail(Op op, std::optional<Error> err) {
  MutexLock lock(&mu_);
  if (err) {
    failures_.insert_or_assign(op, *err);
  } else {
    failures_.erase(op);
  }
}

void FakeRadio::RefuseNextConnect(std::string reason) {
  MutexLock lock(&mu_);
  refuse_ = std::move(reason);
}

void FakeRadio::Offer(Device d) {
  MutexLock lock(&mu_);
  offered_.push_back(std::move(d));
}

void FakeRadio::SetSelf(std::string key, std::string name) {
  MutexLock lock(&mu_);
  self_key_ = std::move(key);
  self_name_ = std::move(name);
}

// A contact with the same key is replaced in place, so the list holds no duplicates and keeps its
// order.
void FakeRadio::AddContact(RadioContact c) {
  MutexLock lock(&mu_);
  for (RadioContact& have : contacts_) {
    if (have.key == c.key) {
      have = std::move(c);
      return;
    }
  }
  contacts_.push_back(std::move(c));
}

void FakeRadio::RemoveContact(std::string_view key) {
  MutexLock lock(&mu_);
  std::erase_if(contacts_, [&](const RadioContact& c) { return c.key == key; });
}

void FakeRadio::SetChannel(uint8_t index, std::string name) {
  MutexLock lock(&mu_);
  channels_[index] = std::move(name);
}

// Only stores the message; the client is not told until a test also pushes MessagesWaitingPush.
void FakeRadio::QueueMessage(std::string frame) {
  MutexLock lock(&mu_);
  waiting_.push_back(std::move(frame));
}

void FakeRadio::Push(std::string frame) {
  MutexLock lock(&mu_);
  EnqueueFrameLocked(std::move(frame));
}

void FakeRadio::Silence(uint8_t command, int times) {
  Answer(command, nullptr, times);
}

void FakeRadio::AnswerError(uint8_t command, uint8_t code, int times) {
  Answer(
      command,
      [code](std::string_view) { return std::vector{ErrorReply(code)}; },
      times);
}

// Replaces an earlier rule for the command together with whatever count it had left.
void FakeRadio::Answer(uint8_t command, Script script, int times) {
  MutexLock lock(&mu_);
  rules_.insert_or_assign(command, Rule{times, std::move(script)});
}

void FakeRadio::Clear(uint8_t command) {
  MutexLock lock(&mu_);
  rules_.erase(command);
}

// Affects items queued from now on; those already queued keep their due times.
void FakeRadio::SetReplyGap(std::chrono::nanoseconds gap) {
  MutexLock lock(&mu_);
  gap_ = gap;
}

void FakeRadio::AutoConfirm(bool on) {
  MutexLock lock(&mu_);
  auto_confirm_ = on;
}

std::vector<std::string> FakeRadio::Writes() const {
  MutexLock lock(&mu_);
  return writes_;
}

std::vector<uint8_t> FakeRadio::Commands() const {
  MutexLock lock(&mu_);
  std::vector<uint8_t> out;
  for (const std::string& w : writes_) {
    if (!w.empty()) out.push_back(static_cast<uint8_t>(w[0]));
  }
  return out;
}

std::vector<SentText> FakeRadio::Sent() const {
  MutexLock lock(&mu_);
  return sent_;
}

std::vector<std::string> FakeRadio::Connects() const {
  MutexLock lock(&mu_);
  return connects_;
}

int FakeRadio::Disconnects() const {
  MutexLock lock(&mu_);
  return disconnects_;
}

std::vector<bool> FakeRadio::Scans() const {
  MutexLock lock(&mu_);
  return scans_;
}

uint32_t FakeRadio::ClockSet() const {
  MutexLock lock(&mu_);
  return clock_;
}

// Waits until the queue is empty and no delivery is running. Replies queued by a delivery are
// waited for too, since they join the queue before busy_ is cleared.
bool FakeRadio::Flush(std::chrono::nanoseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(&mu_);
  while (!queue_.empty() || busy_) {
    // Waking without a signal is not enough to give up: the clock must have passed the deadline as
    // well, and the state is checked one last time.
    if (!cv_.WaitUntil(&mu_, deadline) &&
        std::chrono::steady_clock::now() >= deadline) {
      return queue_.empty() && !busy_;
    }
  }
  return true;
}

const std::string kBaseKey = TestKey(0xB0);
const std::string kAliceKey = TestKey(0xA1);
const std::string kBobKey = TestKey(0xB2);
const std::string kRidgeKey = TestKey(0xC3);

// The contacts differ on purpose-relevant points: path lengths of 1, unknown and 0, one with no
// last-heard time, and one of type 2.
void StockRadio(FakeRadio& radio) {
  radio.SetSelf(kBaseKey, "Base Camp");
  radio.AddContact({kAliceKey, "Alice", 1, 1, 1700000000});
  radio.AddContact({kBobKey, "Bob", 1, -1, 0});
  radio.AddContact({kRidgeKey, "Ridge", 2, 0, 1700000100});
  radio.SetChannel(0, "Public");
  radio.SetChannel(1, "Team");
}

// Polls on the calling thread. The condition is tested before the clock, so even a zero timeout
// tests it once.
bool Eventually(const std::function<bool()>& cond,
                std::chrono::nanoseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

FakeRadioHub::FakeRadioHub(std::string dir, HubOptions opts)
    : radio(std::make_shared<FakeRadio>()),
      hub(NewHub(std::move(dir), radio, std::move(opts))) {
  // The hub needs the radio as its link when it is built, so the radio can learn of the hub only
  // afterwards.
  radio->Attach(hub.get());
}

// Cuts the worker off from the hub before the members are destroyed.
FakeRadioHub::~FakeRadioHub() { radio->Detach(); }

// Connect only begins the attempt, so this polls the state until start-up has succeeded. False
// means that the attempt could not begin or the wait ran out.
bool FakeRadioHub::ConnectAndWait(std::string_view id) {
  if (!hub->Connect(id).ok()) return false;
  return Eventually([this] {
    mesh::State s = hub->State();
    return s.connected && !s.connecting;
  });
}

}  // namespace brm::mesh::testing
