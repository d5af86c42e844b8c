/*
 * Keeps one modem connection with the settings and messages around it, and runs the slow modem
 * work on tasks. Send and Check pick up the current modem under mu_ and start a task; the task
 * takes op_, checks that its modem is still the current one, calls the driver without mu_ and then
 * stores the outcome under mu_. Meanwhile the driver reports through Changed and Received, which
 * work on the same message list. DropLocked ends a connection, and the test modem_ == m makes Lost
 * and KeepStats ignore a modem that has been replaced. Settings are changed under mu_ first and
 * saved after it is released.
 */
#include "rockblock/hub.h"

#include <algorithm>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "rockblock/errors.h"
#include "rockblock/frame.h"

namespace brm::rockblock {

namespace {

constexpr std::chrono::seconds kListen{1};
constexpr size_t kMaxMessages = 200;
// Counted in bytes, not characters: 21 two-byte letters are 42 bytes and too long.
constexpr size_t kMaxNameBytes = 40;

}  // namespace

std::unique_ptr<Hub> NewHub(std::string dir, Opener open, PortLister ports) {
  return std::make_unique<Hub>(std::move(dir), std::move(open),
                               std::move(ports));
}

Hub::Hub(std::string dir, Opener open, PortLister ports)
    : dir_(std::move(dir)), open_(std::move(open)), ports_(std::move(ports)) {
  // The file is read before mu_ is taken, so no disk work happens under the state lock. sleep_
  // stays empty, which leaves the driver its own pause.
  Settings loaded = Load();
  MutexLock lock(&mu_);
  listen_ = kListen;
  now_ = [] { return Time::Now(); };
  set_ = std::move(loaded);
}

// The order matters: Disconnect sets the stop flag and closes the port, which ends the ring
// listener and a running send; waiting first would wait for a listener that nobody has told to
// stop.
Hub::~Hub() {
  Disconnect();
  tasks_.Wait();
}

// A bad entry costs only itself: a wrong own serial is cleared and a bad contact dropped while the
// rest stays. Names are kept as stored, spaces included.
Settings Hub::Load() const {
  Result<std::string> text = ReadFile(File());
  if (!text.ok()) return {};
  Result<Settings> s = ParseSettings(*text);
  if (!s.ok()) return {};
  if (!ValidSerial(s->own_serial)) s->own_serial.clear();
  std::erase_if(s->contacts, [](const Contact& c) {
    return !ValidSerial(c.serial) || c.name.empty();
  });
  // *s is an lvalue inside the Result, so without the move the settings would be copied.
  return std::move(*s);
}

// Call it after releasing mu_, which is taken again here. The disk write holds save_mu_ but not
// mu_, so a slow disk delays other saves and not the readers of the state.
void Hub::Save() {
  // Each save takes its copy only after the previous one has been written,
  // so the file ends with the latest settings.
  MutexLock save(&save_mu_);
  Settings copy;
  {
    MutexLock lock(&mu_);
    copy = set_;
  }
  // A failed save is not reported: the change stays in memory.
  (void)WriteFileAtomic(File(), json::DumpIndent(SettingsJson(copy)));
}

HubStatus Hub::Status() const {
  MutexLock lock(&mu_);
  HubStatus st;
  st.state = modem_ ? "connected" : "disconnected";
  st.device = set_.device;
  st.error = last_err_;
  st.busy = busy_;
  st.own_serial = set_.own_serial;
  st.contacts = set_.contacts;
  // DropLocked leaves stats_ alone, so the last modem's counters stay visible after a disconnect.
  st.sessions = stats_.sessions;
  st.bad_frames = stats_.bad_frames;
  return st;
}

Result<std::vector<std::string>> Hub::Ports() const {
  if (!ports_) return std::vector<std::string>();
  return ports_();
}

Result<void> Hub::Connect(const std::string& device) {
  if (!ports_) return NewInputError("Pick a serial port from the list.");
  BRM_ASSIGN_OR_RETURN(std::vector<std::string> names, ports_());
  if (std::find(names.begin(), names.end(), device) == names.end()) {
    return NewInputError("Pick a serial port from the list.");
  }
  // Comes after the name check, so a wrong name leaves the present connection up, and before op_,
  // because a running send holds op_: closing its port makes it fail and let go.
  Disconnect();
  FairMutexLock op(&op_);
  Result<std::shared_ptr<Stream>> stream =
      open_ ? open_(device) : Result<std::shared_ptr<Stream>>(ErrUnsupported);
  if (!stream.ok()) {
    Fail(stream.error());
    return stream.error();
  }
  Config cfg;
  std::chrono::nanoseconds listen;
  {
    MutexLock lock(&mu_);
    cfg.own_serial = set_.own_serial;
    cfg.sleep = sleep_;
    cfg.now = now_;
    listen = listen_;
  }
  cfg.on_receive = [this](const Message& m) { Received(m); };
  cfg.on_state = [this](const std::string& id, const State& s) {
    Changed(id, s);
  };
  Result<std::unique_ptr<Modem>> opened = Modem::Open(*stream, std::move(cfg));
  // The hub has not stored this stream yet, so DropLocked could not close it; it has to be closed
  // here.
  if (!opened.ok()) {
    (*stream)->Close();
    Fail(opened.error());
    return opened.error();
  }
  std::shared_ptr<Modem> modem = std::move(*opened);
  // Each connection gets a flag of its own, so stopping one listener can never stop or revive
  // another.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    MutexLock lock(&mu_);
    // Two Connect calls can both pass Disconnect before either holds op_. The second then finds
    // the first one's modem here and must close it, or its port and listener would live on.
    if (modem_) DropLocked("");
    modem_ = modem;
    port_ = *stream;
    stop_ = stop;
    last_err_.clear();
    set_.device = device;
  }
  Save();
  // The listener gets its own references to the modem and the flag, so both outlive a DropLocked.
  // If the task cannot start, the connection is dropped again.
  Result<void> started =
      tasks_.Go([this, modem, stop, listen] { Ring(modem, stop, listen); });
  if (!started.ok()) {
    Lost(modem, started.error());
    return started.error();
  }
  return Ok();
}

// Does not take op_, so it need not wait for a running send or check but cuts it short.
void Hub::Disconnect() {
  MutexLock lock(&mu_);
  DropLocked("");
}

// Sets the flag before closing the port, so a listener woken by the close finds it set. Only the
// hub's references go; a task that still uses the modem keeps it alive until it ends.
void Hub::DropLocked(const std::string& error_text) {
  if (stop_) stop_->store(true);
  if (port_) port_->Close();
  modem_.reset();
  port_.reset();
  stop_.reset();
  last_err_ = error_text;
}

void Hub::Fail(const Error& err) {
  MutexLock lock(&mu_);
  last_err_ = err.text();
}

// After a reconnect, the old listener may still report its closed port; the comparison keeps that
// from dropping the new modem.
void Hub::Lost(const std::shared_ptr<Modem>& m, const Error& err) {
  MutexLock lock(&mu_);
  if (modem_ == m) DropLocked(err.text());
}

// The modem is asked before mu_ is taken, because the modem's lock comes before mu_ in the lock
// order.
void Hub::KeepStats(const std::shared_ptr<Modem>& m) {
  const rockblock::Stats st = m->Stats();
  MutexLock lock(&mu_);
  if (modem_ == m) stats_ = st;
}

Result<void> Hub::SetOwnSerial(std::string_view serial) {
  const std::string_view s = TrimSpace(serial);
  if (!s.empty() && !ValidSerial(s)) {
    return NewInputError("A RockBLOCK serial has 7 digits");
  }
  {
    MutexLock lock(&mu_);
    set_.own_serial = std::string(s);
  }
  Save();
  return Ok();
}

Result<void> Hub::SaveContact(std::string_view name, std::string_view serial) {
  const std::string_view n = TrimSpace(name);
  const std::string_view s = TrimSpace(serial);
  if (!ValidSerial(s)) return NewInputError("A RockBLOCK serial has 7 digits");
  if (n.empty() || n.size() > kMaxNameBytes) {
    return NewInputError("Give the contact a name.");
  }
  {
    MutexLock lock(&mu_);
    // The serial is the key, so a rename keeps the contact's place in the list. Names may repeat;
    // Resolve takes the first match.
    auto it = std::find_if(set_.contacts.begin(), set_.contacts.end(),
                           [&](const Contact& c) { return c.serial == s; });
    if (it != set_.contacts.end()) {
      it->name = std::string(n);
    } else {
      set_.contacts.push_back(Contact{std::string(n), std::string(s)});
    }
  }
  Save();
  return Ok();
}

bool Hub::DeleteContact(std::string_view serial) {
  size_t removed;
  {
    MutexLock lock(&mu_);
    removed = std::erase_if(
        set_.contacts, [&](const Contact& c) { return c.serial == serial; });
  }
  // Returning before Save leaves the file untouched when nothing changed.
  if (removed == 0) return false;
  Save();
  return true;
}

// Contacts are tried before bare digits, so a known serial also gets its name. An empty address
// matches no contact, as stored names and serials are never empty, and ends in the error.
Result<Hub::Addressee> Hub::Resolve(std::string_view to) const {
  const std::string_view a = TrimSpace(to);
  {
    MutexLock lock(&mu_);
    for (const Contact& c : set_.contacts) {
      if (c.serial == a || utf8::EqualFold(c.name, a)) {
        return Addressee{c.serial, c.name};
      }
    }
  }
  if (ValidSerial(a)) return Addressee{std::string(a), ""};
  return NewInputError("A RockBLOCK serial has 7 digits");
}

Result<rockblock::Quote> Hub::Quote(std::string_view to,
                                    std::string_view text) const {
  BRM_ASSIGN_OR_RETURN(Addressee a, Resolve(to));
  BRM_ASSIGN_OR_RETURN(std::vector<std::string> parts, Split(text));
  BRM_ASSIGN_OR_RETURN(int credits, Credits(text));
  // Split has already refused more than 1032 bytes, so the casts to int cannot overflow.
  return rockblock::Quote{a.serial,
                          a.name,
                          static_cast<int>(text.size()),
                          static_cast<int>(parts.size()),
                          credits,
                          CreditsText(credits)};
}

Result<Msg> Hub::Send(std::string_view to, std::string_view text) {
  // Quoting first means that bad input is reported as such even when no modem is connected.
  BRM_ASSIGN_OR_RETURN(rockblock::Quote q, Quote(to, text));
  std::shared_ptr<Modem> modem;
  std::shared_ptr<Msg> msg;
  Msg copy;
  {
    MutexLock lock(&mu_);
    if (!modem_) return ErrNotConnected;
    msg = std::make_shared<Msg>();
    // Ids come from the hub's own counter, shared with received messages, and do not repeat as the
    // modem's ids do.
    msg->id = Sprintf("m%d", next_id_++);
    msg->out = true;
    msg->peer = q.to;
    msg->name = q.name;
    msg->text = std::string(text);
    msg->state = "queued";
    msg->parts = q.parts;
    msg->credits = q.credits;
    msg->cost = q.cost;
    msg->time = now_();
    AddLocked(msg);
    // Copied before the task starts, so the caller gets the state "queued" however fast the send
    // runs.
    copy = *msg;
    modem = modem_;
  }
  Result<void> started =
      tasks_.Go([this, modem, msg, serial = q.to, body = copy.text] {
        DoSend(modem, msg, serial, body);
      });
  if (!started.ok()) {
    MutexLock lock(&mu_);
    // The message is already in the list, so it stays there as failed although Send returns the
    // error.
    msg->state = "failed: " + started.error().text();
    return started.error();
  }
  return copy;
}

void Hub::DoSend(const std::shared_ptr<Modem>& m,
                 const std::shared_ptr<Msg>& msg, const std::string& serial,
                 const std::string& text) {
  FairMutexLock op(&op_);
  {
    MutexLock lock(&mu_);
    // The task may have waited long for op_; the modem it was started for can be gone or replaced
    // by now.
    if (modem_ != m) {
      msg->state = "failed: " + ErrNotConnected.text();
      return;
    }
    // Must be set before the send starts, because Changed uses it to find the message that a
    // report belongs to.
    current_ = msg;
    busy_ = "sending";
  }
  Modem::SendResult r = m->Send(serial, text);
  {
    MutexLock lock(&mu_);
    current_.reset();
    busy_.clear();
    if (!r.result.ok()) {
      last_err_ = r.result.error().text();
      // A failure that Changed already wrote is kept; this fills in the state when the driver
      // failed without such a report.
      if (msg->state.rfind("failed", 0) != 0) {
        msg->state = "failed: " + r.result.error().text();
      }
    }
  }
  // Must come before Lost, which clears modem_ and would make KeepStats discard these last
  // counters.
  KeepStats(m);
  if (!r.result.ok() && r.result.error().Is(ErrUnplugged)) {
    Lost(m, r.result.error());
  }
}

Result<void> Hub::Check() {
  std::shared_ptr<Modem> modem;
  {
    MutexLock lock(&mu_);
    if (!modem_) return ErrNotConnected;
    modem = modem_;
  }
  return tasks_.Go([this, modem] { DoCheck(modem); });
}

void Hub::DoCheck(const std::shared_ptr<Modem>& m) {
  FairMutexLock op(&op_);
  {
    MutexLock lock(&mu_);
    if (modem_ != m) return;
    busy_ = "checking";
    last_err_.clear();
  }
  Result<void> r = m->CheckMessages();
  {
    MutexLock lock(&mu_);
    busy_.clear();
    if (!r.ok()) last_err_ = r.error().text();
  }
  KeepStats(m);
  if (!r.ok() && r.error().Is(ErrUnplugged)) Lost(m, r.error());
}

// Runs without op_ and shares the modem with sends and checks through the modem's own lock. A lost
// modem ends the loop; other errors are only shown, and listening goes on. Expiry runs after each
// wait, even a failed one.
void Hub::Ring(const std::shared_ptr<Modem>& m, const StopSignal& stop,
               std::chrono::nanoseconds listen) {
  while (!stop->load()) {
    Result<void> r = m->Wait(listen);
    m->ExpireIncomplete();
    KeepStats(m);
    if (r.ok()) continue;
    if (r.error().Is(ErrUnplugged)) {
      Lost(m, r.error());
      return;
    }
    Fail(r.error());
  }
}

void Hub::Changed(const std::string& id, const State& s) {
  MutexLock lock(&mu_);
  // Send ids repeat (256 message numbers, and afresh at every connect), so a
  // report belongs to the message whose send is running whenever there is
  // one; only then is the id looked up.
  std::shared_ptr<Msg> target = current_;
  if (target) {
    // Remembering the id lets a report that comes after the send has ended still find its message.
    by_modem_[id] = target;
  } else {
    auto it = by_modem_.find(id);
    if (it == by_modem_.end()) return;
    target = it->second;
  }
  target->state = s.String();
}

void Hub::Received(const Message& m) {
  MutexLock lock(&mu_);
  auto msg = std::make_shared<Msg>();
  msg->id = Sprintf("m%d", next_id_++);
  msg->peer = m.from;
  if (!m.from.empty()) {
    // The name is copied as it is now; renaming the contact later does not change messages already
    // received.
    for (const Contact& c : set_.contacts) {
      if (c.serial == m.from) msg->name = c.name;
    }
  }
  msg->text = m.text;
  msg->parts = m.parts;
  msg->incomplete = m.incomplete;
  msg->time = m.at;
  AddLocked(std::move(msg));
}

void Hub::AddLocked(std::shared_ptr<Msg> msg) {
  msgs_.push_back(std::move(msg));
  if (msgs_.size() <= kMaxMessages) return;
  // Kept until the map is cleaned: its entries are found by this pointer and would otherwise hold
  // the removed message in memory. A send still running on it keeps its own reference and can go
  // on writing the state.
  std::shared_ptr<Msg> oldest = std::move(msgs_.front());
  msgs_.erase(msgs_.begin());
  std::erase_if(by_modem_, [&](const auto& kv) { return kv.second == oldest; });
}

std::vector<Msg> Hub::Messages() const {
  MutexLock lock(&mu_);
  std::vector<Msg> out;
  out.reserve(msgs_.size());
  // Copies, not pointers, since the records may only be read under mu_.
  for (const std::shared_ptr<Msg>& m : msgs_) out.push_back(*m);
  return out;
}

void Hub::SetTestTiming(std::chrono::nanoseconds listen,
                        std::function<void(std::chrono::nanoseconds)> sleep,
                        std::function<Time()> now) {
  MutexLock lock(&mu_);
  listen_ = listen;
  sleep_ = std::move(sleep);
  // Send stamps its messages with now_ too, so a new clock takes effect there at once, while the
  // other two are read at the next Connect.
  if (now) now_ = std::move(now);
}

}  // namespace brm::rockblock
