/*
 * Runs the command and reply exchange with one radio over a Link. Commands go out one at a time
 * under cmd_; Frame sorts what comes back, queueing replies for the waiting Request and acting on
 * pushes itself. Start does the handshake, fills the contact and channel tables and fetches
 * waiting messages; after that, pushes trigger reloads and syncs as tasks. write_mu_ orders writes
 * against Close, q_mu_ guards the reply queue and closed_, and mu_ guards the tables and the
 * reload and sync flags. Close is final, as nothing here sets closed_ back.
 */
#include "mesh/meshcore.h"

#include <algorithm>
#include <utility>

#include "base/coding.h"
#include "base/format.h"
#include "base/strings.h"
#include "mesh/frames.h"

namespace brm::mesh {

const Error ErrNoAnswer = Error::Sentinel("the radio did not answer");
const Error ErrClosed = Error::Sentinel("the radio connection is closed");

namespace {

// The frame must not be empty. Frame drops empty ones, so a queued reply has at least this byte.
uint8_t Code(std::string_view frame) { return static_cast<uint8_t>(frame[0]); }

Error UnexpectedReply(std::string_view reply) {
  return Errorf("unexpected reply 0x%02x", Code(reply));
}

}  // namespace

MeshCore::MeshCore(std::shared_ptr<Link> link, Events* ev, MeshCoreOptions opts)
    : link_(std::move(link)),
      ev_(ev),
      spawn_(std::move(opts.spawn)),
      timeout_(opts.timeout),
      now_(std::move(opts.now)) {}

std::shared_ptr<MeshCore> NewMeshCore(std::shared_ptr<Link> link, Events* ev,
                                      MeshCoreOptions opts) {
  // Must be owned by a shared_ptr, because Spawn calls shared_from_this.
  return std::shared_ptr<MeshCore>(
      new MeshCore(std::move(link), ev, std::move(opts)));
}

std::vector<Channel> MeshCore::Channels() const {
  MutexLock lock(&mu_);
  return channels_;
}

std::vector<Contact> MeshCore::Contacts() const {
  MutexLock lock(&mu_);
  std::vector<Contact> out;
  out.reserve(contacts_.size());
  for (const auto& [key, c] : contacts_) out.push_back(c);
  return out;
}

std::optional<SelfInfo> MeshCore::Self() const {
  MutexLock lock(&mu_);
  return self_;
}

void MeshCore::Close() {
  // Waits for a write in progress. Request checks closed_ under this same lock, so once Close
  // returns no further command reaches the link.
  MutexLock write(&write_mu_);
  MutexLock lock(&q_mu_);
  closed_ = true;
  replies_.clear();
  q_cv_.SignalAll();
}

size_t MeshCore::PendingReplies() const {
  MutexLock lock(&q_mu_);
  return replies_.size();
}

// Sends cmd and collects replies until done returns true for one; that last reply is included. The
// caller must hold cmd_, otherwise a second command would clear or take this one's replies.
Result<std::vector<std::string>> MeshCore::Request(
    std::string_view cmd, const std::function<bool(std::string_view)>& done) {
  {
    MutexLock write(&write_mu_);
    {
      MutexLock lock(&q_mu_);
      if (closed_) return ErrClosed;
      // Replies carry no tag: whatever waits now answered an earlier
      // command (or none) and would be taken for this one's answer.
      replies_.clear();
    }
    BRM_RETURN_IF_ERROR(link_->Write(cmd));
  }
  std::vector<std::string> got;
  // q_mu_ is free during the write, so a reply that arrives before this point is already queued
  // and is found without waiting.
  MutexLock lock(&q_mu_);
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    while (replies_.empty() && !closed_) {
      if (std::chrono::steady_clock::now() >= deadline) return ErrNoAnswer;
      q_cv_.WaitUntil(&q_mu_, deadline);
    }
    if (closed_) return ErrClosed;
    std::string reply = std::move(replies_.front());
    replies_.pop_front();
    if (Code(reply) == kReplyError) {
      // An error reply ends the exchange even halfway through a list, and the replies gathered so
      // far are discarded. An error frame without a second byte counts as code 0.
      return RadioError(reply.size() > 1 ? static_cast<uint8_t>(reply[1]) : 0);
    }
    bool finished = done(reply);
    got.push_back(std::move(reply));
    if (finished) return got;
    // The time limit applies to each reply, not to the whole exchange: with 6 s, a long contact
    // list may take minutes as long as no single gap reaches 6 s.
    deadline = std::chrono::steady_clock::now() + timeout_;
  }
}

Result<std::string> MeshCore::One(std::string_view cmd) {
  BRM_ASSIGN_OR_RETURN(std::vector<std::string> replies,
                       Request(cmd, [](std::string_view) { return true; }));
  return std::move(replies.front());
}

Result<std::string> MeshCore::Exchange(std::string_view cmd) {
  MutexLock lock(&cmd_);
  return One(cmd);
}

void MeshCore::Frame(std::string_view frame) {
  if (frame.empty()) return;
  {
    MutexLock lock(&q_mu_);
    if (closed_) return;
    if (Code(frame) < kFirstPush) {
      // When the queue is full the newest reply is dropped, so memory stays bounded even if nobody
      // is reading.
      if (replies_.size() < kReplyQueueSize) {
        replies_.emplace_back(frame);
        q_cv_.Signal();
      }
      return;
    }
  }
  // This runs on the link's reading task, which also delivers replies. Work that waits for a reply
  // must therefore be spawned, as waiting here would hold up the very frame it needs.
  switch (Code(frame)) {
    case kPushAdvert:
    case kPushPathUpdated:
    case kPushContactsChanged: {
      {
        MutexLock lock(&mu_);
        // A reload that has not yet begun loading serves this push too.
        if (reload_pending_) return;
        reload_pending_ = true;
      }
      if (!Spawn(&MeshCore::Reload)) {
        MutexLock lock(&mu_);
        // Without this reset, a failed spawn would make every later contact push return early.
        reload_pending_ = false;
      }
      return;
    }
    case kPushConfirmed:
      if (frame.size() >= 5) ev_->Confirmed(LoadU32(frame.data() + 1));
      return;
    case kPushMessagesWaiting:
      if (ClaimSync() && !Spawn(&MeshCore::SyncMessages)) {
        MutexLock lock(&mu_);
        syncing_ = false;
      }
      return;
    case kPushNewContact: {
      std::optional<Contact> c = ParseContact(frame);
      if (!c) return;
      {
        MutexLock lock(&mu_);
        contacts_[c->key] = *c;
      }
      ev_->ContactsChanged();
      return;
    }
    default:
      return;
  }
}

bool MeshCore::Spawn(void (MeshCore::*task)()) {
  // The task holds a reference, so the client outlives its last owner until the task ends.
  std::shared_ptr<MeshCore> self = shared_from_this();
  return spawn_([self, task] { ((*self).*task)(); }).ok();
}

void MeshCore::Reload() {
  MutexLock lock(&cmd_);
  {
    MutexLock state(&mu_);
    // Cleared only once cmd_ is held and before the list is requested: a push during the load then
    // starts another reload, since this list may already have passed the changed contact.
    reload_pending_ = false;
  }
  if (LoadContacts().ok()) ev_->ContactsChanged();
}

Result<void> MeshCore::Start() {
  {
    MutexLock lock(&cmd_);
    if (Result<std::string> r = One(DeviceQueryFrame()); !r.ok()) {
      return Errorf("device query: %w", r.error());
    }
    Result<std::string> self = One(AppStartFrame());
    if (!self.ok()) return Errorf("app start: %w", self.error());
    if (Code(*self) != kReplySelfInfo || self->size() < kSelfInfoMinSize) {
      return Errorf("unexpected self info frame 0x%02x (%d bytes)", Code(*self),
                    self->size());
    }
    {
      MutexLock state(&mu_);
      self_ = ParseSelf(*self);
    }
    // A radio without a clock stamps its adverts wrongly, but still works.
    (void)One(SetClockFrame(static_cast<uint32_t>(Now().Unix())));
    if (Result<void> r = LoadContacts(); !r.ok()) {
      return Errorf("contacts: %w", r.error());
    }
    LoadChannels();
  }
  ev_->ContactsChanged();
  // Runs after cmd_ is released, because the sync takes it for each message. If a push has already
  // begun a sync, that one is told to look again and Start does not wait for it.
  if (ClaimSync()) SyncMessages();
  return Ok();
}

Result<void> MeshCore::LoadContacts() {
  BRM_ASSIGN_OR_RETURN(std::vector<std::string> replies,
                       Request(ListContactsFrame(), [](std::string_view f) {
                         return Code(f) == kReplyContactsEnd;
                       }));
  // Built aside and swapped in only after the end frame arrived, so a failed load leaves the old
  // table in place.
  std::map<std::string, Contact> table;
  for (const std::string& reply : replies) {
    if (Code(reply) != kReplyContact) continue;
    if (std::optional<Contact> c = ParseContact(reply)) table[c->key] = *c;
  }
  MutexLock lock(&mu_);
  contacts_ = std::move(table);
  return Ok();
}

void MeshCore::LoadChannels() {
  std::vector<Channel> list;
  for (int i = 0; i < kChannelSlots; ++i) {
    Result<std::string> reply = One(ChannelInfoFrame(static_cast<uint8_t>(i)));
    // The first failing slot ends the listing without an error: if slot 3 is refused, usable
    // channels from slots 0 to 2 are kept.
    if (!reply.ok()) break;
    if (std::optional<Channel> ch = ParseChannel(*reply)) list.push_back(*ch);
  }
  MutexLock lock(&mu_);
  channels_ = std::move(list);
}

// Lets one sync run at a time. A caller that gets true must run SyncMessages or clear syncing_;
// one that gets false has left a request for another pass.
bool MeshCore::ClaimSync() {
  MutexLock lock(&mu_);
  if (syncing_) {
    sync_again_ = true;
    return false;
  }
  syncing_ = true;
  sync_again_ = false;
  return true;
}

void MeshCore::SyncMessages() {
  for (;;) {
    // The command lock is taken for each message alone, so that sends go
    // out between two fetched messages.
    Result<std::string> reply = Exchange(NextMessageFrame());
    if (!reply.ok()) break;
    if (Code(*reply) == kReplyNoMore) {
      MutexLock lock(&mu_);
      // Tested and cleared under the lock ClaimSync uses, so a push either is seen here or finds
      // syncing_ false and starts a new sync.
      if (!sync_again_) {
        syncing_ = false;
        return;
      }
      // A messages-waiting push came during this sync; its message may
      // have been stored after the radio said it had no more.
      sync_again_ = false;
      continue;
    }
    // A reply that is not a readable message is skipped, and the loop asks for the next.
    if (std::optional<Message> m = ParseMessage(*reply)) ev_->Received(*m);
  }
  MutexLock lock(&mu_);
  syncing_ = false;
  sync_again_ = false;
}

// For example, with last_ts_ at 999, two calls at clock 1000 give 1000 and 1001, and a call after
// the clock fell to 990 gives 1002.
uint32_t MeshCore::Timestamp() {
  auto now = static_cast<uint32_t>(Now().Unix());
  MutexLock lock(&mu_);
  // The radio drops a text whose stamp is not newer than the last one it
  // took from this app, so stamps always increase, also within one second
  // or when the clock goes back.
  last_ts_ = now > last_ts_ ? now : last_ts_ + 1;
  return last_ts_;
}

// When several keys share the prefix, the first in key order gives the name; no match gives an
// empty name.
std::string MeshCore::ContactByPrefix(std::string_view hex) const {
  MutexLock lock(&mu_);
  for (const auto& [key, c] : contacts_) {
    if (key.starts_with(hex)) return c.name;
  }
  return "";
}

std::optional<Message> MeshCore::ParseMessage(std::string_view frame) const {
  std::optional<Message> m = DecodeMessage(frame);
  if (m && m->conv.starts_with("c:")) {
    m->from = ContactByPrefix(std::string_view(m->conv).substr(2));
  }
  return m;
}

Result<void> MeshCore::SendChannel(int channel, std::string_view text) {
  BRM_RETURN_IF_ERROR(CheckText(text));
  {
    // Has to precede the cast below, which would turn channel 256 into channel 0.
    MutexLock lock(&mu_);
    bool known =
        std::any_of(channels_.begin(), channels_.end(),
                    [&](const Channel& c) { return c.index == channel; });
    if (!known) return Errorf("the radio does not know channel %d", channel);
  }
  uint32_t stamp = Timestamp();
  BRM_ASSIGN_OR_RETURN(
      std::string reply,
      Exchange(ChannelTextFrame(static_cast<uint8_t>(channel), stamp, text)));
  if (Code(reply) != kReplyOK) return UnexpectedReply(reply);
  return Ok();
}

// key is hex for at least kKeyPrefixSize bytes. The result is the code that a later kPushConfirmed
// carries when the text is acknowledged.
Result<uint32_t> MeshCore::SendDirect(std::string_view key,
                                      std::string_view text) {
  std::optional<std::string> raw = HexDecode(key);
  if (!raw || raw->size() < kKeyPrefixSize) return Error("bad contact key");
  BRM_RETURN_IF_ERROR(CheckText(text));
  uint32_t stamp = Timestamp();
  BRM_ASSIGN_OR_RETURN(std::string reply,
                       Exchange(DirectTextFrame(stamp, *raw, text)));
  // The code occupies bytes 2 to 5, low byte first, hence the minimum of 6: a reply ending in 2a
  // 00 00 00 gives 42.
  if (Code(reply) != kReplySent || reply.size() < 6) {
    return UnexpectedReply(reply);
  }
  return LoadU32(reply.data() + 2);
}

}  // namespace brm::mesh
