// Local servers for tests: a cpp-httplib server (plain or TLS) on an
// ephemeral port of 127.0.0.1 running in a thread of its own, a silent TCP
// server that accepts connections and never answers (for time-outs), and a
// raw server that answers with fixed bytes.
//
//   TestServer srv;                      // or TestServer srv(certs);
//   srv.server().Get("/x", [](const httplib::Request&, httplib::Response& r) {
//     r.set_content("hi", "text/plain");
//   });
//   srv.Start();
//   client.Get(ctx, srv.URL("/x"));
//
// Register handlers before Start(); the server stops when the TestServer is
// destroyed. Handlers run on the server's worker threads. Link
// brm_httpclient_testing rather than httplib itself: it carries the defines
// that must match the system's compiled cpp-httplib.
#ifndef BRM_HTTPCLIENT_TESTING_SERVER_H_
#define BRM_HTTPCLIENT_TESTING_SERVER_H_

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "httpclient/testing/certs.h"

namespace brm::httpclient::testing {

class TestServer {
 public:
  // A plain HTTP server.
  TestServer();
  // An HTTPS server presenting certs' leaf certificate.
  explicit TestServer(const TestCerts& certs);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  httplib::Server& server() { return *server_; }
  // Binds 127.0.0.1 on a free port and serves in a thread; returns once
  // the server accepts connections. Aborts the test program on failure.
  void Start();
  void Stop();

  int port() const { return port_; }
  bool tls() const { return tls_; }
  // "http://127.0.0.1:<port>" + path (https for a TLS server).
  std::string URL(const std::string& path = "/") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
};

// Listens on 127.0.0.1 and accepts connections but never reads or writes:
// a client waits there for its TLS handshake or its answer. With
// accept=false it does not even accept, and with a full backlog a further
// connect stalls (a connect time-out on loopback).
class SilentServer {
 public:
  explicit SilentServer(bool accept = true);
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }
  // Opens connections until the listen queue is full, so that the next
  // connect to port() hangs. Only for accept=false.
  void FillBacklog();

 private:
  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  // The connections held open: filled by the accept thread while it runs,
  // or by FillBacklog when there is none; read only after it is joined.
  std::vector<int> held_;
  std::thread thread_;
};

// Answers every connection with fixed bytes: reads the request head (up to
// the blank line), writes response exactly as given and closes. For answers
// that a real server would not send: odd status lines, informational
// answers, folded or oversized headers.
class RawServer {
 public:
  explicit RawServer(std::string response);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path.
  std::string URL(const std::string& path = "/") const;
  // The head of the last request received.
  std::string last_request() const EXCLUDES(mu_);

 private:
  const std::string response_;
  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  mutable Mutex mu_;
  std::string last_request_ GUARDED_BY(mu_);
  std::thread thread_;
};

}  // namespace brm::httpclient::testing

#endif  // BRM_HTTPCLIENT_TESTING_SERVER_H_
