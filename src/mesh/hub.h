// The mesh radio hub: the one object through which the web pages reach a
// MeshCore radio.
//
// An embedding host supplies the hub (the host option `mesh` of the web
// server) together with the radio link it drives; the standalone program
// has no radio link and supplies no hub, so the mesh pages do not exist
// there. The hub keeps what the link reports (radios found by a scan, the
// connection state, the last error), makes a fresh MeshCore client for each
// connection and receives that client's events, keeps the message history
// (the newest 5000) with an unread count per conversation, makes the
// conversation list from the radio's channels and contacts and the stored
// messages, sends texts, and remembers the last radio chosen so that
// showing the messages page can reconnect to it. The history and the
// remembered radio live in messages.json in the hub's folder (compact
// JSON, written through a ".tmp" file and a rename, one save at a time;
// a failed save is ignored and the messages stay in memory).
//
// Wiring, for a host:
//   auto hub = mesh::NewHub(folder, link);   // loads messages.json
//   ... the link calls hub->Found / Connected / Disconnected / Frame ...
//   app.mesh = hub;                           // the web pages' hub
// The hub relies on the link to: report each radio seen during a scan
// through Found; start or stop scanning on Scan; on Connect, call
// Connected once frames can flow, or Disconnected with a reason when the
// attempt fails; call Disconnected when a connection ends, also after
// Disconnect; carry one whole frame per Write (without calling back into
// the hub from inside Write); and hand every received frame to Frame,
// whole and in order, from a single reading task. The link must stop
// calling the hub before the hub is destroyed.
//
// What the web pages call: Scan, Connect, Reconnect and Disconnect (each
// gives the link's error unchanged), State, Conversations, Messages (marks
// the conversation read) and Send (ErrNoRadio, recognised by identity,
// when no radio is connected; otherwise errors whose text is for the user).
// The JSON forms of the records are in records.h.
//
// Sound forms of sending: a direct conversation's id must be "c:" and
// exactly 12 lower-case hex digits that name exactly one of the radio's
// contacts, and a channel number must be 0 to 255 and one the radio listed,
// so that a text never goes to another person or channel than the one the
// user picked.
//
// Lock order: a client's command lock, then save_mu_, then mu_, then a
// client's state lock (Conversations and the start-up task read the
// client's tables under mu_). mu_ is never held while a link method, a
// client exchange (Start, SendChannel, SendDirect), a client's Close or the
// file write runs.
//
// Tasks: each connection's start-up task and the clients' reload and sync
// tasks run on the hub's task group. Destroying the hub closes the current
// client, whose waiting exchanges then end at once, and joins every task.
//
// Thread safety: every method may be called from any thread.
#ifndef BRM_MESH_HUB_H_
#define BRM_MESH_HUB_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/time.h"
#include "mesh/meshcore.h"
#include "mesh/radio.h"
#include "mesh/records.h"

namespace brm::mesh {

// "no radio connected": Send while no radio is connected.
extern const Error ErrNoRadio;

// The most messages the hub keeps (in memory and in messages.json).
inline constexpr size_t kMaxStoredMessages = 5000;

struct HubOptions {
  // The time each client allows for every reply frame.
  std::chrono::nanoseconds timeout = std::chrono::seconds(6);
  // The clock of the hub and its clients; empty means the system clock.
  std::function<Time()> now;
};

class Hub : public Events {
 public:
  // The hub on folder dir with messages.json loaded: the stored messages
  // in order with their acknowledgement codes, and the remembered radio. A
  // missing or unreadable file means no history and no remembered radio.
  // Touches no radio.
  Hub(std::string dir, std::shared_ptr<Link> link, HubOptions opts = {});
  ~Hub() override;
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Called by the link.
  // A radio seen by the scan; a zero time seen becomes now. Replaces an
  // earlier entry with the same id.
  void Found(const Device& d) EXCLUDES(mu_);
  // The connection is up: a new client becomes the hub's radio (the one
  // before is closed) and its start-up runs on a task; connected is set
  // when it succeeds, the error when it fails.
  void Connected() EXCLUDES(mu_);
  // The connection ended (reason is the text to show, empty for none):
  // the client is closed and dropped, the flags cleared, and messages
  // still "sending" become "failed".
  void Disconnected(std::string_view reason) EXCLUDES(mu_);
  // One frame from the radio, for the current client; dropped when none.
  void Frame(std::string_view frame) EXCLUDES(mu_);

  // Events of the current client.
  void Confirmed(uint32_t ack) override EXCLUDES(save_mu_, mu_);
  void ContactsChanged() override {}
  void Received(const Message& m) override EXCLUDES(save_mu_, mu_);

  // Called by the pages.
  // Sets the scanning flag (on empties the found list), then asks the link.
  Result<void> Scan(bool on) EXCLUDES(mu_);
  // Chooses the radio with that id (its name from the found list, empty
  // when it is not there), remembers and saves it, then asks the link to
  // connect; connecting stays set until the link reports.
  Result<void> Connect(std::string_view id) EXCLUDES(save_mu_, mu_);
  // Connects to the remembered radio when there is one and the hub is
  // neither connected nor connecting; otherwise does nothing.
  Result<void> Reconnect() EXCLUDES(mu_);
  // Forgets the remembered radio, saves, and asks the link to disconnect.
  Result<void> Disconnect() EXCLUDES(save_mu_, mu_);

  // A snapshot; found radios strongest first.
  mesh::State State() const EXCLUDES(mu_);
  // The conversation list: the radio's channels, then its contacts of
  // type 1, then conversations known only from stored messages; channels
  // first, each group with the latest time first.
  std::vector<Conversation> Conversations() const EXCLUDES(mu_);
  // The stored messages of conv in stored order; marks conv read.
  std::vector<Message> Messages(std::string_view conv) EXCLUDES(mu_);
  // Sends text to conv ("ch:<n>" or "c:<12 hex digits>") and gives the
  // stored message (status "sent"). Fails with ErrNoRadio when no radio is
  // connected, then "bad channel %q", "the radio does not know this
  // contact", "the radio knows several contacts for %q", "bad conversation
  // %q" or the client's error; a failed send stores nothing.
  Result<Message> Send(std::string_view conv, std::string_view text)
      EXCLUDES(save_mu_, mu_);

 private:
  std::string File() const { return dir_ + "/messages.json"; }
  void Load();
  // Trims the history to the newest 5000, then writes messages.json. The
  // snapshot is taken inside the save, one save at a time, so the file
  // never goes back to an older state.
  void Save() EXCLUDES(save_mu_, mu_);
  void AppendLocked(Message m) REQUIRES(mu_);
  // The start-up task of client.
  void RunStart(const std::shared_ptr<MeshCore>& client) EXCLUDES(mu_);
  Time Now() const { return opts_.now ? opts_.now() : Time::Now(); }

  // Constant after construction.
  const std::string dir_;
  const std::shared_ptr<Link> link_;
  const HubOptions opts_;

  Mutex save_mu_ ACQUIRED_BEFORE(mu_);

  // Protected by mu_.
  mutable Mutex mu_;
  std::shared_ptr<MeshCore> radio_ GUARDED_BY(mu_);
  mesh::State state_ GUARDED_BY(mu_);  // found is kept in found_
  std::map<std::string, Device> found_ GUARDED_BY(mu_);
  std::vector<Message> messages_ GUARDED_BY(mu_);  // in stored order
  std::map<std::string, int64_t, std::less<>> unread_ GUARDED_BY(mu_);
  std::string last_dev_ GUARDED_BY(mu_);

  TaskGroup tasks_;  // last: joined before the fields above go
};

// The hub on folder dir over link (see Hub::Hub).
std::shared_ptr<Hub> NewHub(std::string dir, std::shared_ptr<Link> link,
                            HubOptions opts = {});

}  // namespace brm::mesh

#endif  // BRM_MESH_HUB_H_
