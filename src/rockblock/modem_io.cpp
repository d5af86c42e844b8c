// The modem's replies: bytes into lines, echoes, exact byte counts, and the
// wait for a reply's final line.
//
// The modem answers a command with its echo, then lines ended by CR LF, then
// "OK" or "ERROR"; a binary reply (AT+SBDRB) follows the echo directly. Lines
// may come split over any number of chunks, and the modem may send the
// unsolicited "SBDRING" between any two lines.
//
// Every wait here has a hard end as well as its deadline: after the deadline
// a wait goes on only while bytes keep coming (each further wait for bytes
// lasts 1 ms, so a line in flight is not cut), and never for more than
// kGrace. A line that grows past kMaxLineBytes without an end is dropped,
// and a reply keeps at most kMaxReplyLines lines, so a device that babbles
// can neither hold the modem's lock nor grow memory.
#include <algorithm>

#include "base/strings.h"
#include "rockblock/errors.h"
#include "rockblock/modem.h"

namespace brm::rockblock {

namespace {

constexpr std::chrono::seconds kGrace{1};
// Longer than any line or binary reply of the modem (at most 274 bytes).
constexpr size_t kMaxLineBytes = 1024;
constexpr size_t kMaxReplyLines = 64;
constexpr std::chrono::milliseconds kLateFill{1};

}  // namespace

Result<void> Modem::Fill(Clock::time_point deadline) {
  const Clock::time_point now = Clock::now();
  if (deadline <= now) deadline = now + kLateFill;
  Result<std::optional<std::string>> chunk = reader_->Next(deadline);
  if (!chunk.ok()) return ErrUnplugged;
  if (!chunk->has_value()) return ErrNoAnswer;
  buf_ += **chunk;
  return Ok();
}

Result<std::string> Modem::ReadLine(Clock::time_point deadline) {
  const Clock::time_point hard = deadline + kGrace;
  for (;;) {
    size_t end = buf_.find_first_of("\r\n");
    if (end == std::string::npos) {
      if (buf_.size() > kMaxLineBytes) buf_.clear();
      if (Clock::now() >= hard) return ErrNoAnswer;
      BRM_RETURN_IF_ERROR(Fill(deadline));
      continue;
    }
    std::string line(TrimSpace(std::string_view(buf_).substr(0, end)));
    buf_.erase(0, end + 1);
    if (!line.empty()) return line;
  }
}

Result<std::string> Modem::ReadN(size_t n, Clock::time_point deadline) {
  const Clock::time_point hard = deadline + kGrace;
  while (buf_.size() < n) {
    if (Clock::now() >= hard) return ErrNoAnswer;
    BRM_RETURN_IF_ERROR(Fill(deadline));
  }
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

Result<void> Modem::SkipEcho(std::string_view echo,
                             Clock::time_point deadline) {
  const Clock::time_point hard = deadline + kGrace;
  for (;;) {
    const bool partial_echo =
        !buf_.empty() && buf_[0] == 'A' && buf_.size() < echo.size();
    if (buf_.empty() || partial_echo) {
      if (Clock::now() >= hard) return ErrNoAnswer;
      BRM_RETURN_IF_ERROR(Fill(deadline));
      continue;
    }
    if (buf_[0] == '\r' || buf_[0] == '\n') {
      buf_.erase(0, 1);
    } else if (std::string_view(buf_).substr(0, echo.size()) == echo) {
      buf_.erase(0, echo.size());
    } else {
      return Ok();
    }
  }
}

void Modem::Drop() {
  buf_.clear();
  // Chunks already taken off the line belong to the same damaged reply.
  for (;;) {
    Result<std::optional<std::string>> chunk = reader_->Next(Clock::now());
    if (!chunk.ok() || !chunk->has_value()) return;
  }
}

Result<void> Modem::Write(std::string_view data) {
  if (!stream_->Write(data).ok()) return ErrUnplugged;
  return Ok();
}

Result<Modem::Reply> Modem::WaitFor(std::string_view echo,
                                    std::chrono::nanoseconds limit,
                                    const EndTest& end) {
  const Clock::time_point deadline = Clock::now() + limit;
  const Clock::time_point hard = deadline + kGrace;
  Reply reply;
  for (;;) {
    if (Clock::now() >= hard) return ErrNoAnswer;
    BRM_ASSIGN_OR_RETURN(std::string line, ReadLine(deadline));
    if (!echo.empty() && line == echo) continue;
    if (line == "SBDRING") {
      ring_ = true;
      continue;
    }
    if (end(line)) {
      if (line == "ERROR") return ErrModemError;
      reply.end = std::move(line);
      return reply;
    }
    if (reply.lines.size() == kMaxReplyLines) {
      reply.lines.erase(reply.lines.begin());
    }
    reply.lines.push_back(std::move(line));
  }
}

Result<Modem::Reply> Modem::Cmd(std::string_view command,
                                std::chrono::nanoseconds limit) {
  std::string line(command);
  line += '\r';
  BRM_RETURN_IF_ERROR(Write(line));
  return WaitFor(command, limit,
                 [](std::string_view l) { return l == "OK" || l == "ERROR"; });
}

}  // namespace brm::rockblock
