// Tests only: an HTTPS server on 127.0.0.1 that plays a download mirror
// under made-up host names. The transport maps every host on port 443 to
// it and trusts only the test CA, so the allowlist sees the real names while
// the bytes come from the local server. Every request is recorded.
#ifndef BRM_FETCH_LOCAL_MIRROR_H_
#define BRM_FETCH_LOCAL_MIRROR_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "base/thread_annotations.h"
#include "fetch/client.h"
#include "httpclient/client.h"
#include "httpclient/testing/certs.h"
#include "httpclient/testing/server.h"

namespace brm::fetch::testing {

class LocalMirror {
 public:
  // The names the server's certificate holds.
  static constexpr const char* kHosts[] = {
      "mirror.example", "cdn.example", "files.cdn.example", "other.example"};

  LocalMirror() {
    auto certs = httpclient::testing::MakeCerts(
        dir_.path(),
        std::vector<std::string>(std::begin(kHosts), std::end(kHosts)),
        {"127.0.0.1"});
    if (!certs.ok()) {
      ADD_FAILURE() << certs.error().text();
      return;
    }
    certs_ = *certs;
    server_ = std::make_unique<httpclient::testing::TestServer>(certs_);
  }

  httplib::Server& server() { return server_->server(); }

  // Starts serving; register handlers first.
  void Start() {
    server_->Start();
    httpclient::ClientOptions o = TransportOptions();
    o.ca_pem = certs_.ca_pem;
    o.host_mappings.push_back({"", 443, "127.0.0.1", server_->port()});
    transport_ = std::make_shared<const httpclient::Client>(o);
  }

  std::shared_ptr<const httpclient::Client> transport() const {
    return transport_;
  }
  const testutil::TempDir& dir() const { return dir_; }
  const httpclient::testing::TestCerts& certs() const { return certs_; }
  int port() const { return server_->port(); }

  // Handlers call this first.
  void Record(const httplib::Request& req) EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    seen_.push_back({req.get_header_value("Host"), req.path,
                     req.get_header_value("Range"),
                     req.get_header_value("Accept-Encoding")});
  }
  struct Seen {
    std::string host, path, range, accept_encoding;
  };
  std::vector<Seen> seen() const EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    return seen_;
  }

 private:
  testutil::TempDir dir_;
  httpclient::testing::TestCerts certs_;
  std::unique_ptr<httpclient::testing::TestServer> server_;
  std::shared_ptr<const httpclient::Client> transport_;
  mutable Mutex mu_;
  std::vector<Seen> seen_ GUARDED_BY(mu_);
};

}  // namespace brm::fetch::testing

#endif  // BRM_FETCH_LOCAL_MIRROR_H_
