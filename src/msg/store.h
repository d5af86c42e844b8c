// The message store: one address book and one list of conversations over
// every off-grid link.
//
// The store holds the contacts (each with an APRS callsign, a RockBLOCK
// serial and a ZOLEO address, any of them optional), stored in
// <dir>/contacts.json; the last 500 messages in and out, in memory only;
// and its links (Transport), filed by name. It runs no task of its own:
// Threads polls every link for news, records what came in and writes the
// states that the links report onto the outgoing messages. A state that a
// link reports for a message that Send has not recorded yet (Send calls the
// link before it records) is held and applied when Send records that id.
//
//   auto store = msg::NewStore(data + "/messages", {aprs_link, rb_link});
//   Result<void> saved = store->AddMissing(rb_link->Contacts());
//   Result<msg::Message> m = store->Send("Ann", "aprs", "On my way");
//   std::vector<msg::Thread> threads = store->Threads();
//
// Lock order: a link's poll lock (one per link, held across that link's
// Poll and the merge of its events, so that events are merged in the order
// the link gave them) before the link's own locks, and before mu_. mu_
// guards the records only and is never held while a link is called; the
// one lock taken under it is the contacts file's write lock (PathLock).
//
// Thread safety: every method may be called from any thread.
#ifndef BRM_MSG_STORE_H_
#define BRM_MSG_STORE_H_

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "msg/records.h"
#include "msg/transport.h"

namespace brm::msg {

// Messages kept in memory; the oldest goes first.
inline constexpr size_t kMaxMessages = 500;
// Held states beyond this are dropped all at once.
inline constexpr size_t kMaxEarly = 500;

// What DeleteContact did.
struct Deleted {
  bool found = false;
  Result<void> saved;  // the write of contacts.json, when found
};

class Store {
 public:
  // Files each link under its Name (a later one replaces an earlier one of
  // the same name) and reads <dir>/contacts.json when it is there; a read or
  // decode failure is ignored (the entries before a bad one are kept), and
  // the contacts are taken as they are, unchecked. No message is loaded.
  Store(std::string dir, std::vector<std::shared_ptr<Transport>> links);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A copy of the contacts in stored order.
  std::vector<Contact> Contacts() const EXCLUDES(mu_);

  // Adds c (old_name empty or unknown) or replaces the contact named
  // old_name (in place), after checking and cleaning c: InputErrors for a
  // bad name or address, for no address at all, and for a name that another
  // contact has ("A contact named Ann already exists."). Then writes
  // contacts.json and returns its error; the change in memory stays even
  // when the write fails.
  Result<void> EditContact(std::string_view old_name, const Contact& c)
      EXCLUDES(mu_);
  // EditContact with c's own name as the old name.
  Result<void> SaveContact(const Contact& c) EXCLUDES(mu_);
  // Removes the first contact of that name (trimmed; letter case ignored)
  // and writes contacts.json. Its messages stay.
  Deleted DeleteContact(std::string_view name) EXCLUDES(mu_);
  // Appends, unchecked, each contact whose name is not empty and not yet
  // used (by the list as it grows); writes contacts.json only when one was
  // appended and returns that write's error.
  Result<void> AddMissing(const std::vector<Contact>& contacts) EXCLUDES(mu_);

  // The price of sending text to the contact over the link, or an
  // InputError: "Pick a link.", "No such contact.", "No <link> address for
  // <contact>.", "Type a message.", "Too long" (or the link's own refusal).
  Result<std::string> Quote(std::string_view contact, std::string_view link,
                            std::string_view text) const EXCLUDES(mu_);
  // The same checks, then the link's Send (its error unchanged, nothing
  // recorded); records and returns the outgoing message in state "queued",
  // or in the state the link already reported for its id.
  Result<Message> Send(std::string_view contact, std::string_view link,
                       std::string_view text) EXCLUDES(mu_);

  // The links, sorted by Name in byte order.
  std::vector<std::shared_ptr<Transport>> Links() const;

  // Polls every link and merges what it reports.
  void Sync() EXCLUDES(mu_);
  // Sync, then the stored messages grouped into one thread per contact, in
  // the order of each thread's first message. A message belongs to the
  // first contact whose address on its link equals its peer (letter case
  // ignored), else to a contact named after the peer; threads are keyed by
  // the contact's name in lower case.
  std::vector<Thread> Threads() EXCLUDES(mu_);

 private:
  struct LinkEntry {
    std::shared_ptr<Transport> transport;
    // Held across Poll and the merge of its events.
    Mutex poll_mu;
  };
  struct Checked {
    Transport* link;
    std::string addr;
    std::string cost;  // the link's price of the text
  };

  Result<Checked> Check(std::string_view contact, std::string_view link,
                        std::string_view text) const EXCLUDES(mu_);
  // The first contact whose name equals name under simple case folding.
  const Contact* FindLocked(std::string_view name) const REQUIRES(mu_);
  std::vector<Contact>::iterator FindLocked(std::string_view name)
      REQUIRES(mu_);
  Result<void> SaveLocked() const REQUIRES(mu_);
  void MergeLocked(const std::string& link, std::vector<Event> events)
      REQUIRES(mu_);
  void AddLocked(Message m) REQUIRES(mu_);
  static std::string EarlyKey(std::string_view link, std::string_view id);

  // Constant after construction (the map's nodes never move, so the poll
  // locks stay put).
  const std::string dir_;
  std::map<std::string, LinkEntry, std::less<>> links_;

  mutable Mutex mu_;
  std::vector<Contact> contacts_ GUARDED_BY(mu_);
  std::deque<Message> msgs_ GUARDED_BY(mu_);  // oldest first
  // By link name, a space and the message id: states reported before Send
  // recorded the message.
  std::unordered_map<std::string, State> early_ GUARDED_BY(mu_);
};

// The store on dir over links (see Store::Store).
std::unique_ptr<Store> NewStore(std::string dir,
                                std::vector<std::shared_ptr<Transport>> links);

}  // namespace brm::msg

#endif  // BRM_MSG_STORE_H_
