#include "online/host_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "base/testing/temp_dir.h"
#include "base/url.h"
#include "httpclient/testing/certs.h"
#include "httpclient/testing/server.h"
#include "online/testing/loopback_transport.h"

namespace brm::online {
namespace {

using httpclient::testing::MakeCerts;
using httpclient::testing::TestCerts;
using httpclient::testing::TestServer;
using online::testing::LoopbackTransport;
using ::testing::HasSubstr;
using testutil::TempDir;

constexpr char kHost[] = "api.example.org";

class HostClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto certs = MakeCerts(dir_->path(), {kHost}, {});
    ASSERT_TRUE(certs.ok()) << certs.error().text();
    certs_ = new TestCerts(*certs);
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete dir_;
  }

  void SetUp() override {
    srv_ = std::make_unique<TestServer>(*certs_);
    auto& s = srv_->server();
    s.Get("/hello", [this](const httplib::Request& req, httplib::Response& r) {
      ++hits_;
      r.set_content("hello " + req.get_header_value("Host"), "text/plain");
    });
    // /hop/N redirects to /hop/N-1 until /hop/0, which answers.
    s.Get(R"(/hop/(\d+))",
          [this](const httplib::Request& req, httplib::Response& r) {
            ++hits_;
            int n = std::stoi(req.matches[1]);
            if (n == 0) {
              r.set_content("landed", "text/plain");
            } else {
              r.set_redirect("/hop/" + std::to_string(n - 1), 302);
            }
          });
    s.Get("/to", [this](const httplib::Request& req, httplib::Response& r) {
      ++hits_;
      r.set_redirect(req.get_param_value("url"),
                     std::stoi(req.get_param_value("status")));
    });
    s.Post("/to", [this](const httplib::Request& req, httplib::Response& r) {
      ++hits_;
      r.set_redirect(req.get_param_value("url"),
                     std::stoi(req.get_param_value("status")));
    });
    auto echo = [this](const httplib::Request& req, httplib::Response& r) {
      ++hits_;
      r.set_content(req.method + " " + req.body, "text/plain");
    };
    s.Get("/echo", echo);
    s.Post("/echo", echo);
    srv_->Start();
  }

  Transport Network(std::vector<IPAddr> addresses = {
                        online::testing::kFakePublicIP}) {
    Transport t =
        LoopbackTransport(srv_->port(), certs_->ca_pem, std::move(addresses));
    auto connect = t.connect_step;
    t.connect_step = [this, connect](const httpclient::Dial& d) {
      dialled_.push_back(d.ip.String());
      return connect(d);
    };
    return t;
  }

  static TempDir* dir_;
  static TestCerts* certs_;
  std::unique_ptr<TestServer> srv_;
  std::atomic<int> hits_{0};
  std::vector<std::string> dialled_;
};

TempDir* HostClientTest::dir_ = nullptr;
TestCerts* HostClientTest::certs_ = nullptr;

TEST_F(HostClientTest, ReachesTheBoundHostAtItsFirstPublicAddress) {
  HostClient c("API.Example.ORG",
               Network({*ParseIP("10.1.2.3"), *ParseIP("203.0.113.5"),
                        *ParseIP("203.0.113.6")}));
  EXPECT_EQ(c.host(), kHost);
  for (const char* url :
       {"https://api.example.org/hello", "https://API.example.org:443/hello"}) {
    dialled_.clear();
    auto r = c.Get(Context::Background(), url);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_THAT(r->body, HasSubstr("hello "));
    EXPECT_EQ(dialled_, std::vector<std::string>{"203.0.113.5"});
  }
}

TEST_F(HostClientTest, RefusesNamesThatResolveToNoPublicAddress) {
  for (const char* ip :
       {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "127.0.0.1",
        "169.254.1.1", "0.0.0.0", "255.255.255.255", "224.0.0.1", "::1",
        "::", "fe80::1", "fd00::1", "fc00::1", "ff02::1", "::ffff:10.0.0.1",
        "::ffff:127.0.0.1", "::ffff:192.168.0.1"}) {
    SCOPED_TRACE(ip);
    dialled_.clear();
    HostClient c(kHost, Network({*ParseIP(ip)}));
    auto r = c.Get(Context::Background(), "https://api.example.org/hello");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(),
              "Get \"https://api.example.org/hello\": refusing to dial "
              "api.example.org: it resolves to no public address");
    EXPECT_TRUE(dialled_.empty());
  }
  EXPECT_EQ(hits_.load(), 0);
}

// Only the first public address is tried: when it cannot be reached the
// request fails rather than wander to the next one.
TEST_F(HostClientTest, TriesNoSecondAddress) {
  Transport t = Network({*ParseIP("203.0.113.5"), *ParseIP("203.0.113.6")});
  int closed_port = 0;
  {
    TestServer gone;
    gone.Start();
    closed_port = gone.port();
  }
  t.connect_step = [&](const httpclient::Dial& d) {
    dialled_.push_back(d.ip.String());
    return httpclient::Endpoint{IPAddr::V4(127, 0, 0, 1), closed_port};
  };
  auto r = HostClient(kHost, t).Get(Context::Background(),
                                    "https://api.example.org/hello");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(dialled_, std::vector<std::string>{"203.0.113.5"});
}

TEST_F(HostClientTest, LetsOnlyHTTPSToTheBoundHostThrough) {
  HostClient c(kHost, Network());
  const std::pair<const char*, const char*> cases[] = {
      {"http://api.example.org/hello", "\"api.example.org\""},
      {"https://other.example.org/hello", "\"other.example.org\""},
      {"https://api.example.org:8443/hello", "\"api.example.org:8443\""},
      {"https://api.example.org.evil.test/", "\"api.example.org.evil.test\""},
      {"https://203.0.113.10/hello", "\"203.0.113.10\""},
  };
  for (const auto& [url, host] : cases) {
    auto r = c.Get(Context::Background(), url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error().text(), std::string("Get \"") + url +
                                    "\": online: host " + host +
                                    " is not allowlisted");
  }
  EXPECT_TRUE(dialled_.empty());
  EXPECT_EQ(hits_.load(), 0);
}

TEST_F(HostClientTest, FollowsAtMostTwoRedirects) {
  HostClient c(kHost, Network());
  auto r = c.Get(Context::Background(), "https://api.example.org/hop/2");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, "landed");
  EXPECT_EQ(hits_.load(), 3);

  hits_ = 0;
  r = c.Get(Context::Background(), "https://api.example.org/hop/3");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "Get \"/hop/0\": refusing redirect to "
            "https://api.example.org/hop/0");
  EXPECT_EQ(hits_.load(), 3);
}

TEST_F(HostClientTest, RefusesRedirectsOffTheHostOrOffHTTPS) {
  HostClient c(kHost, Network());
  const std::pair<const char*, const char*> cases[] = {
      {"http://api.example.org/hello",
       "refusing redirect to http://api.example.org/hello"},
      {"https://other.example.org/hello",
       "refusing redirect to https://other.example.org/hello"},
      {"https://me:secret@other.example.org/",
       "refusing redirect to https://me:xxxxx@other.example.org/"},
      // The same host on another port passes the redirect rule and is then
      // stopped by the host check.
      {"https://api.example.org:8443/hello",
       "online: host \"api.example.org:8443\" is not allowlisted"},
  };
  for (const auto& [target, want] : cases) {
    hits_ = 0;
    std::string url =
        "https://api.example.org/to?status=302&url=" + QueryEscape(target);
    auto r = c.Get(Context::Background(), url);
    ASSERT_FALSE(r.ok()) << target;
    EXPECT_THAT(r.error().text(), HasSubstr(want));
    EXPECT_EQ(hits_.load(), 1);
  }
}

TEST_F(HostClientTest, RedirectKeepsOrDropsTheBodyByStatus) {
  HostClient c(kHost, Network());
  for (int status : {302, 303, 307, 308}) {
    httpclient::Request req;
    req.method = "POST";
    req.url = "https://api.example.org/to?status=" + std::to_string(status) +
              "&url=%2Fecho";
    req.body = "payload";
    req.headers.Set("Content-Type", "text/plain");
    auto r = c.Do(Context::Background(), req);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->body, status >= 307 ? "POST payload" : "GET ") << status;
  }
}

TEST_F(HostClientTest, StreamHandsOverOnlyTheLastAnswer) {
  HostClient c(kHost, Network());
  std::vector<int> heads;
  std::string body;
  httpclient::StreamHandler h;
  h.on_head = [&](const httpclient::Response& head) -> Result<void> {
    heads.push_back(head.status);
    return Ok();
  };
  h.on_data = [&](std::string_view chunk) -> Result<void> {
    body.append(chunk);
    return Ok();
  };
  httpclient::Request req;
  req.url = "https://api.example.org/hop/1";
  auto r = c.Stream(Context::Background(), req, h);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(heads, std::vector<int>{200});
  EXPECT_EQ(body, "landed");

  auto big = c.Get(Context::Background(), "https://api.example.org/hop/0", 3);
  ASSERT_FALSE(big.ok());
  EXPECT_TRUE(big.error().Is(httpclient::ErrBodyTooLarge));
  EXPECT_THAT(big.error().text(),
              HasSubstr("Get \"https://api.example.org/hop/0\": "));
}

// Certificates are checked: a CA the client does not trust, or a server
// certificate for another name, ends the request.
TEST_F(HostClientTest, ChecksTheCertificateAndItsName) {
  Transport untrusted = Network();
  untrusted.ca_pem.clear();  // the system's store knows no test CA
  auto r = HostClient(kHost, untrusted)
               .Get(Context::Background(), "https://api.example.org/hello");
  ASSERT_FALSE(r.ok());

  TempDir other_dir;
  auto other = MakeCerts(other_dir.path(), {"other.example.org"}, {});
  ASSERT_TRUE(other.ok());
  TestServer wrong_name(*other);
  wrong_name.server().Get("/hello",
                          [](const httplib::Request&, httplib::Response& res) {
                            res.set_content("should not be read", "text/plain");
                          });
  wrong_name.Start();
  r = HostClient(kHost, LoopbackTransport(wrong_name.port(), other->ca_pem))
          .Get(Context::Background(), "https://api.example.org/hello");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().text(),
              HasSubstr("Get \"https://api.example.org/hello\": "));
}

}  // namespace
}  // namespace brm::online
