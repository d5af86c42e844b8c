/*
 * Keeps the address book, the message history and the links, and joins them by address. A send
 * passes Check, which turns a contact and link name into an address and a price, then calls the
 * link, then records the message. News takes the other path: Sync polls the links, MergeLocked
 * appends received messages and puts states on sent ones, and Threads matches peers to contacts to
 * build the groups. Changes to contacts end in SaveLocked. Methods ending in Locked expect the
 * caller to hold mu_, and links are called without it.
 */
#include "msg/store.h"

#include <utility>

#include "aprs/address.h"
#include "aprs/gate.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "msg/errors.h"
#include "rockblock/frame.h"

namespace brm::msg {

namespace {

constexpr size_t kMaxName = 40;   // characters
constexpr size_t kMaxZOLEO = 64;  // characters

// Parsing alone does not suffice: the call inside the parsed address must pass the callsign check
// as well.
bool ValidAPRS(const std::string& addr) {
  std::optional<aprs::Address> a = aprs::ParseAddress(addr);
  return a && !a->h && aprs::ValidCallsign(a->call).second;
}

// At most kMaxZOLEO characters, each a Unicode letter, mark, number,
// punctuation or symbol, or the ASCII space; a byte that is no UTF-8
// character is none of these.
bool ValidZOLEO(std::string_view addr) {
  size_t n = 0;
  while (!addr.empty()) {
    utf8::Decoded d = utf8::DecodeRune(addr);
    // A well-formed U+FFFD decodes to the same rune but is three bytes long, so the size tells it
    // from a bad byte.
    if (d.rune == utf8::kRuneError && d.size == 1) return false;
    if (!utf8::IsPrint(d.rune) || ++n > kMaxZOLEO) return false;
    addr.remove_prefix(static_cast<size_t>(d.size));
  }
  return true;
}

// The contact trimmed, with the APRS address in upper case, or the first
// rule it breaks.
Result<Contact> CheckContact(const Contact& in) {
  Contact c;
  // Trimming comes before the checks, so a name of blanks counts zero characters and a blank
  // address counts as none. EditContact stores this copy, not its input.
  c.name = std::string(TrimSpace(in.name));
  c.aprs = utf8::ToUpper(TrimSpace(in.aprs));
  c.rockblock = std::string(TrimSpace(in.rockblock));
  c.zoleo = std::string(TrimSpace(in.zoleo));
  size_t chars = utf8::RuneCount(c.name);
  if (chars < 1 || chars > kMaxName) {
    return NewInputError("Give the contact a name of 1 to 40 characters.");
  }
  if (!c.aprs.empty() && !ValidAPRS(c.aprs)) {
    return NewInputError(
        "An APRS address is a callsign with an optional SSID, such as "
        "Q0TST-7.");
  }
  if (!c.rockblock.empty() && !rockblock::ValidSerial(c.rockblock)) {
    return NewInputError("A RockBLOCK serial has 7 digits.");
  }
  if (!c.zoleo.empty() && !ValidZOLEO(c.zoleo)) {
    return NewInputError("A ZOLEO address is at most 64 printable characters.");
  }
  if (c.aprs.empty() && c.rockblock.empty() && c.zoleo.empty()) {
    return NewInputError("Give the contact at least one address.");
  }
  return c;
}

}  // namespace

Store::Store(std::string dir, std::vector<std::shared_ptr<Transport>> links)
    : dir_(std::move(dir)) {
  for (std::shared_ptr<Transport>& t : links) {
    // The name is taken before the pointer is moved away. Each pointer must be non-null, since
    // Name is called on it.
    std::string name = t->Name();
    links_[name].transport = std::move(t);
  }
  Result<std::string> text = ReadFile(dir_ + "/contacts.json");
  if (!text.ok()) return;
  DecodedContacts decoded = DecodeContacts(*text);
  MutexLock lock(&mu_);
  contacts_ = std::move(decoded.contacts);
}

std::vector<Contact> Store::Contacts() const {
  MutexLock lock(&mu_);
  return contacts_;
}

const Contact* Store::FindLocked(std::string_view name) const {
  for (const Contact& c : contacts_) {
    if (utf8::EqualFold(c.name, name)) return &c;
  }
  return nullptr;
}

std::vector<Contact>::iterator Store::FindLocked(std::string_view name) {
  auto it = contacts_.begin();
  while (it != contacts_.end() && !utf8::EqualFold(it->name, name)) ++it;
  return it;
}

// Runs under mu_, so two changes reach the file in the order they were made in memory.
Result<void> Store::SaveLocked() const {
  return WriteFileAtomic(dir_ + "/contacts.json", EncodeContacts(contacts_));
}

Result<void> Store::EditContact(std::string_view old_name,
                                const Contact& contact) {
  BRM_ASSIGN_OR_RETURN(Contact c, CheckContact(contact));
  MutexLock lock(&mu_);
  std::string_view old = TrimSpace(old_name);
  // An empty or unknown old name yields end(), which below means append.
  auto target = old.empty() ? contacts_.end() : FindLocked(old);
  auto holder = FindLocked(c.name);
  // Holding the name is no conflict when the holder is the contact being replaced; that lets "Bob"
  // become "BOB".
  if (holder != contacts_.end() && holder != target) {
    return NewInputError("A contact named " + holder->name +
                         " already exists.");
  }
  if (target != contacts_.end()) {
    *target = std::move(c);
  } else {
    contacts_.push_back(std::move(c));
  }
  return SaveLocked();
}

Result<void> Store::SaveContact(const Contact& c) {
  return EditContact(c.name, c);
}

Deleted Store::DeleteContact(std::string_view name) {
  MutexLock lock(&mu_);
  auto it = FindLocked(TrimSpace(name));
  if (it == contacts_.end()) return Deleted{};
  contacts_.erase(it);
  return Deleted{true, SaveLocked()};
}

Result<void> Store::AddMissing(const std::vector<Contact>& contacts) {
  MutexLock lock(&mu_);
  bool added = false;
  for (const Contact& c : contacts) {
    if (c.name.empty() || FindLocked(c.name) != contacts_.end()) continue;
    contacts_.push_back(c);
    added = true;
  }
  if (!added) return Ok();
  return SaveLocked();
}

Result<Store::Checked> Store::Check(std::string_view contact,
                                    std::string_view link,
                                    std::string_view text) const {
  // links_ does not change after construction, so it is read without mu_, and the raw pointer
  // stays valid while the store lives.
  auto entry = links_.find(link);
  if (entry == links_.end()) return NewInputError("Pick a link.");
  Transport* t = entry->second.transport.get();
  bool found = false;
  std::string addr;
  {
    // The address is copied out inside this block because another thread may change contacts_ once
    // mu_ is released, and the lock must be gone before Cost calls the link.
    MutexLock lock(&mu_);
    if (const Contact* c = FindLocked(contact)) {
      found = true;
      addr = c->Addr(link);
    }
  }
  if (!found) return NewInputError("No such contact.");
  if (addr.empty()) {
    return NewInputError("No " + std::string(link) + " address for " +
                         std::string(contact) + ".");
  }
  if (text.empty()) return NewInputError("Type a message.");
  // The limit is in bytes, not characters: a link with 8 bytes by 3 parts takes 24.
  if (text.size() >
      static_cast<size_t>(t->MaxBytes()) * static_cast<size_t>(t->MaxParts())) {
    return NewInputError("Too long");
  }
  BRM_ASSIGN_OR_RETURN(std::string cost, t->Cost(text));
  return Checked{t, std::move(addr), std::move(cost)};
}

Result<std::string> Store::Quote(std::string_view contact,
                                 std::string_view link,
                                 std::string_view text) const {
  BRM_ASSIGN_OR_RETURN(Checked c, Check(contact, link, text));
  return std::move(c.cost);
}

Result<Message> Store::Send(std::string_view contact, std::string_view link,
                            std::string_view text) {
  BRM_ASSIGN_OR_RETURN(Checked c, Check(contact, link, text));
  BRM_ASSIGN_OR_RETURN(std::string id, c.link->Send(c.addr, text));
  Message m{std::move(id),     std::string(link), "out",      std::move(c.addr),
            std::string(text), "queued",          Time::Now()};
  MutexLock lock(&mu_);
  // Looking up the held state and recording the message share one hold of mu_. If they were split,
  // a Sync in between could store a state after the lookup, and the message would miss it.
  auto held = early_.find(EarlyKey(link, m.id));
  if (held != early_.end()) {
    m.state = std::move(held->second);
    early_.erase(held);
  }
  AddLocked(m);
  return m;
}

std::vector<std::shared_ptr<Transport>> Store::Links() const {
  std::vector<std::shared_ptr<Transport>> out;
  for (const auto& [name, entry] : links_) out.push_back(entry.transport);
  return out;
}

std::string Store::EarlyKey(std::string_view link, std::string_view id) {
  std::string key(link);
  key += ' ';
  key += id;
  return key;
}

void Store::AddLocked(Message m) {
  msgs_.push_back(std::move(m));
  if (msgs_.size() > kMaxMessages) msgs_.pop_front();
}

void Store::MergeLocked(const std::string& link, std::vector<Event> events) {
  for (Event& e : events) {
    if (!e.from.empty()) {
      AddLocked(Message{std::move(e.id), link, "in", std::move(e.from),
                        std::move(e.text), "", e.time});
      continue;
    }
    bool matched = false;
    for (Message& m : msgs_) {
      if (m.link == link && m.dir == "out" && m.id == e.id) {
        // Copied, not moved, since the loop goes on and another message with the same link and id
        // would need it too.
        m.state = e.state;
        matched = true;
      }
    }
    if (matched) continue;
    // The test comes before the insert, so up to 501 states can be held; the next one clears them
    // and is then held alone.
    if (early_.size() > kMaxEarly) early_.clear();
    early_[EarlyKey(link, e.id)] = std::move(e.state);
  }
}

void Store::Sync() {
  for (auto& [name, entry] : links_) {
    MutexLock poll(&entry.poll_mu);
    std::vector<Event> events = entry.transport->Poll();
    MutexLock lock(&mu_);
    MergeLocked(name, std::move(events));
  }
}

std::vector<Thread> Store::Threads() {
  // Must come before the lock below, since Sync takes mu_ itself.
  Sync();
  MutexLock lock(&mu_);
  std::vector<Thread> threads;
  // Holds indexes and not pointers, because push_back may move the threads.
  std::unordered_map<std::string, size_t> by_name;
  for (const Message& m : msgs_) {
    const Contact* owner = nullptr;
    for (const Contact& c : contacts_) {
      std::string addr = c.Addr(m.link);
      if (!addr.empty() && utf8::EqualFold(addr, m.peer)) {
        owner = &c;
        break;
      }
    }
    // Declared outside the if because owner may point to it until the thread is copied below.
    Contact ad_hoc;
    if (owner == nullptr) {
      ad_hoc.name = m.peer;
      ad_hoc.SetAddr(m.link, m.peer);
      owner = &ad_hoc;
    }
    // threads.size() is the index that a new thread will get; when the key is there already, the
    // stored index is kept.
    auto [it, added] =
        by_name.try_emplace(utf8::ToLower(owner->name), threads.size());
    if (added) threads.push_back(Thread{*owner, {}});
    threads[it->second].messages.push_back(m);
  }
  return threads;
}

std::unique_ptr<Store> NewStore(std::string dir,
                                std::vector<std::shared_ptr<Transport>> links) {
  return std::make_unique<Store>(std::move(dir), std::move(links));
}

}  // namespace brm::msg
