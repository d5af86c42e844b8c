// MeshCore: the client of one MeshCore companion radio over a frame link.
//
// It runs the radio's start-up exchange, keeps copies of the radio's
// contact table, channel list and identity, fetches the messages waiting in
// the radio, sends direct and channel texts, and reports received
// messages, delivery confirmations and contact changes to its Events
// receiver. The hub makes a fresh client for each connection.
//
// Every exchange writes one command frame and reads reply frames. A reply
// carries no tag naming its command, so exchanges run one at a time under
// the command lock, and replies reach the waiting exchange only through a
// queue of at most 64 frames that Frame fills without ever waiting (a
// reply that finds the queue full is dropped; stale replies are discarded
// when the next exchange begins). Each reply frame must arrive within the
// time-out (6 s), counted again after each reply of a multi-reply answer.
// The radio's pushes are handled by Frame itself or, when they need an
// exchange, by a task: a contact reload for 0x80, 0x81 and 0x8F, a message
// sync for 0x83. At most one of each is pending or running at a time: a
// push that finds one pending is already served by it, and a
// messages-waiting push during a sync makes the sync ask once more after
// the radio says it has no more.
//
// Lifetime: clients are shared (NewMeshCore gives a shared_ptr) and each
// task holds the client, so a task may run to its end after the hub has
// dropped the client. The hub closes a client it drops: Close makes every
// later exchange fail at once and writes nothing more to the link, so a
// dropped client's commands never take the replies meant for the next
// connection's client. The tasks run through the spawn function of the
// options; its owner joins them before the Events receiver goes (the hub's
// task group is its last member).
//
// Lock order: cmd_ (the command lock) before mu_ (the state lock) and
// before write_mu_ (held over each link write), which comes before q_mu_
// (the reply queue); mu_ and q_mu_ are never held together. mu_ is never held
// while an exchange runs or an event is reported; cmd_ is held while a reload
// reports ContactsChanged, so a receiver must not start an exchange from
// inside that report.
//
// Thread safety: every method may be called from any thread.
#ifndef BRM_MESH_MESHCORE_H_
#define BRM_MESH_MESHCORE_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/time.h"
#include "mesh/radio.h"
#include "mesh/records.h"

namespace brm::mesh {

// "the radio did not answer": no reply frame within the time-out.
extern const Error ErrNoAnswer;
// "the radio connection is closed": an exchange of a client that was
// closed.
extern const Error ErrClosed;

// Starts fn as a task that its owner joins; an error means it did not start.
using SpawnFn = std::function<Result<void>(std::function<void()> fn)>;

// The most replies that wait for an exchange; more are dropped.
inline constexpr size_t kReplyQueueSize = 64;

struct MeshCoreOptions {
  // Runs the reload and sync tasks. Required.
  SpawnFn spawn;
  // The time allowed for each reply frame.
  std::chrono::nanoseconds timeout = std::chrono::seconds(6);
  // The clock for the radio's clock and the stamps of sent texts; empty
  // means the system clock.
  std::function<Time()> now;
};

class MeshCore : public Radio, public std::enable_shared_from_this<MeshCore> {
 public:
  MeshCore(const MeshCore&) = delete;
  MeshCore& operator=(const MeshCore&) = delete;

  std::vector<Channel> Channels() const override EXCLUDES(mu_);
  std::vector<Contact> Contacts() const override EXCLUDES(mu_);
  std::optional<SelfInfo> Self() const override EXCLUDES(mu_);

  // Replies are copied into the queue; 0x82 reports Confirmed and 0x8A
  // puts the contact into the table and reports ContactsChanged, both on
  // the caller's thread; the other pushes that need an exchange start a
  // task. Empty frames, unknown pushes and frames after Close are ignored.
  void Frame(std::string_view frame) override EXCLUDES(mu_, q_mu_);

  // The text checks, then "the radio does not know channel %d" for a
  // channel that the start-up did not read (so a number never wraps onto
  // another channel); success is the reply 0x00, any other reply fails
  // with "unexpected reply 0x%02x".
  Result<void> SendChannel(int channel, std::string_view text) override
      EXCLUDES(cmd_, mu_);
  // "bad contact key" unless key is hex of at least 6 bytes; the text
  // checks; the reply 0x06 (6 bytes or more) gives the acknowledgement
  // code, any other reply fails with "unexpected reply 0x%02x".
  Result<uint32_t> SendDirect(std::string_view key,
                              std::string_view text) override
      EXCLUDES(cmd_, mu_);

  // Device query ("device query: %w"), application start ("app start:
  // %w"), which must answer with self info ("unexpected self info frame
  // 0x%02x (%d bytes)"), the radio's clock set (its answer ignored), the
  // contact list ("contacts: %w") and the channels 0 to 7, all under the
  // command lock; then ContactsChanged and the first message sync.
  Result<void> Start() override EXCLUDES(cmd_, mu_);

  // Ends the client: waiting and later exchanges fail with ErrClosed, and
  // later frames are ignored. Tasks already running end at their next
  // exchange.
  void Close() EXCLUDES(write_mu_, q_mu_);

  // How many replies wait for an exchange (at most kReplyQueueSize).
  size_t PendingReplies() const EXCLUDES(q_mu_);

 private:
  friend std::shared_ptr<MeshCore> NewMeshCore(std::shared_ptr<Link> link,
                                               Events* ev,
                                               MeshCoreOptions opts);
  MeshCore(std::shared_ptr<Link> link, Events* ev, MeshCoreOptions opts);

  // One exchange: discard stale replies, write cmd, gather replies until
  // done accepts one. An error reply (0x01) ends it with RadioError.
  Result<std::vector<std::string>> Request(
      std::string_view cmd, const std::function<bool(std::string_view)>& done)
      REQUIRES(cmd_) EXCLUDES(write_mu_, q_mu_);
  // An exchange that takes the first reply.
  Result<std::string> One(std::string_view cmd) REQUIRES(cmd_);
  // One under the command lock, for an exchange that stands alone.
  Result<std::string> Exchange(std::string_view cmd) EXCLUDES(cmd_);
  Result<void> LoadContacts() REQUIRES(cmd_) EXCLUDES(mu_);
  void LoadChannels() REQUIRES(cmd_) EXCLUDES(mu_);
  // Claims the sync mark; false when a sync is pending or running (it is
  // then told to ask once more).
  bool ClaimSync() EXCLUDES(mu_);
  // The sync loop. REQUIRES: this task claimed the sync mark.
  void SyncMessages() EXCLUDES(cmd_, mu_);
  // The reload task of a contacts-changed push.
  void Reload() EXCLUDES(cmd_, mu_);
  // Runs task on a task of its own that holds this client; false when the
  // task could not start.
  bool Spawn(void (MeshCore::*task)());
  uint32_t Timestamp() EXCLUDES(mu_);
  // The name of the first contact whose key begins with hex; empty if none.
  std::string ContactByPrefix(std::string_view hex) const EXCLUDES(mu_);
  std::optional<Message> ParseMessage(std::string_view frame) const
      EXCLUDES(mu_);
  Time Now() const { return now_ ? now_() : Time::Now(); }

  // Constant after construction.
  const std::shared_ptr<Link> link_;
  Events* const ev_;
  const SpawnFn spawn_;
  const std::chrono::nanoseconds timeout_;
  const std::function<Time()> now_;

  Mutex cmd_ ACQUIRED_BEFORE(mu_, write_mu_);
  // Held over each link write and by Close, so that no write of this client
  // begins once Close has returned.
  Mutex write_mu_ ACQUIRED_BEFORE(q_mu_);

  // The state lock.
  mutable Mutex mu_;
  std::optional<SelfInfo> self_ GUARDED_BY(mu_);
  std::map<std::string, Contact> contacts_ GUARDED_BY(mu_);  // by key
  std::vector<Channel> channels_ GUARDED_BY(mu_);
  uint32_t last_ts_ GUARDED_BY(mu_) = 0;
  bool syncing_ GUARDED_BY(mu_) = false;     // a sync is pending or running
  bool sync_again_ GUARDED_BY(mu_) = false;  // a push came during it
  bool reload_pending_ GUARDED_BY(mu_) = false;

  // The reply queue.
  mutable Mutex q_mu_;
  CondVar q_cv_;
  std::deque<std::string> replies_ GUARDED_BY(q_mu_);
  bool closed_ GUARDED_BY(q_mu_) = false;
};

// A client over link reporting to ev. REQUIRES: opts.spawn is set, and ev
// stays valid while Frame can be called and until every task that spawn
// started for this client has returned.
std::shared_ptr<MeshCore> NewMeshCore(std::shared_ptr<Link> link, Events* ev,
                                      MeshCoreOptions opts);

}  // namespace brm::mesh

#endif  // BRM_MESH_MESHCORE_H_
