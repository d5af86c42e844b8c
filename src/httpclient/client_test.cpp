/*
 * Runs Client, the stock address filters and LineSplitter against a real HTTP server inside the
 * test process. SetUp registers the routes and starts the server, a test sends requests to it, and
 * TearDown stops it. The checks look at both ends: the client's result, and what the server saw,
 * either echoed back in the answer or counted in target_hits_. A fresh fixture is built for each
 * test, so the counter starts at zero.
 */
#include "httpclient/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/files.h"
#include "base/random.h"
#include "base/testing/temp_dir.h"
#include "httpclient/lines.h"
#include "httpclient/testing/server.h"

namespace brm::httpclient {
namespace {

using ::testing::HasSubstr;
using testing::SilentServer;
using testing::TestServer;
using testutil::TempDir;
using Ms = std::chrono::milliseconds;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = srv_.server();
    // Each request header becomes one name=value line of the body, so a test can check what was
    // sent and also what was not. The two Set-Cookie fields show whether repeated headers stay
    // separate.
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string out;
      for (const auto& [k, v] : req.headers) out += k + "=" + v + "\n";
      res.set_header("Set-Cookie", "a=1");
      res.set_header("Set-Cookie", "b=2");
      res.set_content(out, "text/plain");
    });
    s.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
      // The framing headers are sent back as they arrived, because the answer's body alone cannot
      // show whether the upload had a length or was chunked.
      res.set_header("X-Got-Length", req.get_header_value("Content-Length"));
      res.set_header("X-Got-TE", req.get_header_value("Transfer-Encoding"));
      res.set_header("X-Got-Type", req.get_header_value("Content-Type"));
      res.set_content(req.body, "application/octet-stream");
    });
    s.Put("/upload", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.body, "text/plain");
    });
    // httplib applies a Range header to the content itself, so this one handler serves both whole
    // and partial answers.
    s.Get("/range", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("0123456789abcdefghij", "text/plain");
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/target", 302);
    });
    s.Get("/target", [this](const httplib::Request&, httplib::Response& res) {
      ++target_hits_;
      res.set_content("target", "text/plain");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such thing", "text/plain");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "text/plain");
    });
    s.Get("/lines", [](const httplib::Request& req, httplib::Response& res) {
      size_t n = std::stoul(req.get_param_value("n"));
      res.set_content("{\"a\":1}\n" + std::string(n, 'y') + "\n{\"b\":2}\n",
                      "application/x-ndjson");
    });
    // Sends five bytes, then holds the answer open for up to 500 pauses of 10 ms, about five
    // seconds, so that a test can act while the client waits in the middle of a body.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/plain", [this](size_t, httplib::DataSink& sink) {
            sink.write("first", 5);
            for (int i = 0; i < 500 && !release_; ++i) {
              std::this_thread::sleep_for(Ms(10));
            }
            sink.done();
            return true;
          });
    });
    // Started last, so that no request can arrive before its route is registered.
    srv_.Start();
  }
  void TearDown() override {
    // Set before Stop, so that a /stall handler still in its loop leaves at the next 10 ms step
    // and does not hold up the shutdown for the rest of its five seconds.
    release_ = true;
    srv_.Stop();
  }

  TestServer srv_;
  // This counter and release_ are shared between the server's handler threads and the test's
  // thread, hence atomic.
  std::atomic<int> target_hits_{0};
  std::atomic<bool> release_{false};
};

TEST_F(ClientTest, GetSendsOnlyWhatItShould) {
  ClientOptions o;
  o.user_agent = "brindlemarsh-test/1";
  Client c(o);
  Request req;
  req.url = srv_.URL("/echo");
  req.headers.Add("X-Custom", "yes");
  auto r = c.Do(Context::Background(), req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->Status(), "200 OK");
  EXPECT_EQ(r->proto, "HTTP/1.1");
  EXPECT_EQ(r->remote_ip, "127.0.0.1");
  // The lookups here and below use another letter case than the server did, which checks that
  // header names are matched without regard to case.
  EXPECT_EQ(r->headers.Value("content-type"), "text/plain");
  EXPECT_EQ(r->headers.Values("SET-COOKIE"),
            (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(r->ContentLength(), static_cast<int64_t>(r->body.size()));
  EXPECT_THAT(r->body, HasSubstr("User-Agent=brindlemarsh-test/1\n"));
  EXPECT_THAT(r->body, HasSubstr("X-Custom=yes\n"));
  // No compressed answer asked for, and none of curl's defaults.
  EXPECT_THAT(r->body, ::testing::Not(HasSubstr("Accept-Encoding")));
  // The "=" limits the match to a header named Accept in full; Accept-Encoding has its own check
  // above.
  EXPECT_THAT(r->body, ::testing::Not(HasSubstr("Accept=")));
}

TEST_F(ClientTest, RequestUserAgentWinsAndEncodingIsNotDecoded) {
  ClientOptions o;
  o.user_agent = "client-ua";
  Client c(o);
  Request req;
  req.url = srv_.URL("/echo");
  req.headers.Add("User-Agent", "request-ua");
  // With identity the server sends plain text, so the echoed lines stay readable while showing
  // that the caller's own header went out.
  req.headers.Add("Accept-Encoding", "identity");
  auto r = c.Do(Context::Background(), req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_THAT(r->body, HasSubstr("User-Agent=request-ua\n"));
  // The request's value has to replace the client's, not travel beside it as a second field.
  EXPECT_THAT(r->body, ::testing::Not(HasSubstr("client-ua")));
  EXPECT_THAT(r->body, HasSubstr("Accept-Encoding=identity\n"));
}

TEST_F(ClientTest, PostAndPutInMemoryBodies) {
  Client c;
  Request req;
  req.method = "POST";
  req.url = srv_.URL("/upload");
  // The explicit length keeps the zero byte in the middle: 7 bytes of JSON, 1 zero byte and 4 of
  // "tail" make 12. A body handled as a C string would arrive as 7.
  req.body = std::string("{\"x\":1}\0tail", 12);
  req.headers.Add("Content-Type", "application/json");
  auto r = c.Do(Context::Background(), req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, req.body);
  EXPECT_EQ(r->headers.Value("X-Got-Length"), "12");
  EXPECT_EQ(r->headers.Value("X-Got-Type"), "application/json");

  req.body.clear();
  // Dropping the earlier Content-Type lets the check below show that an empty POST gets no type of
  // its own.
  req.headers = {};
  r = c.Do(Context::Background(), req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->headers.Value("X-Got-Length"), "0");
  EXPECT_EQ(r->headers.Value("X-Got-Type"), "");  // no form type added

  req.method = "PUT";
  req.body = "put-body";
  r = c.Do(Context::Background(), req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, "PUT:put-body");
}

TEST_F(ClientTest, UploadStreamsAFileWithItsLength) {
  TempDir dir;
  // 3 MiB of random bytes: a piece lost, repeated or out of order on the way would make the
  // comparison fail.
  std::string data = RandomBytes(3 << 20);
  ASSERT_TRUE(WriteFileAtomic(dir.File("blob"), data).ok());
  Client c;
  Request req;
  req.method = "POST";
  req.url = srv_.URL("/upload");
  req.body_file = dir.File("blob");
  auto r = c.Do(Context::Background(), req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->headers.Value("X-Got-Length"), std::to_string(data.size()));
  EXPECT_EQ(r->headers.Value("X-Got-TE"), "");
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of binary data on a
  // mismatch.
  EXPECT_TRUE(r->body == data);

  // A file that cannot be found must fail the request with an error that still wraps ErrNotExist.
  req.body_file = dir.File("absent");
  r = c.Do(Context::Background(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrNotExist));
}

TEST_F(ClientTest, RangeRequestGetsPartialContent) {
  Client c;
  Request req;
  req.url = srv_.URL("/range");
  // Offsets count from zero, so "bytes=10-" asks for bytes 10 to 19 of the 20, which are the
  // letters.
  req.headers.Add("Range", "bytes=10-");
  auto r = c.Do(Context::Background(), req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->reason, "Partial Content");
  EXPECT_EQ(r->body, "abcdefghij");
  EXPECT_EQ(r->headers.Value("Content-Range"), "bytes 10-19/20");
}

TEST_F(ClientTest, RedirectsAreReturnedNotFollowed) {
  Client c;
  auto r = c.Get(Context::Background(), srv_.URL("/redirect"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->headers.Value("Location"), "/target");
  // The server's count confirms that the target was not even fetched in passing.
  EXPECT_EQ(target_hits_.load(), 0);
}

TEST_F(ClientTest, ErrorStatusIsAnAnswer) {
  Client c;
  auto r = c.Get(Context::Background(), srv_.URL("/missing"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Status(), "404 Not Found");
  EXPECT_EQ(r->body, "no such thing");
}

// The cap is inclusive: a body of 100000 bytes passes with a cap of 100000 and fails with 99999.
TEST_F(ClientTest, BodyCap) {
  Client c;
  auto r = c.Get(Context::Background(), srv_.URL("/big"), 100000);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body.size(), 100000u);
  r = c.Get(Context::Background(), srv_.URL("/big"), 99999);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrBodyTooLarge));
  // The cap's error is raised in Do's own callback, yet it must name the method and URL like any
  // failed transfer.
  EXPECT_THAT(r.error().text(),
              HasSubstr("Get \"" + srv_.URL("/big") + "\": "));
}

TEST_F(ClientTest, HeadCallbackMayRefuse) {
  Client c;
  const Error refuse = Error::Sentinel("not this one");
  int chunks = 0;
  StreamHandler h;
  h.on_head = [&](const Response& head) -> Result<void> {
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    return refuse;
  };
  h.on_data = [&](std::string_view) -> Result<void> {
    ++chunks;
    return Ok();
  };
  Request req;
  req.url = srv_.URL("/big");
  auto r = c.Stream(Context::Background(), req, h);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error() == refuse);  // the caller's error comes back as is
  // The server has 100000 bytes to deliver, so a count of zero means the refusal took effect
  // before any of the body was handed over.
  EXPECT_EQ(chunks, 0);
}

TEST_F(ClientTest, LinesWithACap) {
  Client c;
  // One length on each side of the splitter's cap of 4096: 1000 passes and 5000 fails.
  for (size_t n : {size_t{1000}, size_t{5000}}) {
    SCOPED_TRACE(n);
    std::vector<std::string> lines;
    LineSplitter split(
        [&](std::string_view line) -> Result<void> {
          lines.emplace_back(line);
          return Ok();
        },
        4096);
    StreamHandler h;
    // The splitter's error becomes the callback's error, which stops the transfer and comes out of
    // Stream.
    h.on_data = [&](std::string_view chunk) { return split.Feed(chunk); };
    Request req;
    req.url = srv_.URL("/lines?n=" + std::to_string(n));
    auto r = c.Stream(Context::Background(), req, h);
    if (n <= 4096) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      // The body ends in a newline, so Finish finds nothing pending and the count stays at three.
      ASSERT_TRUE(split.Finish().ok());
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[0], "{\"a\":1}");
      EXPECT_EQ(lines[1].size(), n);
      EXPECT_EQ(lines[2], "{\"b\":2}");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().Is(ErrLineTooLong));
      // The short line ahead of the long one was delivered before the failure and is kept; the
      // line after it is never reached.
      EXPECT_EQ(lines.size(), 1u);
    }
  }
}

TEST_F(ClientTest, CancelMidBodyReturnsPromptlyWithTheCause) {
  Client c;
  auto [ctx, cancel] = WithCancel(Context::Background());
  const Error cause = Error::Sentinel("the user stopped it");
  std::thread canceller;
  std::chrono::steady_clock::time_point cancelled_at;
  std::string got;
  StreamHandler h;
  // The pointer is needed because a lambda cannot capture a structured binding before C++20.
  h.on_data = [&, cancel = &cancel](std::string_view chunk) -> Result<void> {
    got.append(chunk);
    // Starts the thread on the first chunk only. Assigning to a std::thread that is still joinable
    // would end the program.
    if (!canceller.joinable()) {
      canceller = std::thread([&, cancel] {
        // Past curl's own early timers, so only the wake-up can end the wait.
        std::this_thread::sleep_for(Ms(300));
        cancelled_at = std::chrono::steady_clock::now();
        (*cancel)(cause);
      });
    }
    return Ok();
  };
  Request req;
  req.url = srv_.URL("/stall");
  auto r = c.Stream(ctx, req, h);
  // Taken before the join, so that waiting for the thread does not count towards the client's
  // delay.
  auto returned_at = std::chrono::steady_clock::now();
  // Joined ahead of the assertions: a failing ASSERT leaves the function, and destroying a
  // joinable thread ends the program. The join also makes cancelled_at ready to be read here.
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(cause)) << r.error().text();
  EXPECT_EQ(got, "first");
  // Left alone, /stall would go on for seconds, so a return within 150 ms must come from the
  // cancellation.
  EXPECT_LT(returned_at - cancelled_at, Ms(150));
}

TEST_F(ClientTest, EndedContextSendsNothing) {
  Client c;
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled without a cause, so the error to expect is the general ErrCanceled.
  cancel();
  auto r = c.Get(ctx, srv_.URL("/target"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrCanceled));
  EXPECT_EQ(target_hits_.load(), 0);
}

TEST_F(ClientTest, ProxyEnvironmentIsIgnored) {
  SilentServer dead_proxy;
  std::string proxy = "http://127.0.0.1:" + std::to_string(dead_proxy.port());
  const char* vars[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                        "HTTPS_PROXY", "ALL_PROXY",  "all_proxy"};
  for (const char* v : vars) setenv(v, proxy.c_str(), 1);
  // An inherited exemption for the local address would bypass the proxy and let the test pass
  // without proving anything.
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  ClientOptions o;
  o.timeouts.response_header = Ms(2000);  // fail, not hang, at a dead proxy
  Client c(o);
  auto r = c.Get(Context::Background(), srv_.URL("/target"));
  // Cleared before the assertions, so that a failure here does not leave the proxy settings to
  // later tests in the same process.
  for (const char* v : vars) unsetenv(v);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, "target");
  EXPECT_EQ(dead_proxy.accepted(), 0);
}

TEST_F(ClientTest, AddressFilterRefusalNeverConnects) {
  SilentServer silent;
  const Error refused = Error::Sentinel("not here");
  std::vector<Dial> seen;
  ClientOptions o;
  o.address_filter = [&](const Dial& d) -> Result<void> {
    seen.push_back(d);
    return refused;
  };
  Client c(o);
  std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/x";
  auto r = c.Get(Context::Background(), url);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(refused));
  EXPECT_EQ(r.error().text(), "Get \"" + url + "\": not here");
  // The URL holds a literal address, so there is one candidate and the filter is asked once.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].host, "127.0.0.1");
  EXPECT_EQ(seen[0].ip.String(), "127.0.0.1");
  EXPECT_EQ(seen[0].port, silent.port());
  EXPECT_EQ(seen[0].attempt, 0);
  // Gives a connection made despite the refusal time to be accepted and counted before the check.
  std::this_thread::sleep_for(Ms(50));
  EXPECT_EQ(silent.accepted(), 0);
}

TEST_F(ClientTest, StockFilters) {
  ClientOptions o;
  o.address_filter = LoopbackOnly();
  auto r = Client(o).Get(Context::Background(), srv_.URL("/target"));
  ASSERT_TRUE(r.ok()) << r.error().text();

  o.address_filter = FirstPublicOnly();
  r = Client(o).Get(Context::Background(), srv_.URL("/target"));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().text(),
              HasSubstr("refusing to dial 127.0.0.1: it resolves to no public "
                        "address"));
  // The single hit belongs to the LoopbackOnly request; the refused one added none.
  EXPECT_EQ(target_hits_.load(), 1);

  Dial d;
  d.host = "example.org";
  d.ip = *ParseIP("93.184.216.34");
  d.port = 443;
  EXPECT_TRUE(FirstPublicOnly()(d).ok());
  // The same public address is now refused, because this request has already allowed one.
  d.allowed = 1;
  EXPECT_FALSE(FirstPublicOnly()(d).ok());
  for (const char* ip : {"10.1.2.3", "192.168.1.1", "172.16.0.1", "fd00::1",
                         "169.254.1.1", "::ffff:127.0.0.1", "0.0.0.0"}) {
    d.ip = *ParseIP(ip);
    // Reset so that each refusal is owed to the address and not to the count. The list mixes
    // private, link-local, mapped loopback and unspecified addresses.
    d.allowed = 0;
    EXPECT_FALSE(FirstPublicOnly()(d).ok()) << ip;
  }
  d.ip = *ParseIP("::ffff:127.0.0.1");
  EXPECT_TRUE(LoopbackOnly()(d).ok());
}

// A made-up public address for a made-up name: the filter judges the
// resolver's answer, and the connect step alone leads to the local server.
TEST_F(ClientTest, ResolverAndConnectStepStandInForTheNetwork) {
  for (const char* public_ip : {"203.0.113.7", "::ffff:203.0.113.7"}) {
    SCOPED_TRACE(public_ip);
    std::vector<Dial> filtered, stepped;
    ClientOptions o;
    o.resolver = [&](const std::string& host) -> Result<std::vector<IPAddr>> {
      EXPECT_EQ(host, "api.example.org");
      // The private address comes first, so the filter must refuse it and go on to the public one:
      // two calls to the filter, one to the connect step.
      return std::vector<IPAddr>{*ParseIP("10.1.2.3"), *ParseIP(public_ip)};
    };
    AddressFilter first_public = FirstPublicOnly();
    o.address_filter = [&](const Dial& d) {
      filtered.push_back(d);
      return first_public(d);
    };
    o.connect_step = [&](const Dial& d) {
      stepped.push_back(d);
      // The port changes too: the URL and the filter see 8080, while the connection goes to the
      // test server's own port.
      return Endpoint{IPAddr::V4(127, 0, 0, 1), srv_.port()};
    };
    std::string url = "http://api.example.org:8080/target";
    auto r = Client(o).Get(Context::Background(), url);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->body, "target");
    ASSERT_EQ(filtered.size(), 2u);
    EXPECT_EQ(filtered[0].ip.String(), "10.1.2.3");
    EXPECT_EQ(filtered[1].ip.String(), public_ip);
    EXPECT_EQ(filtered[1].host, "api.example.org");
    EXPECT_EQ(filtered[1].port, 8080);
    ASSERT_EQ(stepped.size(), 1u);
    EXPECT_EQ(stepped[0].ip.String(), public_ip);
  }

  ClientOptions o;
  const Error no_answer = Error::Sentinel("lookup failed here");
  o.resolver = [&](const std::string&) -> Result<std::vector<IPAddr>> {
    return no_answer;
  };
  auto r = Client(o).Get(Context::Background(), "http://a.example/");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(no_answer));
  o.resolver = [](const std::string&) -> Result<std::vector<IPAddr>> {
    // An empty list is not an error from the resolver, so the client has to supply the "no such
    // host" reason itself.
    return std::vector<IPAddr>{};
  };
  r = Client(o).Get(Context::Background(), "http://a.example/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "Get \"http://a.example/\": lookup a.example: no such host");
}

TEST_F(ClientTest, RequestsThatNeverLeave) {
  Client c;
  // The first two URLs parse and fail afterwards, so their errors begin with the method; the third
  // fails in parsing, and that error comes back without it.
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://127.0.0.1/x",
       "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {"http:///x", "Get \"http:///x\": http: no Host in request URL"},
      {"http://a b/",
       "parse \"http://a b/\": invalid character \" \" in host name"},
  };
  for (const auto& [url, want] : cases) {
    auto r = c.Get(Context::Background(), url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error().text(), want);
  }
  ClientOptions o;
  o.https_only = true;
  auto r = Client(o).Get(Context::Background(), srv_.URL("/target"));
  ASSERT_FALSE(r.ok());
  Request req;
  req.url = srv_.URL("/target");
  // Sent as it stands, the line break would end this header and begin another one.
  req.headers.Add("X-Evil", "a\r\nX-Injected: 1");
  r = c.Do(Context::Background(), req);
  ASSERT_FALSE(r.ok());
  req.headers = {};
  // A space in the method would shift the parts of the request line. The headers are cleared first
  // so that the method alone can cause the failure.
  req.method = "GET /x";
  r = c.Do(Context::Background(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(target_hits_.load(), 0);
}

TEST_F(ClientTest, OneClientManyThreads) {
  Client c;
  // The threads only count successes, and the total is checked after the join: 8 threads with 5
  // requests each make 40.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        auto r = c.Get(Context::Background(), srv_.URL("/range"));
        if (r.ok() && r->body == "0123456789abcdefghij") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
}

}  // namespace
}  // namespace brm::httpclient
