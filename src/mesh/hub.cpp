/*
 * Sits between a radio link and the MeshCore client that speaks over it, and keeps the connection
 * state, found devices, messages and unread counts. Connected builds a client and starts it on a
 * task, Frame feeds it, and the client reports back through Received and Confirmed. mu_ guards the
 * shared state and is released before calls to the link, to Save, or to the client's Start, Frame
 * and Close. Changes to the messages or the last device are written by Save and read back by Load
 * at construction.
 */
#include "mesh/hub.h"

#include <algorithm>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "base/random.h"

namespace brm::mesh {

const Error ErrNoRadio = Error::Sentinel("no radio connected");

Hub::Hub(std::string dir, std::shared_ptr<Link> link, HubOptions opts)
    : dir_(std::move(dir)), link_(std::move(link)), opts_(std::move(opts)) {
  Load();
}

Hub::~Hub() {
  std::shared_ptr<MeshCore> client;
  {
    MutexLock lock(&mu_);
    client = std::move(radio_);
  }
  if (client) client->Close();
  // Tasks hold a bare this, so they must end before the members go. With radio_ already null, a
  // late RunStart leaves state_ alone.
  tasks_.Wait();
}

std::shared_ptr<Hub> NewHub(std::string dir, std::shared_ptr<Link> link,
                            HubOptions opts) {
  return std::make_shared<Hub>(std::move(dir), std::move(link),
                               std::move(opts));
}

void Hub::Found(const Device& d) {
  Device entry = d;
  if (entry.seen.IsZero()) entry.seen = Now();
  MutexLock lock(&mu_);
  // The move takes effect only after entry.id has served as the key; a device seen again replaces
  // its older entry.
  found_[entry.id] = std::move(entry);
}

void Hub::Connected() {
  MeshCoreOptions client_opts;
  client_opts.spawn = [this](std::function<void()> fn) {
    return tasks_.Go(std::move(fn));
  };
  client_opts.timeout = opts_.timeout;
  client_opts.now = opts_.now;
  std::shared_ptr<MeshCore> client =
      NewMeshCore(link_, this, std::move(client_opts));
  std::shared_ptr<MeshCore> replaced;
  {
    MutexLock lock(&mu_);
    // The old client is kept in replaced so that it can be closed once mu_ is free.
    replaced = std::exchange(radio_, client);
    state_.connecting = true;
    state_.error.clear();
  }
  if (replaced) replaced->Close();
  Result<void> started = tasks_.Go([this, client] { RunStart(client); });
  if (!started.ok()) {
    MutexLock lock(&mu_);
    // Reports the failure only if this client is still current, so a newer connection's state is
    // not overwritten.
    if (radio_ == client) {
      state_.connecting = false;
      state_.error = started.error().text();
    }
  }
}

void Hub::RunStart(const std::shared_ptr<MeshCore>& client) {
  // Runs without mu_, because Frame needs that lock to hand the client its replies.
  Result<void> started = client->Start();
  MutexLock lock(&mu_);
  // A newer connection, or a disconnection, has taken over meanwhile.
  if (radio_ != client) return;
  state_.connecting = false;
  if (!started.ok()) {
    state_.error = started.error().text();
    return;
  }
  state_.connected = true;
  state_.self = client->Self();
}

void Hub::Disconnected(std::string_view reason) {
  std::shared_ptr<MeshCore> client;
  {
    MutexLock lock(&mu_);
    client = std::move(radio_);
    radio_.reset();
    state_.connected = false;
    state_.connecting = false;
    state_.error = std::string(reason);
    for (Message& m : messages_) {
      // The client that sent these is going away, so they must not stay pending.
      if (m.status == "sending") m.status = "failed";
    }
  }
  if (client) client->Close();
}

void Hub::Frame(std::string_view frame) {
  std::shared_ptr<MeshCore> client;
  {
    MutexLock lock(&mu_);
    // The copied pointer keeps the client alive if Disconnected runs during the call; with no
    // client the frame is dropped.
    client = radio_;
  }
  if (client) client->Frame(frame);
}

void Hub::Received(const Message& m) {
  Message stored = m;
  stored.id = RandomHex(8);
  {
    MutexLock lock(&mu_);
    // Must come before the append, which moves stored and its conv away.
    ++unread_[stored.conv];
    AppendLocked(std::move(stored));
  }
  Save();
}

void Hub::Confirmed(uint32_t ack) {
  bool changed = false;
  {
    MutexLock lock(&mu_);
    // Searches newest first and marks one message at most. A "failed" text can still become
    // "delivered" by a late receipt.
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
      // Channel texts have no delivery receipt: only a direct text can be
      // confirmed, whatever code a confirmation carries.
      if (it->out && it->ack == ack && it->status != "delivered" &&
          it->conv.starts_with("c:")) {
        it->status = "delivered";
        changed = true;
        break;
      }
    }
  }
  if (changed) Save();
}

Result<void> Hub::Scan(bool on) {
  {
    MutexLock lock(&mu_);
    state_.scanning = on;
    // Cleared before the link starts scanning, so no fresh find is lost; stopping a scan keeps the
    // list.
    if (on) found_.clear();
  }
  return link_->Scan(on);
}

Result<void> Hub::Connect(std::string_view id) {
  {
    MutexLock lock(&mu_);
    auto it = found_.find(std::string(id));
    // An id not found in the current list still connects, but with an empty name.
    state_.device = it != found_.end() ? it->second.name : "";
    state_.connecting = true;
    state_.error.clear();
    state_.scanning = false;
    last_dev_ = std::string(id);
  }
  Save();
  return link_->Connect(id);
}

Result<void> Hub::Reconnect() {
  std::string id;
  {
    MutexLock lock(&mu_);
    // Tested and set under one lock, so two simultaneous calls cannot both go on to connect.
    if (last_dev_.empty() || state_.connected || state_.connecting) {
      return Ok();
    }
    state_.connecting = true;
    id = last_dev_;
  }
  return link_->Connect(id);
}

Result<void> Hub::Disconnect() {
  {
    MutexLock lock(&mu_);
    // Forgetting the device makes later Reconnect calls do nothing, even after a restart, since
    // Save then omits it.
    last_dev_.clear();
  }
  Save();
  return link_->Disconnect();
}

mesh::State Hub::State() const {
  MutexLock lock(&mu_);
  mesh::State s = state_;
  s.found.clear();
  for (const auto& [id, d] : found_) s.found.push_back(d);
  // Strongest first: -40 comes before -70, and equal values keep the order of found_.
  std::stable_sort(
      s.found.begin(), s.found.end(),
      [](const Device& a, const Device& b) { return a.rssi > b.rssi; });
  return s;
}

// Reading a conversation also clears its unread count, which is why this is not const.
std::vector<Message> Hub::Messages(std::string_view conv) {
  MutexLock lock(&mu_);
  std::vector<Message> out;
  for (const Message& m : messages_) {
    if (m.conv == conv) out.push_back(m);
  }
  if (auto it = unread_.find(conv); it != unread_.end()) unread_.erase(it);
  return out;
}

// The caller holds mu_. The list may exceed kMaxStoredMessages until Save trims it.
void Hub::AppendLocked(Message m) { messages_.push_back(std::move(m)); }

// A missing or unparsable file is no error: the hub simply starts empty.
void Hub::Load() {
  Result<std::string> data = ReadFile(File());
  if (!data.ok()) return;
  Result<json::Value> doc = json::Parse(*data);
  if (!doc.ok() || !doc->is_object()) return;
  MutexLock lock(&mu_);
  if (const json::Value* list = json::Find(*doc, "messages");
      list != nullptr && list->is_array()) {
    for (const json::Value& v : *list) {
      if (v.is_object()) messages_.push_back(StoredMessageFromJson(v));
    }
  }
  last_dev_ = json::GetString(*doc, "last_device").value_or("");
}

void Hub::Save() {
  // Held through the write so an older snapshot cannot land after a newer one. It is taken before
  // mu_, so callers must not hold mu_.
  MutexLock saving(&save_mu_);
  std::vector<Message> messages;
  std::string last_dev;
  {
    MutexLock lock(&mu_);
    if (messages_.size() > kMaxStoredMessages) {
      // Drops the oldest: with 3 messages over the cap, the first 3 go.
      messages_.erase(messages_.begin(), messages_.end() - kMaxStoredMessages);
    }
    messages = messages_;
    last_dev = last_dev_;
  }
  json::Value doc = json::Value::object();
  json::Value list(nullptr);
  for (const Message& m : messages) list.push_back(StoredMessageJson(m));
  doc["messages"] = std::move(list);
  if (!last_dev.empty()) doc["last_device"] = last_dev;
  // A failed write keeps the messages in memory; the next save tries again.
  (void)WriteFileAtomic(File(), json::Dump(doc));
}

}  // namespace brm::mesh
