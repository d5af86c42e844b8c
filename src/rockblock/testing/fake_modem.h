// A scripted RockBLOCK modem on a pseudo-terminal, for tests.
//
// FakeModem opens a pseudo-terminal and plays the modem on its master side,
// speaking the SBD AT dialogue as a RockBLOCK 9603 does: it echoes each
// command line (unless echo is off), answers with CR LF framed lines and
// "OK", takes binary blocks after AT+SBDWB=n ("READY", the block and its
// 2-byte checksum, then a status digit), runs AT+SBDIX sessions against a
// network mailbox (outgoing messages are "delivered", waiting incoming
// messages are moved into the modem one per session), hands the received
// message out with AT+SBDRB (2-byte length, the bytes, 2-byte checksum,
// "OK"), and can ring ("SBDRING") or be unplugged (the master is closed) at
// any moment. The code under test opens device() with the real serial
// opener, so the line settings are exercised too: the pseudo-terminal starts
// with echo and CR/LF translation on, as a fresh terminal does.
//
// Script knobs change the answers: one-off raw replies, session outcomes,
// write status digits, held answers (a session that takes as long as the
// test wants), unplugging on a given command. Every method may be called
// from any thread; the fake answers on a thread of its own, joined when it
// is destroyed.
//
//   BRM_ASSIGN_OR_RETURN(auto fake, FakeModem::Start());
//   auto hub = NewHub(dir, OpenSerial,
//                     [&]() -> Result<std::vector<std::string>> {
//                       return std::vector<std::string>{fake->device()};
//                     });
//   hub->Connect(fake->device());
//   fake->AddInbound(EncodeFrame("7654321", 1, 1, 1, "hello"));
//   fake->Ring();  // the hub's ring listener reads "hello" from the mailbox
#ifndef BRM_ROCKBLOCK_TESTING_FAKE_MODEM_H_
#define BRM_ROCKBLOCK_TESTING_FAKE_MODEM_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/unique_fd.h"

namespace brm::rockblock::testing {

class FakeModem {
 public:
  static Result<std::unique_ptr<FakeModem>> Start();
  ~FakeModem();
  FakeModem(const FakeModem&) = delete;
  FakeModem& operator=(const FakeModem&) = delete;

  // The serial device to open (the pseudo-terminal's slave, /dev/pts/N).
  const std::string& device() const { return device_; }

  // Echo of command lines; on at start, as on the real modem.
  void SetEcho(bool on) EXCLUDES(mu_);
  // A silent modem takes everything and answers nothing.
  void SetSilent(bool on) EXCLUDES(mu_);
  // The next command line that begins with prefix gets reply (raw bytes,
  // written after the echo) instead of its usual answer.
  void ReplyOnce(std::string prefix, std::string reply) EXCLUDES(mu_);
  // The answer to the next command line that begins with prefix waits
  // (after its echo) until Release().
  void HoldNext(std::string prefix) EXCLUDES(mu_);
  void Release() EXCLUDES(mu_);
  // True once a held command is waiting, within timeout.
  bool WaitHeld(std::chrono::milliseconds timeout) EXCLUDES(mu_);
  // Unplugs when the next command line that begins with prefix arrives.
  void UnplugOn(std::string prefix) EXCLUDES(mu_);
  // The outgoing status (mo) of the next sessions, one each; 0 when none is
  // queued. 5 and above mean no satellite.
  void QueueSessionStatus(std::vector<int> mo) EXCLUDES(mu_);
  // The status digits answered after the next binary blocks, one each; when
  // none is queued, 0 for a right checksum and 2 for a wrong one.
  void QueueWriteStatus(std::vector<int> digits) EXCLUDES(mu_);
  // A message that waits at the network for this modem.
  void AddInbound(std::string sbd) EXCLUDES(mu_);
  // The same with the length and checksum that AT+SBDRB will announce.
  void AddInboundRaw(std::string sbd, uint16_t length, uint16_t checksum)
      EXCLUDES(mu_);
  // Sends the unsolicited ring alert now.
  void Ring();
  // Sends raw bytes to the driver now.
  void Write(std::string_view bytes);
  // Closes the line, as pulling the USB cable does.
  void Unplug() EXCLUDES(mu_);

  // Every command line received so far, without its CR ("AT", "AT&K0", ...).
  std::vector<std::string> Commands() const EXCLUDES(mu_);
  // The outgoing messages that sessions carried to the network, in order.
  std::vector<std::string> Delivered() const EXCLUDES(mu_);
  // True once at least n command lines have come, within timeout.
  bool WaitCommands(size_t n, std::chrono::milliseconds timeout) const
      EXCLUDES(mu_);
  // True once pred holds for the command list, within timeout.
  bool WaitUntil(
      const std::function<bool(const std::vector<std::string>&)>& pred,
      std::chrono::milliseconds timeout) const EXCLUDES(mu_);

  // The SBD checksum of data: the sum of its bytes modulo 65536.
  static uint16_t Checksum(std::string_view data);

 private:
  struct Inbound {
    std::string sbd;
    uint16_t length;
    uint16_t checksum;
  };

  FakeModem(UniqueFd master, UniqueFd slave, UniqueFd wake, std::string device);
  void Run() EXCLUDES(mu_);
  // Handles received bytes; returns false once the line is unplugged.
  bool Feed(std::string_view bytes) EXCLUDES(mu_);
  bool HandleCommand(const std::string& line) EXCLUDES(mu_);
  std::string Answer(const std::string& line) REQUIRES(mu_);
  std::string TakeBlock(std::string_view block) REQUIRES(mu_);
  std::string Session() REQUIRES(mu_);
  std::string ReadBinary() REQUIRES(mu_);
  void CloseMaster() EXCLUDES(write_mu_);

  const std::string device_;
  const UniqueFd slave_;  // held open so the line stays up between connections
  const UniqueFd wake_;   // an eventfd that ends Run

  Mutex write_mu_;  // one write to the master at a time
  UniqueFd master_ GUARDED_BY(write_mu_);

  mutable Mutex mu_;
  mutable CondVar changed_;
  bool stopping_ GUARDED_BY(mu_) = false;
  bool echo_ GUARDED_BY(mu_) = true;
  bool silent_ GUARDED_BY(mu_) = false;
  bool ring_alerts_ GUARDED_BY(mu_) = false;
  std::vector<std::pair<std::string, std::string>> replies_ GUARDED_BY(mu_);
  std::optional<std::string> hold_ GUARDED_BY(mu_);
  bool held_ GUARDED_BY(mu_) = false;
  bool released_ GUARDED_BY(mu_) = false;
  std::optional<std::string> unplug_on_ GUARDED_BY(mu_);
  std::deque<int> session_status_ GUARDED_BY(mu_);
  std::deque<int> write_status_ GUARDED_BY(mu_);
  std::deque<Inbound> inbox_ GUARDED_BY(mu_);
  std::optional<Inbound> mt_ GUARDED_BY(mu_);  // the message in the modem
  std::string mo_ GUARDED_BY(mu_);             // the outgoing buffer
  int momsn_ GUARDED_BY(mu_) = 0;
  int mtmsn_ GUARDED_BY(mu_) = 0;
  std::string line_ GUARDED_BY(mu_);        // a command line being received
  size_t binary_left_ GUARDED_BY(mu_) = 0;  // bytes of a block still due
  std::string block_ GUARDED_BY(mu_);
  std::vector<std::string> commands_ GUARDED_BY(mu_);
  std::vector<std::string> delivered_ GUARDED_BY(mu_);

  TaskGroup task_;  // last
};

}  // namespace brm::rockblock::testing

#endif  // BRM_ROCKBLOCK_TESTING_FAKE_MODEM_H_
