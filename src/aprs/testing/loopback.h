// Loopback helpers for the link tests: a TCP listener on 127.0.0.1 with a
// free port, and LinkEvents that record what a link reports.
//
// Listener is for one test thread; RecordingEvents is safe for concurrent
// use (the link reports from its own task).
#ifndef BRM_APRS_TESTING_LOOPBACK_H_
#define BRM_APRS_TESTING_LOOPBACK_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "aprs/link.h"
#include "base/mutex.h"
#include "base/unique_fd.h"

namespace brm::aprs::testing {

// Listens on 127.0.0.1 on a port the system picks.
class Listener {
 public:
  explicit Listener(int backlog = 8)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.get(), reinterpret_cast<struct sockaddr*>(&a), sizeof a);
    ::listen(fd_.get(), backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<struct sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void Close() { fd_.reset(); }
  // An accepted connection, or none after the timeout.
  UniqueFd Accept(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    struct pollfd p = {fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
      return UniqueFd();
    return UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  UniqueFd fd_;
  uint16_t port_ = 0;
};

// A port on 127.0.0.1 that nothing listened on a moment ago.
inline uint16_t FreePort() {
  Listener l;
  return l.port();
}

// Reads from fd until want bytes arrived, the peer closed, or the timeout.
inline std::string ReadSome(
    int fd, size_t want,
    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < want) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    struct pollfd p = {fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
      break;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Every report as one text: "connected", "disconnected:<reason>",
// "bytes:<data>", "found:<id>".
class RecordingEvents : public LinkEvents {
 public:
  void Bytes(std::string_view data) override {
    Add("bytes:" + std::string(data));
  }
  void Connected() override { Add("connected"); }
  void Disconnected(std::string_view reason) override {
    Add("disconnected:" + std::string(reason));
  }
  void Found(const Device& d) override { Add("found:" + d.id + " " + d.name); }

  std::vector<std::string> log() const {
    MutexLock lock(&mu_);
    return log_;
  }
  // Waits until at least n reports arrived; false after the timeout.
  bool WaitCount(size_t n,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(&mu_);
    while (log_.size() < n) {
      if (!cv_.WaitUntil(&mu_, deadline) && log_.size() < n) return false;
    }
    return true;
  }

 private:
  void Add(std::string s) {
    MutexLock lock(&mu_);
    log_.push_back(std::move(s));
    cv_.SignalAll();
  }
  mutable Mutex mu_;
  CondVar cv_;
  std::vector<std::string> log_ GUARDED_BY(mu_);
};

}  // namespace brm::aprs::testing

#endif  // BRM_APRS_TESTING_LOOPBACK_H_
