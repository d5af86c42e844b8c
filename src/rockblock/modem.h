// The driver of one RockBLOCK Iridium modem on an open serial stream.
//
// It speaks the modem's AT command set for short-burst data (SBD): it starts
// the modem ("AT", "AT&K0" for no flow control, "AT+SBDMTA=1" for ring
// alerts), sends a text as up to four framed SBD messages (frame.h), each
// written with AT+SBDWB and carried by an AT+SBDIX session with the network
// (up to four sessions, with pauses of 10, 30 and 60 s between them), reads
// the messages that the network holds for the modem with AT+SBDRB,
// reassembles multi-part messages, and notices the modem's unsolicited
// "SBDRING" line, which announces a waiting message.
//
// It reports to its owner through two callbacks in Config: every received
// message (OnReceive) and every step of an outgoing send (OnState).
//
// Ownership: a Modem shares its Stream with whoever opened it. The owner
// ends the modem by closing the stream: every operation then fails with
// ErrUnplugged, and the pauses between sessions end at once. Destroying the
// Modem closes the stream too, so that its reader task can be joined.
//
// Thread safety: all methods may be called from any thread. Each operation
// holds the modem's lock for its whole run: a whole Send of all parts with
// its pauses, a whole mailbox check, a whole Wait. The lock is fair, so a
// caller that waits for it gets it before a thread that releases it and asks
// again. OnReceive and OnState run on the operation's thread with the lock
// held; they must not call back into the same Modem.
#ifndef BRM_ROCKBLOCK_MODEM_H_
#define BRM_ROCKBLOCK_MODEM_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "rockblock/fair_mutex.h"
#include "rockblock/port_reader.h"
#include "rockblock/reassembler.h"
#include "rockblock/serial.h"

namespace brm::rockblock {

// The word of an outgoing send's state.
enum class Status { kQueued, kSent, kFailed };
// "queued", "sent" or "failed".
std::string_view StatusWord(Status s);

// One step of an outgoing send.
struct State {
  Status status = Status::kQueued;
  int part = 0;        // parts sent so far
  int parts = 0;       // parts in all
  std::string reason;  // why it failed; empty otherwise

  // The text the hub shows: "sent %d/%d" while parts remain, "failed: " and
  // the reason, else the status word.
  std::string String() const;
  bool operator==(const State&) const = default;
};

struct Config {
  // This device's own serial; a received frame whose prefix carries it
  // counts as coming from an unknown sender. May be empty.
  std::string own_serial;
  // The time allowed for one ordinary command; 0 or less means 3 s.
  std::chrono::nanoseconds cmd_timeout{0};
  // The time allowed for one SBD session (and the signal query); 0 or less
  // means 90 s.
  std::chrono::nanoseconds session_timeout{0};
  // The pause between session attempts. Empty means the driver's own pause,
  // which ends early when the stream fails.
  std::function<void(std::chrono::nanoseconds)> sleep;
  // The clock for received messages and reassembly; empty means the system
  // clock. Waits always run on the steady clock.
  std::function<Time()> now;
  // Called for every received message, whole or given up.
  std::function<void(const Message&)> on_receive;
  // Called at every step of a send, with the send id.
  std::function<void(const std::string& id, const State&)> on_state;
};

// Counters of one modem; they only grow.
struct Stats {
  int64_t sessions = 0;    // AT+SBDIX commands sent, whatever their outcome
  int64_t bad_frames = 0;  // received messages dropped as too long, damaged
                           // or not in this system's frame
  bool operator==(const Stats&) const = default;
};

class Modem {
 public:
  // What Send gives: the send id ("rb-<serial>-<number>", empty when the
  // input checks failed) and the outcome.
  struct SendResult {
    std::string id;
    Result<void> result;
  };

  // Starts the driver on stream: the reader task, then "AT", "AT&K0" and
  // "AT+SBDMTA=1", each with the command time limit. A modem that does not
  // answer gives ErrNoModem; ErrModemError and ErrUnplugged come unchanged.
  // On failure the stream has been closed.
  static Result<std::unique_ptr<Modem>> Open(std::shared_ptr<Stream> stream,
                                             Config cfg);
  ~Modem() = default;
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;

  // Sends text to the modem with serial `serial` as up to four frames of one
  // message number. The serial must be 7 digits (else the InputError "A
  // RockBLOCK serial has 7 digits") and the text must Split; both are
  // checked before anything is sent or reported. Reports "queued" (0 of N),
  // "sent" after each part, or "failed" with the parts sent so far. A failed
  // part ends the send; its error is the result.
  SendResult Send(std::string_view serial, std::string_view text) EXCLUDES(mu_);

  // One mailbox check: a session, and reading what the network holds.
  // ErrNoSatellite when the session found no satellite.
  Result<void> CheckMessages() EXCLUDES(mu_);

  // Waits up to d for a ring alert, dropping every other line. When one has
  // been seen (now or before), checks the mailbox at once and gives its
  // outcome. Otherwise no error after d; ErrUnplugged when the stream failed.
  Result<void> Wait(std::chrono::nanoseconds d) EXCLUDES(mu_);

  // Hands every message given up by the reassembler now to OnReceive.
  void ExpireIncomplete() EXCLUDES(mu_);

  // A copy of the counters.
  rockblock::Stats Stats() EXCLUDES(mu_);

  // The signal strength, 0 to 5 ("AT+CSQ" with the session time limit).
  Result<int> Signal() EXCLUDES(mu_);
  // Puts a text of 1 to 340 bytes without CR or LF into the outgoing buffer
  // ("AT+SBDWT="); otherwise the InputError "Text does not fit AT+SBDWT".
  Result<void> WriteText(std::string_view text) EXCLUDES(mu_);
  // The incoming buffer as text ("AT+SBDRT").
  Result<std::string> ReadText() EXCLUDES(mu_);

  // This link's description: "rockblock", 258 bytes a part, 4 parts.
  static std::string_view Name() { return "rockblock"; }
  static size_t MaxBytes() { return kMaxPartBytes; }
  static int MaxParts() { return kMaxParts; }
  // The credits of n bytes cut into 258-byte parts, as CreditsText gives.
  static std::string Cost(size_t n);

 private:
  using Clock = std::chrono::steady_clock;
  // One AT+SBDIX result, in the modem's order.
  struct Session {
    int64_t mo = 0;      // outgoing status; 0 to 4 mean success
    int64_t momsn = 0;   // outgoing message sequence number
    int64_t mt = 0;      // incoming status; 1 means a message came in
    int64_t mtmsn = 0;   // incoming message sequence number
    int64_t mtlen = 0;   // incoming message length
    int64_t queued = 0;  // further messages waiting at the network
  };
  // What ends a reply: the line that passes it.
  using EndTest = std::function<bool(std::string_view)>;
  // A reply: the lines before its end line (at most the last 64), and the
  // end line itself.
  struct Reply {
    std::vector<std::string> lines;
    std::string end;
  };

  Modem(std::unique_ptr<PortReader> reader, std::shared_ptr<Stream> stream,
        Config cfg);

  // Reply handling (modem_io.cpp).
  Result<void> Fill(Clock::time_point deadline) REQUIRES(mu_);
  Result<std::string> ReadLine(Clock::time_point deadline) REQUIRES(mu_);
  Result<std::string> ReadN(size_t n, Clock::time_point deadline) REQUIRES(mu_);
  Result<void> SkipEcho(std::string_view echo, Clock::time_point deadline)
      REQUIRES(mu_);
  void Drop() REQUIRES(mu_);
  Result<void> Write(std::string_view data) REQUIRES(mu_);
  Result<Reply> WaitFor(std::string_view echo, std::chrono::nanoseconds limit,
                        const EndTest& end) REQUIRES(mu_);
  Result<Reply> Cmd(std::string_view command, std::chrono::nanoseconds limit)
      REQUIRES(mu_);

  // The SBD steps (modem.cpp).
  Result<Session> RunSession() REQUIRES(mu_);
  Result<int> Sbdwb(std::string_view frame) REQUIRES(mu_);
  Result<void> WriteBinary(std::string_view frame) REQUIRES(mu_);
  Result<void> SendFrame(std::string_view frame) REQUIRES(mu_);
  Result<void> TakeMT(Session s) REQUIRES(mu_);
  Result<void> Mailbox() REQUIRES(mu_);
  Result<void> ReadMT() REQUIRES(mu_);
  Result<void> ClearMO() REQUIRES(mu_);
  void Pause(std::chrono::nanoseconds d) REQUIRES(mu_);
  void Deliver(const Message& m) REQUIRES(mu_);
  void Report(const std::string& id, State s) REQUIRES(mu_);

  static std::optional<Session> ParseSBDIX(std::string_view line);

  // Constant after construction.
  const std::shared_ptr<Stream> stream_;
  const Config cfg_;  // defaults filled in

  FairMutex mu_;
  std::string buf_ GUARDED_BY(mu_);    // received and not yet consumed
  uint8_t seq_ GUARDED_BY(mu_) = 0;    // the last message number used
  bool ring_ GUARDED_BY(mu_) = false;  // a ring alert not yet acted on
  Reassembler re_ GUARDED_BY(mu_);
  rockblock::Stats stats_ GUARDED_BY(mu_);

  // Last: its destructor closes the stream and joins the reader task.
  const std::unique_ptr<PortReader> reader_;
};

}  // namespace brm::rockblock

#endif  // BRM_ROCKBLOCK_MODEM_H_
