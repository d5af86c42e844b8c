/*
 * Drives HttpOrbitClient, alone and beneath FetchTLE and Store::Update, against a local TLS
 * server. The server picks its answer by the CATNR parameter and notes each query, so the tests
 * can check both what was asked and what came of the reply.
 */
#include "satpass/http_orbit_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "httpclient/testing/certs.h"
#include "httpclient/testing/server.h"
#include "satpass/store.h"
#include "satpass/test_tles.h"

namespace brm::satpass {
namespace {

using httpclient::testing::TestServer;
using testutil::TempDir;

const std::string kIssText = std::string("ISS (ZARYA)\n") + testing::kIss1 +
                             "\n" + testing::kIss2 + "\n";

// A fake orbit-data service over TLS on loopback, reached under the real
// host name through the client's host mapping.
class HttpOrbitClientTest : public ::testing::Test {
 protected:
  // The certificate is made for the real host name, which the client still asks for although it
  // connects to loopback. The route is registered before the server starts.
  void SetUp() override {
    auto certs = httpclient::testing::MakeCerts(dir_.path(), {kOrbitDataHost},
                                                {"127.0.0.1"});
    ASSERT_TRUE(certs.ok()) << certs.error().text();
    certs_ = *certs;
    server_ = std::make_unique<TestServer>(certs_);
    server_->server().Get(
        "/NORAD/elements/gp.php",
        [this](const httplib::Request& req, httplib::Response& res) {
          {
            // The lock covers just the record, since the handler runs on the server's threads
            // while the test reads queries_.
            MutexLock lock(&mu_);
            queries_.push_back(req.get_param_value("CATNR") + "|" +
                               req.get_param_value("FORMAT"));
          }
          const std::string n = req.get_param_value("CATNR");
          if (n == "25544") {
            res.set_content(kIssText, "text/plain");
          } else if (n == "55555") {
            res.status = 500;
            res.set_content("busy", "text/plain");
          } else if (n == "77777") {
            // Far more than the 8193 bytes that the capped read below asks for.
            res.set_content(std::string(200000, '#'), "text/plain");
          } else {
            res.set_content("No GP data found", "text/plain");
          }
        });
    server_->Start();
  }

  // Without trust the client lacks the test CA, so the handshake with the server fails. The
  // mapping sends port 443 of the orbit-data host to the given local port, so the URLs stay as in
  // real use.
  std::shared_ptr<const httpclient::Client> MakeClient(int port, bool trust) {
    httpclient::ClientOptions o;
    o.https_only = true;
    if (trust) o.ca_pem = certs_.ca_pem;
    o.host_mappings.push_back({kOrbitDataHost, 443, "127.0.0.1", port});
    o.timeouts.connect = std::chrono::seconds(5);
    o.timeouts.response_header = std::chrono::seconds(5);
    return std::make_shared<httpclient::Client>(o);
  }

  TempDir dir_;
  httpclient::testing::TestCerts certs_;
  std::unique_ptr<TestServer> server_;
  Mutex mu_;
  // The queries the fake service received, from its worker threads.
  std::vector<std::string> queries_ GUARDED_BY(mu_);
};

// The store starts with two bare element lines and ends with the server's text byte for byte, name
// line included. That shows the file was replaced, and by a single query.
TEST_F(HttpOrbitClientTest, UpdateThroughTheHttpClient) {
  Store store;
  store.dir = dir_.File("aprs");
  ASSERT_TRUE(
      store.SetTLEs(std::string(testing::kIss1) + "\n" + testing::kIss2).ok());
  ASSERT_TRUE(store.SetAuto(true).ok());
  HttpOrbitClient client(MakeClient(server_->port(), true));
  auto r = store.Update(Context::Background(), client);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*ReadFile(store.dir + "/satellites.tle"), kIssText);
  MutexLock lock(&mu_);
  EXPECT_EQ(queries_, std::vector<std::string>{"25544|tle"});
}

// Three kinds of bad answer: an error status, a body that is too long, and a 200 whose text holds
// no element set.
TEST_F(HttpOrbitClientTest, FailuresOfTheService) {
  HttpOrbitClient client(MakeClient(server_->port(), true));
  struct {
    int n;
    std::string want;
  } cases[] = {
      {55555, "CelesTrak answered 500."},
      {77777, "CelesTrak's answer is too long."},
      {12345, "CelesTrak sent no good orbit for satellite 12345."},
  };
  for (const auto& c : cases) {
    auto t = FetchTLE(Context::Background(), client, c.n);
    ASSERT_FALSE(t.ok()) << c.n;
    EXPECT_EQ(t.error().text(), c.want);
  }
  // The cap stops the read: no more than the cap is kept.
  auto reply = client.Get(Context::Background(),
                          "https://celestrak.org/NORAD/elements/"
                          "gp.php?CATNR=77777&FORMAT=tle",
                          8193);
  // Reaching the cap is not a failure: of the 200000 bytes served, 8193 are kept, the status
  // stands and body_error is empty.
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.size(), 8193u);
  EXPECT_FALSE(reply->body_error.has_value());
}

TEST_F(HttpOrbitClientTest, UnreachableOrUntrusted) {
  // An untrusted certificate and a closed port both give no answer.
  HttpOrbitClient untrusted(MakeClient(server_->port(), false));
  auto t = FetchTLE(Context::Background(), untrusted, 25544);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().text(), "Could not reach CelesTrak.");
  // Read while the server still runs, so that the next client aims at a port that has just been
  // closed. That client trusts the CA, so the certificate cannot be the cause of its failure.
  const int port = server_->port();
  server_->Stop();
  HttpOrbitClient closed(MakeClient(port, true));
  auto reply = closed.Get(Context::Background(),
                          "https://celestrak.org/NORAD/elements/gp.php", 10);
  EXPECT_FALSE(reply.ok());
  t = FetchTLE(Context::Background(), closed, 25544);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().text(), "Could not reach CelesTrak.");
}

}  // namespace
}  // namespace brm::satpass
