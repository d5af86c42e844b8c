/*
 * Runs the client against a real HTTPS server to check which CAs it trusts, which name it verifies
 * and what it sends when a host is mapped to another address. The certificates are made once for
 * the suite and shared through static pointers, while each test starts its own server on a fresh
 * port. Trusting() and Map() supply the options that let a test reach that server by IP or by
 * name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "httpclient/client.h"
#include "httpclient/testing/server.h"

namespace brm::httpclient {
namespace {

using ::testing::HasSubstr;
using testing::MakeCerts;
using testing::TestCerts;
using testing::TestServer;
using testutil::TempDir;

class TLSTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto certs =
        MakeCerts(dir_->path(), {"example.test", "localhost"}, {"127.0.0.1"});
    ASSERT_TRUE(certs.ok()) << certs.error().text();
    certs_ = new TestCerts(*certs);
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete dir_;
  }
  void SetUp() override {
    srv_ = std::make_unique<TestServer>(*certs_);
    srv_->server().Get(
        "/", [](const httplib::Request& req, httplib::Response& res) {
          // Echoes the Host header, so a test can see from the body which name the client sent.
          res.set_content("host=" + req.get_header_value("Host"), "text/plain");
        });
    srv_->Start();
  }

  ClientOptions Trusting() const {
    ClientOptions o;
    o.ca_pem = certs_->ca_pem;
    return o;
  }
  // Sends connections for host:443 to the test server. The port is known only after Start, so this
  // works from a test body but not before SetUp has finished.
  HostMapping Map(const std::string& host) const {
    return HostMapping{host, 443, "127.0.0.1", srv_->port()};
  }

  static TempDir* dir_;
  static TestCerts* certs_;
  std::unique_ptr<TestServer> srv_;
};

TempDir* TLSTest::dir_ = nullptr;
TestCerts* TLSTest::certs_ = nullptr;

TEST_F(TLSTest, TrustsTheGivenCAOnly) {
  auto r = Client(Trusting()).Get(Context::Background(), srv_->URL("/"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 200);

  ClientOptions from_file;
  from_file.ca_file = certs_->ca_file;
  r = Client(from_file).Get(Context::Background(), srv_->URL("/"));
  ASSERT_TRUE(r.ok()) << r.error().text();

  // The system's store does not know the test CA.
  r = Client().Get(Context::Background(), srv_->URL("/"));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().text(), HasSubstr(srv_->URL("/")));
}

TEST_F(TLSTest, HostMappingKeepsTheNameForTLSAndHost) {
  ClientOptions o = Trusting();
  o.host_mappings.push_back(Map("example.test"));
  std::vector<Dial> dials;
  // The filter sees the name from the URL together with the mapped address and port, which shows
  // that the mapping is applied before the filter runs.
  o.address_filter = [&](const Dial& d) -> Result<void> {
    dials.push_back(d);
    return Ok();
  };
  auto r = Client(o).Get(Context::Background(), "https://example.test/");
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The Host header carries no port, because the URL implies 443; the server's real port does not
  // leak into it.
  EXPECT_EQ(r->body, "host=example.test");
  EXPECT_EQ(r->remote_ip, "127.0.0.1");
  ASSERT_EQ(dials.size(), 1u);
  EXPECT_EQ(dials[0].host, "example.test");
  EXPECT_EQ(dials[0].ip.String(), "127.0.0.1");
  EXPECT_EQ(dials[0].port, srv_->port());
}

TEST_F(TLSTest, WrongHostNameFails) {
  ClientOptions o = Trusting();
  o.host_mappings.push_back(Map("wrong.test"));
  auto r = Client(o).Get(Context::Background(), "https://wrong.test/");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().text(), HasSubstr("Get \"https://wrong.test/\": "));
}

TEST_F(TLSTest, HTTPSOnlyTakesHTTPS) {
  ClientOptions o = Trusting();
  o.https_only = true;
  auto r = Client(o).Get(Context::Background(), srv_->URL("/"));
  ASSERT_TRUE(r.ok()) << r.error().text();
}

}  // namespace
}  // namespace brm::httpclient
