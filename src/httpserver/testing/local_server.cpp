/*
 * Runs a Server on a loopback port for the length of a test. The constructor listens first, then
 * starts Serve() in a task that stores its result under mu_; Stop() and the destructor call
 * Shutdown() and wait for that task.
 */
#include "httpserver/testing/local_server.h"

#include <cstdio>
#include <cstdlib>

namespace brm::httpserver::testing {

LocalServer::LocalServer(ServerOptions options, const TlsConfig* tls)
    : server_(std::make_unique<Server>(std::move(options))),
      tls_(tls != nullptr) {
  Result<void> listening = server_->Listen("127.0.0.1:0", tls);
  if (!listening.ok()) {
    std::fprintf(stderr, "LocalServer: %s\n", listening.error().text().c_str());
    std::abort();
  }
  // Port 0 let the kernel choose, so the number is known only after Listen().
  port_ = server_->Port();
  auto started = task_.Go([this] {
    Result<void> r = server_->Serve();
    MutexLock lock(&mu_);
    result_ = std::move(r);
  });
  if (!started.ok()) std::abort();
}

LocalServer::~LocalServer() {
  server_->Shutdown(std::chrono::milliseconds(0));
  task_.Wait();
}

std::string LocalServer::URL(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

Result<void> LocalServer::Stop(std::chrono::milliseconds grace) {
  server_->Shutdown(grace);
  task_.Wait();
  MutexLock lock(&mu_);
  // The task sets result_ before it ends, so after Wait() it holds a value.
  return *result_;
}

bool LocalServer::served() const {
  MutexLock lock(&mu_);
  return result_.has_value();
}

}  // namespace brm::httpserver::testing
