/*
 * Runs the modem's SBD operations as nested steps. Send cuts a text into frames; each is written
 * into the modem's outgoing buffer, carried by a session that is retried after pauses, and then
 * cleared. A session's result also tells whether a message came in, so sending and mailbox checks
 * end in the same receive loop, which feeds checked frames to the reassembler and its finished
 * messages to the callback. Public operations on the modem take mu_ and the private steps rely on
 * it being held, so a private step must not call a public one. Each reply has to be read to its
 * end before the next command is written.
 */
#include "rockblock/modem.h"

#include <array>
#include <charconv>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "rockblock/errors.h"
#include "rockblock/frame.h"

namespace brm::rockblock {

namespace {

constexpr std::chrono::seconds kDefaultCmdTimeout{3};
constexpr std::chrono::seconds kDefaultSessionTimeout{90};
// The pauses after the first, second and third session that found no
// satellite; the fourth such session ends the send.
constexpr std::array<std::chrono::seconds, 3> kRetryPauses = {
    std::chrono::seconds(10), std::chrono::seconds(30),
    std::chrono::seconds(60)};
// At most one more than the size of kRetryPauses: SendFrame indexes that array with attempt - 1
// after each failed try but the last, so 4 tries use indexes 0 to 2.
constexpr int kSessionTries = 4;
// Sessions beyond the first that one report of waiting messages may lead to.
constexpr int kMaxFollowUpSessions = 8;
// The most that AT+SBDWB takes; this system's frames are at most 270 bytes.
constexpr size_t kMaxBinaryBytes = 340;
constexpr size_t kMaxWriteTextBytes = 340;

bool IsFinal(std::string_view line) { return line == "OK" || line == "ERROR"; }

// The SBD checksum: the sum of all bytes, modulo 65536.
uint16_t Checksum(std::string_view data) {
  // The sum is kept in 32 bits and cut at the end. 340 bytes of 0xFF add up to 86700, which gives
  // 86700 - 65536 = 21164.
  uint32_t sum = 0;
  for (char c : data) sum += static_cast<unsigned char>(c);
  return static_cast<uint16_t>(sum & 0xFFFF);
}

// Needs at least two bytes. The casts keep a byte of 0x80 or more from being sign-extended: 0x01
// 0x0E gives 270.
uint16_t BigEndian16(std::string_view two) {
  return static_cast<uint16_t>((static_cast<unsigned char>(two[0]) << 8) |
                               static_cast<unsigned char>(two[1]));
}

// A decimal integer of 0 or more, digits only.
std::optional<int64_t> ParseCount(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports overflow through ec and stops early at a stray character, so "12a" fails on
  // end. The test for '-' is needed for "-0", which would otherwise pass as 0.
  if (ec != std::errc() || end != s.data() + s.size() || s[0] == '-') {
    return std::nullopt;
  }
  return v;
}

}  // namespace

std::string_view StatusWord(Status s) {
  switch (s) {
    case Status::kQueued:
      return "queued";
    case Status::kSent:
      return "sent";
    case Status::kFailed:
      return "failed";
  }
  // Reached only with a value outside the three enumerators.
  return "queued";
}

std::string State::String() const {
  // Part 1 of 3 gives "sent 1/3"; once part equals parts the text is plain "sent".
  if (status == Status::kSent && part < parts) {
    return Sprintf("sent %d/%d", part, parts);
  }
  if (status == Status::kFailed && !reason.empty()) return "failed: " + reason;
  return std::string(StatusWord(status));
}

Modem::Modem(std::unique_ptr<PortReader> reader, std::shared_ptr<Stream> stream,
             Config cfg)
    : stream_(std::move(stream)),
      cfg_(std::move(cfg)),
      reader_(std::move(reader)) {}

Result<std::unique_ptr<Modem>> Modem::Open(std::shared_ptr<Stream> stream,
                                           Config cfg) {
  if (cfg.cmd_timeout <= std::chrono::nanoseconds::zero()) {
    cfg.cmd_timeout = kDefaultCmdTimeout;
  }
  if (cfg.session_timeout <= std::chrono::nanoseconds::zero()) {
    cfg.session_timeout = kDefaultSessionTimeout;
  }
  if (!cfg.now) cfg.now = [] { return Time::Now(); };
  Result<std::unique_ptr<PortReader>> reader = PortReader::Start(stream);
  if (!reader.ok()) {
    // No Modem exists yet whose destructor would close the stream, so it is closed here. The error
    // returns further down leave that to m.
    stream->Close();
    return reader.error();
  }
  std::unique_ptr<Modem> m(
      new Modem(std::move(*reader), std::move(stream), std::move(cfg)));
  {
    // The lock lives in an inner block, so an early return releases it before m, which owns the
    // mutex, is destroyed.
    FairMutexLock lock(&m->mu_);
    // Numbering starts from the low byte of the clock instead of a fixed value, so successive runs
    // need not start alike. Send increments before use, and 255 wraps to 0.
    m->seq_ = static_cast<uint8_t>(m->cfg_.now().UnixNanos() & 0xFF);
    for (std::string_view c : {"AT", "AT&K0", "AT+SBDMTA=1"}) {
      Result<Reply> r = m->Cmd(c, m->cfg_.cmd_timeout);
      if (r.ok()) continue;
      if (r.error().Is(ErrNoAnswer)) return ErrNoModem;
      return r.error();
    }
  }
  return m;
}

Modem::SendResult Modem::Send(std::string_view serial, std::string_view text) {
  if (!ValidSerial(serial)) {
    return {"", NewInputError("A RockBLOCK serial has 7 digits")};
  }
  Result<std::vector<std::string>> parts = Split(text);
  if (!parts.ok()) return {"", parts.error()};
  // Taken only after the input checks, so bad input is refused without waiting for a running
  // operation.
  FairMutexLock lock(&mu_);
  ++seq_;
  const std::string id = Sprintf("rb-%s-%d", serial, seq_);
  const int n = static_cast<int>(parts->size());
  Report(id, State{Status::kQueued, 0, n, ""});
  for (int i = 0; i < n; ++i) {
    Result<void> r =
        SendFrame(EncodeFrame(serial, seq_, i + 1, n, (*parts)[i]));
    if (!r.ok()) {
      // i counts the parts already sent: a failure on the third of four parts reports 2 of 4.
      Report(id, State{Status::kFailed, i, n, r.error().text()});
      return {id, r.error()};
    }
    Report(id, State{Status::kSent, i + 1, n, ""});
  }
  return {id, Ok()};
}

Result<void> Modem::CheckMessages() {
  FairMutexLock lock(&mu_);
  return Mailbox();
}

Result<void> Modem::Wait(std::chrono::nanoseconds d) {
  FairMutexLock lock(&mu_);
  const Clock::time_point deadline = Clock::now() + d;
  for (;;) {
    // Tested before the deadline, so an alert noted earlier leads to a mailbox check even when d
    // is 0.
    if (ring_) return Mailbox();
    if (Clock::now() >= deadline) return Ok();
    Result<std::string> line = ReadLine(deadline);
    if (!line.ok()) {
      // Running out of time is the normal end of a quiet wait, not an error.
      if (line.error().Is(ErrNoAnswer)) return Ok();
      return line.error();
    }
    if (*line == "SBDRING") ring_ = true;
  }
}

void Modem::ExpireIncomplete() {
  FairMutexLock lock(&mu_);
  for (const Message& m : re_.Expire(cfg_.now())) Deliver(m);
}

rockblock::Stats Modem::Stats() {
  FairMutexLock lock(&mu_);
  return stats_;
}

Result<int> Modem::Signal() {
  FairMutexLock lock(&mu_);
  BRM_ASSIGN_OR_RETURN(Reply reply, Cmd("AT+CSQ", cfg_.session_timeout));
  for (const std::string& line : reply.lines) {
    if (line.rfind("+CSQ:", 0) != 0) continue;
    std::optional<int64_t> v = ParseCount(TrimSpace(line.substr(5)));
    if (!v || *v > 5) return Errorf("rockblock: bad signal %q", line);
    return static_cast<int>(*v);
  }
  return Error("rockblock: no +CSQ in reply");
}

Result<void> Modem::WriteText(std::string_view text) {
  // A CR ends an AT command, so one inside the text would cut the command short.
  if (text.empty() || text.size() > kMaxWriteTextBytes ||
      text.find_first_of("\r\n") != std::string_view::npos) {
    return NewInputError("Text does not fit AT+SBDWT");
  }
  FairMutexLock lock(&mu_);
  std::string command = "AT+SBDWT=";
  command += text;
  BRM_RETURN_IF_ERROR(Cmd(command, cfg_.cmd_timeout));
  return Ok();
}

Result<std::string> Modem::ReadText() {
  FairMutexLock lock(&mu_);
  BRM_ASSIGN_OR_RETURN(Reply reply, Cmd("AT+SBDRT", cfg_.cmd_timeout));
  const std::vector<std::string>& lines = reply.lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("+SBDRT:", 0) != 0) continue;
    std::string text(TrimSpace(std::string_view(lines[i]).substr(7)));
    // The modem puts the text on the line after "+SBDRT:".
    if (text.empty() && i + 1 < lines.size()) return lines[i + 1];
    return text;
  }
  return Error("rockblock: no +SBDRT in reply");
}

std::string Modem::Cost(size_t n) {
  int credits = 0;
  // Credits are added up part by part, not on the total: 600 bytes count as parts of 258, 258 and
  // 84. Zero bytes cost 0 credits.
  while (n > 0) {
    size_t part = std::min(n, kMaxPartBytes);
    credits += PartCredits(part);
    n -= part;
  }
  return CreditsText(credits);
}

// Accepts a line only with exactly six counts; one bad field rejects it all. "+SBDIX: 0, 12, 1, 7,
// 270, 2" means sent, one message of 270 bytes received, and two more waiting.
std::optional<Modem::Session> Modem::ParseSBDIX(std::string_view line) {
  constexpr std::string_view kHead = "+SBDIX:";
  if (line.substr(0, kHead.size()) != kHead) return std::nullopt;
  std::vector<std::string> fields = brm::Split(line.substr(kHead.size()), ",");
  if (fields.size() != 6) return std::nullopt;
  std::array<int64_t, 6> v{};
  for (size_t i = 0; i < fields.size(); ++i) {
    std::optional<int64_t> n = ParseCount(TrimSpace(fields[i]));
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return Session{v[0], v[1], v[2], v[3], v[4], v[5]};
}

Result<Modem::Session> Modem::RunSession() {
  ++stats_.sessions;
  BRM_ASSIGN_OR_RETURN(Reply reply, Cmd("AT+SBDIX", cfg_.session_timeout));
  for (const std::string& line : reply.lines) {
    if (std::optional<Session> s = ParseSBDIX(line)) return *s;
  }
  return Error("rockblock: no +SBDIX in reply");
}

Result<int> Modem::Sbdwb(std::string_view frame) {
  const std::string command = Sprintf("AT+SBDWB=%d", frame.size());
  BRM_RETURN_IF_ERROR(Write(command + "\r"));
  BRM_RETURN_IF_ERROR(WaitFor(command, cfg_.cmd_timeout,
                              [](std::string_view l) { return l == "READY"; }));
  // The block and its checksum go in one write: the modem takes the binary
  // block without a gap.
  std::string block(frame);
  const uint16_t sum = Checksum(frame);
  // High byte first: a sum of 21164 (0x52AC) goes out as 0x52, 0xAC.
  block.push_back(static_cast<char>(sum >> 8));
  block.push_back(static_cast<char>(sum & 0xFF));
  BRM_RETURN_IF_ERROR(Write(block));
  BRM_ASSIGN_OR_RETURN(Reply digit,
                       WaitFor("", cfg_.cmd_timeout, [](std::string_view l) {
                         return l.size() == 1 && l[0] >= '0' && l[0] <= '9';
                       }));
  // The final line after the digit is consumed too, or the next command would find it ahead of its
  // own reply.
  BRM_RETURN_IF_ERROR(WaitFor("", cfg_.cmd_timeout, IsFinal));
  return digit.end[0] - '0';
}

Result<void> Modem::WriteBinary(std::string_view frame) {
  if (frame.size() > kMaxBinaryBytes) return NewInputError("Too long");
  // The modem answers 2 when the checksum did not match what it received:
  // the block is written once more.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    BRM_ASSIGN_OR_RETURN(int status, Sbdwb(frame));
    if (status == 0) return Ok();
    // Only a checksum mismatch is worth a second write; any other nonzero digit fails at once.
    if (status != 2) break;
  }
  return ErrNotTaken;
}

Result<void> Modem::SendFrame(std::string_view frame) {
  BRM_RETURN_IF_ERROR(WriteBinary(frame));
  for (int attempt = 1;; ++attempt) {
    BRM_ASSIGN_OR_RETURN(Session s, RunSession());
    if (s.mo <= 4) {
      // Cleared before TakeMT, whose follow-up sessions would otherwise send the same frame again.
      BRM_RETURN_IF_ERROR(ClearMO());
      return TakeMT(s);
    }
    if (attempt == kSessionTries) {
      // The frame is not left in the modem for a later session to send.
      (void)ClearMO();
      return ErrNoSatellite;
    }
    Pause(kRetryPauses[attempt - 1]);
  }
}

// Reads the message that session s brought in, then runs further sessions while the network
// reports more. The count is tested after the read, so the message of the eighth follow-up is
// still fetched.
Result<void> Modem::TakeMT(Session s) {
  for (int count = 0;; ++count) {
    if (s.mt == 1) BRM_RETURN_IF_ERROR(ReadMT());
    if (s.queued == 0 || count == kMaxFollowUpSessions) return Ok();
    BRM_ASSIGN_OR_RETURN(s, RunSession());
    // The outgoing part is already settled, so a follow-up that finds no satellite just ends the
    // loop without an error.
    if (s.mo >= 5) return Ok();
  }
}

Result<void> Modem::Mailbox() {
  // Cleared before the session, not after, so an alert noted while it runs is not wiped.
  ring_ = false;
  BRM_ASSIGN_OR_RETURN(Session s, RunSession());
  if (s.mo >= 5) return ErrNoSatellite;
  return TakeMT(s);
}

// The reply is binary: a two-byte length, the message, a two-byte checksum, then a final line. It
// must be read by count, since the message may itself contain line ends.
Result<void> Modem::ReadMT() {
  BRM_RETURN_IF_ERROR(Write("AT+SBDRB\r"));
  BRM_RETURN_IF_ERROR(SkipEcho("AT+SBDRB", Clock::now() + cfg_.cmd_timeout));
  BRM_ASSIGN_OR_RETURN(std::string head,
                       ReadN(2, Clock::now() + cfg_.cmd_timeout));
  const size_t len = BigEndian16(head);
  if (len > kMaxFrameBytes) {
    // Not one of this system's messages, and no telling where it ends.
    ++stats_.bad_frames;
    Drop();
    return Ok();
  }
  BRM_ASSIGN_OR_RETURN(std::string body,
                       ReadN(len + 2, Clock::now() + cfg_.cmd_timeout));
  // Read before the message is judged, so a damaged one still leaves the input at the end of its
  // reply.
  BRM_RETURN_IF_ERROR(WaitFor("", cfg_.cmd_timeout, IsFinal));
  const std::string_view sbd = std::string_view(body).substr(0, len);
  Result<Frame> frame = DecodeFrame(sbd);
  if (Checksum(sbd) != BigEndian16(std::string_view(body).substr(len)) ||
      !frame.ok()) {
    ++stats_.bad_frames;
    // A bad message is counted but is no error, so TakeMT goes on to those still waiting.
    return Ok();
  }
  const std::string from =
      frame->serial == cfg_.own_serial ? std::string() : frame->serial;
  const Time now = cfg_.now();
  // Overdue sets are given up before the new part is added, with the same time for both steps.
  for (const Message& m : re_.Expire(now)) Deliver(m);
  Reassembler::AddResult added = re_.Add(from, *frame, now);
  if (added.message) Deliver(*added.message);
  return Ok();
}

Result<void> Modem::ClearMO() {
  // AT+SBDD0 clears only the outgoing buffer; a message that the same session brought in stays for
  // ReadMT.
  BRM_RETURN_IF_ERROR(Cmd("AT+SBDD0", cfg_.cmd_timeout));
  return Ok();
}

void Modem::Pause(std::chrono::nanoseconds d) {
  if (cfg_.sleep) {
    cfg_.sleep(d);
  } else {
    reader_->WaitFailed(d);
  }
}

void Modem::Deliver(const Message& m) {
  // Without a callback the message is dropped.
  if (cfg_.on_receive) cfg_.on_receive(m);
}

void Modem::Report(const std::string& id, State s) {
  if (cfg_.on_state) cfg_.on_state(id, s);
}

}  // namespace brm::rockblock
