/*
 * Turns a handler's status, headers and body writes into the bytes of one HTTP/1.x answer. Write
 * collects small pieces in buffer_; a write that does not fit, Flush and Finish all go through
 * SendNow, which has BuildHead fix the framing and the head once, before the first bytes leave.
 * From then on framing_ rules how later bytes are wrapped and header changes have no effect. A
 * failed send is kept in error_, and later writes and flushes return it.
 */
#include "httpserver/writer.h"

#include <ctime>
#include <vector>

#include "base/strings.h"
#include "httpserver/target.h"

namespace brm::httpserver {
namespace {

// The "Date" value, "Mon, 02 Jan 2006 15:04:05 GMT", in the fixed English
// names that HTTP dates use whatever the process locale.
std::string HttpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                          "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                            "May", "Jun", "Jul", "Aug",
                                            "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Fills the caller's own tm; plain gmtime shares one static result between threads.
  gmtime_r(&now, &tm);
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

// The "Content-Length" a handler set, when it is a valid number.
std::optional<int64_t> DeclaredLength(const httpmsg::Headers& h) {
  std::optional<std::string> length = h.Get("Content-Length");
  if (!length) return std::nullopt;
  std::optional<uint64_t> n = ParseUint(TrimSpace(*length));
  // declared_ and sent_ are signed, so a length above INT64_MAX counts as not declared and
  // BuildHead chooses the framing itself.
  if (!n || *n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(*n);
}

// The size line that opens a chunk: 11 gives "b\r\n". The buffer holds the 16 digits of a 64-bit
// size with room to spare.
std::string Hex(size_t n) {
  char out[24];
  std::snprintf(out, sizeof out, "%zx\r\n", n);
  return out;
}

}  // namespace

bool BodyAllowed(int status) {
  return !((status >= 100 && status < 200) || status == 204 || status == 304);
}

std::string SerializeHead(int status, const httpmsg::Headers& headers) {
  std::string out = "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += httpmsg::StatusText(status);
  out += "\r\n";
  for (const auto& [name, value] : headers.fields()) {
    if (!IsToken(name)) continue;
    out += name;
    out += ": ";
    // Only the value just added is cleaned; starting earlier would destroy the line ends already
    // written.
    size_t start = out.size();
    out += TrimSpace(value);
    for (size_t i = start; i < out.size(); ++i) {
      if (out[i] == '\r' || out[i] == '\n' || out[i] == '\0') out[i] = ' ';
    }
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

std::string PlainAnswer(int status, std::string_view message) {
  std::string body(message);
  // Added before the length is taken, so Content-Length counts the newline too.
  body += '\n';
  httpmsg::Headers h = {
      {"Content-Type", "text/plain; charset=utf-8"},
      {"X-Content-Type-Options", "nosniff"},
      {"Date", HttpDate()},
      {"Connection", "close"},
      {"Content-Length", std::to_string(body.size())},
  };
  return SerializeHead(status, h) + body;
}

Writer::Writer(Sink* sink, bool head_request, int version, bool keep_alive)
    : sink_(sink),
      head_request_(head_request),
      version_(version),
      request_keep_alive_(keep_alive) {}

void Writer::WriteHeader(int status) {
  // The first status wins, and none can be set once the head is out.
  if (head_sent_ || status_set_) return;
  if (status < 100 || status > 999) status = 500;
  status_ = status;
  status_set_ = true;
}

Result<void> Writer::Write(std::string_view data) {
  if (error_) return *error_;
  if (!BodyAllowed(status_)) return ErrBodyNotAllowed;
  if (data.empty()) return Ok();
  // Applies once the head is out; before that framing_ is undecided and the check below reads the
  // header instead. With 5 declared and 3 pending, 3 more make 6 and are refused. error_ stays
  // unset, so a shorter write may still follow.
  if (framing_ == Framing::kLength &&
      sent_ + static_cast<int64_t>(pending_ + data.size()) > declared_) {
    return ErrContentLength;
  }
  if (!head_sent_) {
    std::optional<int64_t> declared = DeclaredLength(headers_);
    if (declared && static_cast<uint64_t>(pending_ + data.size()) >
                        static_cast<uint64_t>(*declared)) {
      return ErrContentLength;
    }
  }
  if (pending_ + data.size() <= kBufferSize) {
    // For HEAD only the count is kept: it decides between a length and chunks just as it would for
    // GET.
    if (!head_request_) {
      if (buffer_.capacity() < kBufferSize) buffer_.reserve(kBufferSize);
      buffer_.append(data);
    }
    pending_ += data.size();
    return Ok();
  }
  return SendNow(data, false);
}

Result<void> Writer::Flush() {
  if (error_) return *error_;
  return SendNow({}, false);
}

void Writer::Finish() {
  if (error_) return;
  (void)SendNow({}, true);
  // With 10 declared and 3 sent, the client still waits for 7 bytes and would take the next answer
  // for them.
  if (framing_ == Framing::kLength && sent_ < declared_) must_close_ = true;
}

std::string Writer::BuildHead(bool finishing) {
  httpmsg::Headers& h = headers_;
  // The framing is this writer's to decide; a handler's own value would
  // contradict the bytes that follow.
  h.Del("Transfer-Encoding");
  std::optional<int64_t> declared = DeclaredLength(h);
  if (!BodyAllowed(status_)) {
    framing_ = Framing::kNone;
    // A 304 may state the length that the full answer would have had.
    if (status_ != 304) h.Del("Content-Length");
  } else if (declared) {
    framing_ = Framing::kLength;
    declared_ = *declared;
    // Written back from the parsed number, so the field sent and the limit enforced agree.
    h.Set("Content-Length", std::to_string(declared_));
  } else if (finishing) {
    // Nothing more can come, so the pending count is the length of the whole body.
    framing_ = Framing::kLength;
    declared_ = static_cast<int64_t>(pending_);
    h.Set("Content-Length", std::to_string(declared_));
  } else if (version_ >= 11) {
    h.Del("Content-Length");
    framing_ = Framing::kChunked;
    h.Set("Transfer-Encoding", "chunked");
  } else {
    h.Del("Content-Length");
    // With neither a length nor chunks, only the end of the connection marks the end of the body.
    framing_ = Framing::kUntilClose;
    must_close_ = true;
  }
  for (const std::string& v : h.Values("Connection")) {
    for (const std::string& token : Split(v, ",")) {
      if (EqualFoldAscii(TrimSpace(token), "close")) must_close_ = true;
    }
  }
  // Has to follow the framing and the Connection scan, since both can set must_close_.
  keep_alive_ = request_keep_alive_ && !must_close_ && !sink_->Closing();
  if (!keep_alive_) {
    h.Set("Connection", "close");
  } else if (version_ == 10) {
    // HTTP/1.0 closes unless told otherwise, while HTTP/1.1 stays open without a field.
    h.Set("Connection", "keep-alive");
  }
  if (!h.Has("Date")) h.Set("Date", HttpDate());
  return SerializeHead(status_, h);
}

Result<void> Writer::SendNow(std::string_view extra, bool finishing) {
  std::string head;
  if (!head_sent_) {
    head = BuildHead(finishing && extra.empty());
    head_sent_ = true;
  }
  size_t total = pending_ + extra.size();
  bool overflow = false;
  if (framing_ == Framing::kLength &&
      sent_ + static_cast<int64_t>(total) > declared_) {
    // A declared length shorter than what was buffered before the head
    // went out: send the head and what fits, then fail and close.
    size_t room = static_cast<size_t>(declared_ - sent_);
    if (buffer_.size() >= room) {
      buffer_.resize(room);
      extra = {};
    } else {
      extra = extra.substr(0, room - buffer_.size());
    }
    total = room;
    overflow = true;
  }
  // Reached when bytes were buffered under a status that allows a body and WriteHeader then chose
  // one that does not, such as 204.
  if (framing_ == Framing::kNone && total > 0) {
    error_ = ErrBodyNotAllowed;
    return *error_;
  }
  std::string chunk_head;
  // The pieces are views into head, chunk_head, buffer_ and extra, so none of these may change
  // before Send returns.
  std::vector<std::string_view> pieces;
  pieces.reserve(5);
  if (!head.empty()) pieces.push_back(head);
  // Nothing is framed when total is 0, because a chunk of size 0 would end the body early.
  bool body = !head_request_ && total > 0;
  if (body && framing_ == Framing::kChunked) {
    // One chunk covers the buffered bytes and extra together.
    chunk_head = Hex(total);
    pieces.push_back(chunk_head);
  }
  if (body) {
    pieces.push_back(buffer_);
    pieces.push_back(extra);
  }
  if (body && framing_ == Framing::kChunked) pieces.push_back("\r\n");
  if (finishing && framing_ == Framing::kChunked && !head_request_) {
    pieces.push_back("0\r\n\r\n");
  }
  if (!pieces.empty()) {
    Result<void> sent = sink_->Send(pieces);
    if (!sent.ok()) {
      // Whatever the sink reports, the handler sees ErrClientGone with the sink's text.
      error_ = Error(sent.error().text(), ErrClientGone);
      return *error_;
    }
  }
  sent_ += static_cast<int64_t>(total);
  buffer_.clear();
  pending_ = 0;
  if (overflow) {
    must_close_ = true;
    error_ = ErrContentLength;
    return *error_;
  }
  return Ok();
}

}  // namespace brm::httpserver
