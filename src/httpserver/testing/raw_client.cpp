/*
 * Speaks to a loopback server over a plain blocking socket. Fill() is the step that moves received
 * bytes into buffer_; the line, length and text readers call it until buffer_ holds enough, and
 * the response reader removes what it has consumed, so bytes of a following answer stay for the
 * next call. Each public read turns its time-out into one deadline shared by all its steps.
 * WaitClosed() reads the socket itself and leaves buffer_ alone.
 */
#include "httpserver/testing/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/strings.h"

namespace brm::httpserver::testing {

using Clock = std::chrono::steady_clock;

RawClient::RawClient(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return;
  }
  // fd_ is set only once connect() has succeeded, so connected() needs no flag of its own.
  fd_ = fd;
}

RawClient::~RawClient() { Close(); }

bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the test program. send() may take only part of the bytes, hence the loop.
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawClient::Fill(Clock::time_point deadline) {
  if (fd_ < 0) return false;
  for (;;) {
    // Worked out anew on each pass, so a poll() or recv() interrupted by a signal does not
    // lengthen the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[16384];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

bool RawClient::ReadExactly(size_t n, Clock::time_point deadline) {
  while (buffer_.size() < n) {
    if (!Fill(deadline)) return false;
  }
  return true;
}

// Takes one line out of buffer_ and returns it without its CRLF. Searching the whole buffer again
// after each Fill() also finds a CRLF whose two bytes came in separate reads.
std::optional<std::string> RawClient::ReadLine(Clock::time_point deadline) {
  for (;;) {
    size_t end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return line;
    }
    if (!Fill(deadline)) return std::nullopt;
  }
}

std::optional<RawResponse> RawClient::ReadResponse(Duration timeout,
                                                   bool head_only) {
  auto deadline = Clock::now() + timeout;
  RawResponse r;
  std::optional<std::string> status_line;
  // Interim answers ("100 Continue") come before the real one.
  for (;;) {
    status_line = ReadLine(deadline);
    // In "HTTP/1.1 200 OK" the code starts at offset 9 and has three digits, so a usable line has
    // at least 12 characters.
    if (!status_line || status_line->size() < 12) return std::nullopt;
    r.status = std::stoi(status_line->substr(9, 3));
    r.headers = {};
    for (;;) {
      std::optional<std::string> line = ReadLine(deadline);
      if (!line) return std::nullopt;
      if (line->empty()) break;
      size_t colon = line->find(':');
      if (colon == std::string::npos) return std::nullopt;
      r.headers.Add(line->substr(0, colon),
                    TrimSpace(std::string_view(*line).substr(colon + 1)));
    }
    if (r.status >= 200) break;
  }
  // These answers carry no body even if a Content-Length is present; waiting for one would run
  // into the deadline.
  if (head_only || r.status == 204 || r.status == 304) return r;
  if (EqualFoldAscii(r.headers.Value("Transfer-Encoding"), "chunked")) {
    r.chunked = true;
    for (;;) {
      std::optional<std::string> size_line = ReadLine(deadline);
      if (!size_line) return std::nullopt;
      std::optional<uint64_t> size = ParseUint(*size_line, 16);
      if (!size) return std::nullopt;
      if (*size == 0) {
        if (!ReadLine(deadline)) return std::nullopt;  // the final CRLF
        return r;
      }
      // The 2 extra bytes are the CRLF that ends each chunk's data: a size line of "a" means 10
      // bytes of body and 12 to take from buffer_.
      if (!ReadExactly(*size + 2, deadline)) return std::nullopt;
      r.body += buffer_.substr(0, *size);
      buffer_.erase(0, *size + 2);
    }
  }
  if (auto length = r.headers.Get("Content-Length")) {
    size_t n = std::stoull(*length);
    if (!ReadExactly(n, deadline)) return std::nullopt;
    r.body = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return r;
  }
  // With neither chunking nor a length the body has no marked end, so it is whatever arrives until
  // Fill() gives up.
  while (Fill(deadline)) {
  }
  r.body = std::move(buffer_);
  buffer_.clear();
  return r;
}

std::string RawClient::ReadAll(Duration timeout) {
  auto deadline = Clock::now() + timeout;
  while (Fill(deadline)) {
  }
  std::string out = std::move(buffer_);
  buffer_.clear();
  return out;
}

bool RawClient::WaitFor(std::string_view text, Duration timeout) {
  auto deadline = Clock::now() + timeout;
  while (buffer_.find(text) == std::string::npos) {
    if (!Fill(deadline)) return false;
  }
  return true;
}

bool RawClient::WaitClosed(Duration timeout) {
  if (fd_ < 0) return true;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // End of file (0) and an error such as a reset (-1) both count as closed.
    if (n <= 0) return true;
  }
}

void RawClient::Close(bool reset) {
  if (fd_ < 0) return;
  if (reset) {
    // Lingering on with a time of zero makes close() drop unsent data and reset the connection.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close(fd_);
  fd_ = -1;
}

}  // namespace brm::httpserver::testing
