/*
 * Runs the modem as a loop on the fake's own thread: Run polls the master side, Feed cuts the
 * bytes into command lines and binary blocks, HandleCommand records and echoes a line, and Answer
 * works out the reply that Write sends. Test threads only change or read the shared state. Script,
 * mailbox and parser state are under mu_, the master descriptor under write_mu_, and the two are
 * not held together, so a slow write does not block a test that is queueing answers or reading
 * results.
 */
#include "rockblock/testing/fake_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>

#include "base/format.h"

namespace brm::rockblock::testing {

namespace {

constexpr std::string_view kOK = "\r\nOK\r\n";
// The largest payload that AT+SBDWB accepts here, not counting the two checksum bytes.
constexpr size_t kMaxBlock = 340;

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// High byte first: 258 (0x0102) becomes the bytes 01 02.
std::string BigEndian16(uint16_t v) {
  std::string out;
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
  return out;
}

}  // namespace

uint16_t FakeModem::Checksum(std::string_view data) {
  uint32_t sum = 0;
  // Without the cast a byte such as 0xFF would add -1 wherever char is signed.
  for (char c : data) sum += static_cast<unsigned char>(c);
  return static_cast<uint16_t>(sum & 0xFFFF);
}

Result<std::unique_ptr<FakeModem>> FakeModem::Start() {
  // Non-blocking, so that a write to a line nobody reads cannot hang a test.
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!master.valid()) return Error::Syscall("posix_openpt", errno);
  char name[128];
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
      ::ptsname_r(master.get(), name, sizeof name) != 0) {
    return Error::Syscall("pseudo-terminal", errno);
  }
  // The slave can be opened only after grantpt and unlockpt. O_NOCTTY keeps it from becoming the
  // test process's controlling terminal.
  BRM_ASSIGN_OR_RETURN(UniqueFd slave, OpenFile(name, O_RDWR | O_NOCTTY));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return Error::Syscall("eventfd", errno);
  std::unique_ptr<FakeModem> f(new FakeModem(
      std::move(master), std::move(slave), std::move(wake), name));
  // The task gets a plain pointer because f moves to the caller. The object stays put, and its
  // destructor joins the task before the members go.
  FakeModem* self = f.get();
  BRM_RETURN_IF_ERROR(f->task_.Go([self] { self->Run(); }));
  return f;
}

FakeModem::FakeModem(UniqueFd master, UniqueFd slave, UniqueFd wake,
                     std::string device)
    : device_(std::move(device)),
      slave_(std::move(slave)),
      wake_(std::move(wake)),
      master_(std::move(master)) {}

// Unplug joins Run, which has then closed the master itself. The second close matters when the
// task never started, as when Go fails in Start.
FakeModem::~FakeModem() {
  Unplug();
  CloseMaster();
}

void FakeModem::CloseMaster() {
  MutexLock lock(&write_mu_);
  master_.reset();
}

void FakeModem::Run() {
  // Only Run closes the master, at its end, so the number stays valid here.
  int master;
  {
    MutexLock lock(&write_mu_);
    master = master_.get();
  }
  char buf[1024];
  for (;;) {
    pollfd p[2] = {{master, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before the data, so an unplug wins over bytes still waiting to be read. With no
    // wake-up, poll must have returned for the master, hang-ups and errors included, and the read
    // below tells which.
    if (p[1].revents != 0) break;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    if (!Feed(std::string_view(buf, static_cast<size_t>(n)))) break;
  }
  // However the fake stops, the line goes down with it.
  CloseMaster();
}

// A parser whose state lives in members, so a line or block may be split over several reads. After
// "AT+SBDWB=5" and its CR, binary_left_ is 7 and the next 7 bytes go to block_ even if one is a
// CR. The lock is dropped on each turn before Write and HandleCommand, since one may block and the
// other locks mu_ itself.
bool FakeModem::Feed(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    std::string out;
    std::optional<std::string> command;
    {
      MutexLock lock(&mu_);
      if (binary_left_ > 0) {
        size_t take = std::min(binary_left_, bytes.size() - i);
        block_.append(bytes.substr(i, take));
        i += take;
        binary_left_ -= take;
        if (binary_left_ == 0) {
          out = TakeBlock(block_);
          block_.clear();
        }
      } else {
        char c = bytes[i++];
        if (c == '\r') {
          // A CR with nothing before it still gives a command, the empty line.
          command = std::exchange(line_, std::string());
        } else if (c != '\n') {
          line_.push_back(c);
        }
      }
    }
    if (!out.empty()) Write(out);
    if (command && !HandleCommand(*command)) return false;
  }
  return true;
}

// Returns false to end Run and so drop the line. The command is recorded first, so Commands() also
// shows one that unplugs the modem or meets silence.
bool FakeModem::HandleCommand(const std::string& line) {
  std::string echo;
  bool hold = false;
  {
    MutexLock lock(&mu_);
    commands_.push_back(line);
    changed_.SignalAll();
    if (unplug_on_ && StartsWith(line, *unplug_on_)) return false;
    if (silent_) return true;
    if (echo_) echo = line + "\r";
    if (hold_ && StartsWith(line, *hold_)) {
      // Cleared at once, so one HoldNext holds one command.
      hold_.reset();
      hold = true;
    }
  }
  if (!echo.empty()) Write(echo);
  std::string reply;
  {
    MutexLock lock(&mu_);
    // Waiting on changed_ gives up mu_, so tests can go on scripting meanwhile. A Release made
    // before the hold stays set and lets it through at once; Unplug also ends the wait.
    if (hold) {
      held_ = true;
      changed_.SignalAll();
      while (!released_ && !stopping_) changed_.Wait(&mu_);
      held_ = false;
      released_ = false;
      if (stopping_) return false;
    }
    // Worked out after the hold, so a message or one-off reply added while the command waited
    // still counts.
    reply = Answer(line);
  }
  Write(reply);
  return true;
}

// Scripted replies come first, in the order they were added, and are used up. They replace the
// command's effects too: a scripted answer to AT+SBDWB= leaves binary_left_ at 0, so bytes that
// follow are read as command lines.
std::string FakeModem::Answer(const std::string& line) {
  for (auto it = replies_.begin(); it != replies_.end(); ++it) {
    if (StartsWith(line, it->first)) {
      std::string r = std::move(it->second);
      replies_.erase(it);
      return r;
    }
  }
  if (line == "AT" || line == "AT&K0") return std::string(kOK);
  if (line == "ATE0" || line == "ATE1") {
    echo_ = line == "ATE1";
    return std::string(kOK);
  }
  if (line == "AT+SBDMTA=0" || line == "AT+SBDMTA=1") {
    ring_alerts_ = line == "AT+SBDMTA=1";
    return std::string(kOK);
  }
  if (StartsWith(line, "AT+SBDWB=")) {
    std::string_view n = std::string_view(line).substr(9);
    size_t len = 0;
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), len);
    // The whole rest of the line must be a number from 1 to 340. "341", "12x" and an empty length
    // get status 3, and no block is then expected.
    if (ec != std::errc() || end != n.data() + n.size() || len < 1 ||
        len > kMaxBlock) {
      return "\r\n3\r\n" + std::string(kOK);
    }
    // The two extra bytes are the checksum that follows the payload.
    binary_left_ = len + 2;
    return "\r\nREADY\r\n";
  }
  if (line == "AT+SBDIX" || line == "AT+SBDIXA") return Session();
  if (line == "AT+SBDD0" || line == "AT+SBDD1" || line == "AT+SBDD2") {
    // 0 clears the outgoing buffer, 1 the received message, 2 both.
    if (line != "AT+SBDD1") mo_.clear();
    if (line != "AT+SBDD0") mt_.reset();
    return "\r\n0\r\n" + std::string(kOK);
  }
  if (line == "AT+SBDRB") return ReadBinary();
  if (line == "AT+CSQ") return "\r\n+CSQ:5\r\n" + std::string(kOK);
  if (StartsWith(line, "AT+SBDWT=")) {
    mo_ = line.substr(9);
    return std::string(kOK);
  }
  if (line == "AT+SBDRT") {
    return "\r\n+SBDRT:\r\n" + (mt_ ? mt_->sbd : std::string()) + "\r\n" +
           std::string(kOK);
  }
  return "\r\nERROR\r\n";
}

// The block has at least 3 bytes, as Answer refuses a length of 0, so taking off the checksum
// cannot wrap. "hi" sums to 0x68 + 0x69 = 0xD1 and must end in 00 D1.
std::string FakeModem::TakeBlock(std::string_view block) {
  if (silent_) return "";
  std::string_view data = block.substr(0, block.size() - 2);
  const uint16_t sum = static_cast<uint16_t>(
      (static_cast<unsigned char>(block[block.size() - 2]) << 8) |
      static_cast<unsigned char>(block.back()));
  int digit = Checksum(data) == sum ? 0 : 2;
  // A queued digit overrides the checksum result both ways: 0 stores a block with a wrong sum, and
  // any other digit leaves mo_ as it was.
  if (!write_status_.empty()) {
    digit = write_status_.front();
    write_status_.pop_front();
  }
  if (digit == 0) mo_ = std::string(data);
  return Sprintf("\r\n%d\r\n", digit) + std::string(kOK);
}

std::string FakeModem::Session() {
  int mo = 0;
  if (!session_status_.empty()) {
    mo = session_status_.front();
    session_status_.pop_front();
  }
  // A failed session moves nothing: the outgoing buffer, the inbox and both counters stay for the
  // next try.
  if (mo >= 5) {
    return Sprintf("\r\n+SBDIX: %d, %d, 2, %d, 0, 0\r\n", mo, momsn_, mtmsn_) +
           std::string(kOK);
  }
  // The buffer is kept after delivery, so a further session sends it again unless AT+SBDD0 or
  // AT+SBDD2 clears it.
  if (!mo_.empty()) {
    delivered_.push_back(mo_);
    ++momsn_;
  }
  int mt = 0;
  size_t mtlen = 0;
  // With an empty inbox, mt_ keeps the message of an earlier session.
  if (!inbox_.empty()) {
    mt_ = std::move(inbox_.front());
    inbox_.pop_front();
    mt = 1;
    ++mtmsn_;
    mtlen = mt_->sbd.size();
  }
  // On a new fake with "hi" to send and two messages waiting, the first of 20 bytes, this gives
  // "0, 1, 1, 1, 20, 1". The length is the real size, not the one given to AddInboundRaw.
  return Sprintf("\r\n+SBDIX: %d, %d, %d, %d, %d, %d\r\n", mo, momsn_, mt,
                 mtmsn_, mtlen, inbox_.size()) +
         std::string(kOK);
}

// Reading does not clear the message, so it can be read again. With none, length and checksum are
// both zero.
std::string FakeModem::ReadBinary() {
  Inbound m = mt_.value_or(Inbound{"", 0, 0});
  return BigEndian16(m.length) + m.sbd + BigEndian16(m.checksum) +
         std::string(kOK);
}

void FakeModem::SetEcho(bool on) {
  MutexLock lock(&mu_);
  echo_ = on;
}

void FakeModem::SetSilent(bool on) {
  MutexLock lock(&mu_);
  silent_ = on;
}

void FakeModem::ReplyOnce(std::string prefix, std::string reply) {
  MutexLock lock(&mu_);
  replies_.emplace_back(std::move(prefix), std::move(reply));
}

void FakeModem::HoldNext(std::string prefix) {
  MutexLock lock(&mu_);
  hold_ = std::move(prefix);
}

void FakeModem::Release() {
  MutexLock lock(&mu_);
  released_ = true;
  changed_.SignalAll();
}

bool FakeModem::WaitHeld(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(&mu_);
  // changed_ also signals other events, so the state is tested after each wake-up, against one
  // fixed deadline.
  while (!held_) {
    if (!changed_.WaitUntil(&mu_, deadline) && !held_) return false;
  }
  return true;
}

void FakeModem::UnplugOn(std::string prefix) {
  MutexLock lock(&mu_);
  unplug_on_ = std::move(prefix);
}

void FakeModem::QueueSessionStatus(std::vector<int> mo) {
  MutexLock lock(&mu_);
  session_status_.insert(session_status_.end(), mo.begin(), mo.end());
}

void FakeModem::QueueWriteStatus(std::vector<int> digits) {
  MutexLock lock(&mu_);
  write_status_.insert(write_status_.end(), digits.begin(), digits.end());
}

void FakeModem::AddInbound(std::string sbd) {
  const uint16_t len = static_cast<uint16_t>(sbd.size());
  const uint16_t sum = Checksum(sbd);
  // Length and checksum are taken above, before sbd is moved away.
  AddInboundRaw(std::move(sbd), len, sum);
}

void FakeModem::AddInboundRaw(std::string sbd, uint16_t length,
                              uint16_t checksum) {
  MutexLock lock(&mu_);
  inbox_.push_back(Inbound{std::move(sbd), length, checksum});
}

// Does not pass through the command loop, so the alert can land between an echo and its answer.
void FakeModem::Ring() { Write("\r\nSBDRING\r\n"); }

// Holds write_mu_ until all bytes are out, so a ring cannot split a reply. Once the master is
// closed, the bytes are dropped silently.
void FakeModem::Write(std::string_view bytes) {
  MutexLock lock(&write_mu_);
  while (master_.valid() && !bytes.empty()) {
    ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    // A line that nobody drains for a second drops what is left, as a
    // modem's full buffer would.
    pollfd p{master_.get(), POLLOUT, 0};
    if (errno != EAGAIN || ::poll(&p, 1, 1000) <= 0) return;
  }
}

// Run may be waiting in a held command or in poll, so both are woken: the first by stopping_, the
// second by the eventfd. Calling it again does no harm.
void FakeModem::Unplug() {
  // Run closes the master as it ends.
  {
    MutexLock lock(&mu_);
    stopping_ = true;
    changed_.SignalAll();
  }
  uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  task_.Wait();
}

std::vector<std::string> FakeModem::Commands() const {
  MutexLock lock(&mu_);
  return commands_;
}

std::vector<std::string> FakeModem::Delivered() const {
  MutexLock lock(&mu_);
  return delivered_;
}

bool FakeModem::WaitCommands(size_t n,
                             std::chrono::milliseconds timeout) const {
  return WaitUntil(
      [n](const std::vector<std::string>& c) { return c.size() >= n; },
      timeout);
}

// pred runs with mu_ held, so it must judge by the list it is given and not call methods that lock
// mu_.
bool FakeModem::WaitUntil(
    const std::function<bool(const std::vector<std::string>&)>& pred,
    std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(&mu_);
  while (!pred(commands_)) {
    if (!changed_.WaitUntil(&mu_, deadline) && !pred(commands_)) return false;
  }
  return true;
}

}  // namespace brm::rockblock::testing
