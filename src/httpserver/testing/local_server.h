// A Server on a free port of 127.0.0.1, serving in a task of its own, for
// tests of anything that answers HTTP:
//
//   Mux mux;  ... mux.Handle(...);
//   LocalServer srv({.handler = mux.AsHandler(),
//                    .lane = [&](const Request& r) { return mux.LaneOf(r); }});
//   client.Get(ctx, srv.URL("/api/search?q=x"));
//
// The destructor shuts the server down at once and joins the task; Stop()
// shuts it down with a grace and gives what Serve() returned. Listening
// failures abort the test program (they are never the subject of a test
// that uses this). Thread-safe as Server is.
#ifndef BRM_HTTPSERVER_TESTING_LOCAL_SERVER_H_
#define BRM_HTTPSERVER_TESTING_LOCAL_SERVER_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "httpserver/server.h"

namespace brm::httpserver::testing {

class LocalServer {
 public:
  explicit LocalServer(ServerOptions options, const TlsConfig* tls = nullptr);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  Server& server() { return *server_; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path ("https" with TLS).
  std::string URL(std::string_view path = "/") const;

  // Shutdown(grace), then waits for Serve() to return and gives its result.
  Result<void> Stop(std::chrono::milliseconds grace);
  // Whether Serve() has returned.
  bool served() const EXCLUDES(mu_);

 private:
  std::unique_ptr<Server> server_;
  int port_ = 0;
  bool tls_ = false;
  mutable Mutex mu_;
  std::optional<Result<void>> result_ GUARDED_BY(mu_);
  TaskGroup task_;  // last: joined before the rest goes
};

}  // namespace brm::httpserver::testing

#endif  // BRM_HTTPSERVER_TESTING_LOCAL_SERVER_H_
