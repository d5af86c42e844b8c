/*
 * Runs three kinds of loopback server, each on a port the kernel picks. TestServer wraps
 * cpp-httplib, while SilentServer and RawServer work on bare sockets and share ListenLoopback and
 * NextConnection. Their accept threads block in poll on the listening socket and a wake pipe; the
 * destructor writes to the pipe, joins the thread and only then closes the descriptors the thread
 * was using.
 */
#include "httpclient/testing/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace brm::httpclient::testing {

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) {}

TestServer::TestServer(const TestCerts& certs)
    : server_(std::make_unique<httplib::SSLServer>(certs.cert_file.c_str(),
                                                   certs.key_file.c_str())),
      tls_(true) {
  if (!server_->is_valid()) {
    std::fprintf(stderr, "TestServer: cannot load %s\n",
                 certs.cert_file.c_str());
    std::abort();
  }
}

TestServer::~TestServer() { Stop(); }

void TestServer::Start() {
  // Binding happens before the thread starts, so port_ is set and URL() is usable as soon as Start
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "TestServer: cannot bind 127.0.0.1\n");
    std::abort();
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Polls for the accept loop to come up, at most 2000 times with 1 ms between tries.
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TestServer::Stop() {
  // joinable() is false before Start and after a first Stop, so a test may call Stop itself and
  // the destructor can call it again.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string TestServer::URL(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port_) + path;
}

namespace {

// A socket listening on a free port of 127.0.0.1; aborts on failure.
int ListenLoopback(int backlog, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(fd, backlog) != 0) {
    std::perror("listen");
    std::abort();
  }
  // The address was bound with port 0, so the port the kernel chose has to be read back.
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// The next connection accepted on fd, or -1 once wake becomes readable.
int NextConnection(int fd, int wake) {
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // The wake pipe is checked first, so shutdown wins over a connection that is ready at the same
    // moment.
    if (fds[1].revents != 0) return -1;
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return c;
  }
}

}  // namespace

SilentServer::SilentServer(bool accept) {
  fd_ = ListenLoopback(accept ? 16 : 0, &port_);
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    std::perror("SilentServer");
    std::abort();
  }
  // Without an accept thread, connections stay in the listen queue, and held_ is left to
  // FillBacklog.
  if (!accept) return;
  thread_ = std::thread([this] {
    for (int c; (c = NextConnection(fd_, wake_[0])) >= 0;) {
      // Keeping the descriptor open makes the client see silence instead of a closed connection.
      held_.push_back(c);
      accepted_.fetch_add(1);
    }
  });
}

SilentServer::~SilentServer() {
  if (thread_.joinable()) {
    (void)!write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int c : held_) close(c);
  close(fd_);
  close(wake_[0]);
  close(wake_[1]);
}

void SilentServer::FillBacklog() {
  // With a backlog of 0 Linux still queues a connection or two; open
  // non-blocking connections until one no longer completes at once.
  for (int i = 0; i < 64; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    held_.push_back(c);
    pollfd p{c, POLLOUT, 0};
    // A completed loopback connect turns writable at once, so 200 ms without POLLOUT means the
    // queue took no more. The stalled socket stays in held_ until the destructor closes it.
    if (poll(&p, 1, 200) == 0) return;  // this one hangs: the queue is full
  }
}

RawServer::RawServer(std::string response) : response_(std::move(response)) {
  fd_ = ListenLoopback(16, &port_);
  if (pipe2(wake_, O_CLOEXEC) != 0) std::abort();
  thread_ = std::thread([this] {
    for (int c; (c = NextConnection(fd_, wake_[0])) >= 0;) {
      std::string head;
      char buf[4096];
      // The whole head is searched after each read, since the blank line may be split across two
      // reads. After 2 s of silence or a close, whatever has arrived is recorded and answered.
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        ssize_t n = read(c, buf, sizeof(buf));
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        // Stored before the answer is sent, so a client that has its answer will find its own
        // request in last_request().
        MutexLock lock(&mu_);
        last_request_ = head;
      }
      size_t off = 0;
      while (off < response_.size()) {
        // send may take only part of the response, so off tracks the rest. MSG_NOSIGNAL turns a
        // vanished client into an error return instead of a SIGPIPE that would kill the test
        // program.
        ssize_t n = send(c, response_.data() + off, response_.size() - off,
                         MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      shutdown(c, SHUT_WR);
      close(c);
    }
  });
}

RawServer::~RawServer() {
  (void)!write(wake_[1], "x", 1);
  thread_.join();
  close(fd_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string RawServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string RawServer::last_request() const {
  MutexLock lock(&mu_);
  return last_request_;
}

}  // namespace brm::httpclient::testing
