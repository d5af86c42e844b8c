/*
 * Checks that the client reports the right time-out for each phase of a request: connect, TLS
 * handshake, response headers and idle body. The fixture's routes stall or pace an answer at a
 * chosen point, while SilentServer covers the phases before any answer. Most tests give all phases
 * the same limit, so the error's identity shows which timer fired, and ExpectTimeout checks that
 * identity together with the elapsed time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "httpclient/client.h"
#include "httpclient/testing/server.h"

namespace brm::httpclient {
namespace {

using ::testing::HasSubstr;
using testing::SilentServer;
using testing::TestServer;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Each phase stalls in turn; only that phase's time-out may fire, and it
// must fire near its limit.
class TimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = srv_.server();
    s.Get("/slow-head",
          [this](const httplib::Request&, httplib::Response& res) {
            // The head goes out only after the handler returns, so the client sees nothing for up
            // to 5 s, far beyond the 300 ms limit.
            Hold(5000);
            res.set_content("late", "text/plain");
          });
    s.Get("/slow-body",
          [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "text/plain", [this](size_t, httplib::DataSink& sink) {
                  // The first byte brings the client past the header phase; the silence after it
                  // counts against the idle limit.
                  sink.write("a", 1);
                  Hold(5000);
                  sink.done();
                  return true;
                });
          });
    s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/plain", [](size_t offset, httplib::DataSink& sink) {
            // offset is the number of body bytes written so far: offsets 0 to 7 each send one "x"
            // and offset 8 ends the body, giving "xxxxxxxx" after about 800 ms.
            if (offset >= 8) {
              sink.done();
              return true;
            }
            std::this_thread::sleep_for(Ms(100));
            sink.write("x", 1);
            return true;
          });
    });
    s.Get("/pause", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/plain", [](size_t offset, httplib::DataSink& sink) {
            // The first call sends "a" at once; the second comes with offset 1, waits 600 ms,
            // sends "b" and ends the body.
            if (offset == 0) {
              sink.write("a", 1);
            } else {
              std::this_thread::sleep_for(Ms(600));
              sink.write("b", 1);
              sink.done();
            }
            return true;
          });
    });
    srv_.Start();
  }
  // release_ must be set before Stop, which waits for the server to finish; otherwise a handler
  // still in Hold could delay each test by up to 5 s.
  void TearDown() override {
    release_ = true;
    srv_.Stop();
  }
  // Sleeps in 10 ms steps, so Hold(5000) is 500 steps and notices release_ within about one of
  // them.
  void Hold(int ms) {
    for (int i = 0; i < ms / 10 && !release_; ++i) {
      std::this_thread::sleep_for(Ms(10));
    }
  }

  TestServer srv_;
  // Written by the test's thread while handlers read it on the server's threads, hence atomic.
  std::atomic<bool> release_{false};
};

// One value for all four limits: a timer that runs in the wrong phase would fire just as early,
// and only the error tells them apart.
Timeouts All(Ms d) { return Timeouts{d, d, d, d}; }

// The error must match both the phase's own sentinel and the general ErrTimeout. For a limit of
// 300 ms the elapsed time must be at least 300 ms and under 1800 ms; the wide upper margin leaves
// room for a busy machine.
void ExpectTimeout(const Result<Response>& r, const Error& phase,
                   SteadyClock::duration took, Ms limit) {
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(phase)) << r.error().text();
  EXPECT_TRUE(r.error().Is(ErrTimeout));
  EXPECT_GE(took, limit);
  EXPECT_LT(took, limit + Ms(1500));
}

TEST_F(TimeoutTest, ResponseHeaders) {
  ClientOptions o;
  o.timeouts = All(Ms(300));
  Client c(o);
  auto start = SteadyClock::now();
  auto r = c.Get(Context::Background(), srv_.URL("/slow-head"));
  ExpectTimeout(r, ErrResponseHeaderTimeout, SteadyClock::now() - start,
                Ms(300));
  EXPECT_THAT(r.error().text(),
              HasSubstr("http: timeout awaiting response headers after 300ms"));
}

TEST_F(TimeoutTest, IdleBody) {
  ClientOptions o;
  o.timeouts = All(Ms(300));
  Client c(o);
  std::string got;
  StreamHandler h;
  h.on_data = [&](std::string_view chunk) -> Result<void> {
    got.append(chunk);
    return Ok();
  };
  Request req;
  req.url = srv_.URL("/slow-body");
  auto start = SteadyClock::now();
  auto r = c.Stream(Context::Background(), req, h);
  ExpectTimeout(r, ErrIdleTimeout, SteadyClock::now() - start, Ms(300));
  // Data handed over before the time-out stays with the caller, even though the request as a whole
  // fails.
  EXPECT_EQ(got, "a");
}

TEST_F(TimeoutTest, IdleTimerRestartsWithEachChunk) {
  // Eight chunks 100 ms apart take longer than the idle limit in all.
  ClientOptions o;
  o.timeouts = All(Ms(400));
  auto r = Client(o).Get(Context::Background(), srv_.URL("/trickle"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, "xxxxxxxx");
}

TEST_F(TimeoutTest, SlowCallerIsNoIdleServer) {
  // The server pauses 600 ms, of which the caller spends 500 ms with the
  // first chunk: the client waits only 100 ms of its 400 ms limit.
  ClientOptions o;
  o.timeouts = All(Ms(400));
  std::string got;
  StreamHandler h;
  h.on_data = [&](std::string_view chunk) -> Result<void> {
    // got is still empty only for the first chunk, so the caller is slow once and takes "b"
    // without delay.
    if (got.empty()) std::this_thread::sleep_for(Ms(500));
    got.append(chunk);
    return Ok();
  };
  Request req;
  req.url = srv_.URL("/pause");
  auto r = Client(o).Stream(Context::Background(), req, h);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(got, "ab");
}

TEST_F(TimeoutTest, RequestTimeoutsReplaceTheClients) {
  ClientOptions o;
  // If these 200 ms still applied, the request would fail early with ErrTimeout instead of running
  // into the context's deadline at 600 ms.
  o.timeouts = All(Ms(200));
  Client c(o);
  Request req;
  req.url = srv_.URL("/slow-head");
  req.timeouts = Timeouts{};  // none at all: only the context ends it
  auto [ctx, cancel] = WithTimeout(Context::Background(), Ms(600));
  auto start = SteadyClock::now();
  auto r = c.Do(ctx, req);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrDeadlineExceeded)) << r.error().text();
  EXPECT_FALSE(r.error().Is(ErrTimeout));
  // The deadline starts before the clock is read, so the measured time can fall a little short of
  // 600 ms; 500 ms allows for that.
  EXPECT_GE(SteadyClock::now() - start, Ms(500));
}

// The TCP connection succeeds, so the connect phase is over; the client then waits for a handshake
// reply that never comes.
TEST(Timeouts, TLSHandshakeWithAServerThatNeverSpeaks) {
  SilentServer silent;
  ClientOptions o;
  o.timeouts = All(Ms(300));
  Client c(o);
  auto start = SteadyClock::now();
  auto r = c.Get(Context::Background(),
                 "https://127.0.0.1:" + std::to_string(silent.port()) + "/");
  ExpectTimeout(r, ErrTLSHandshakeTimeout, SteadyClock::now() - start, Ms(300));
  // Exactly one connection shows that the client got past connecting and did not try again after
  // the time-out.
  EXPECT_EQ(silent.accepted(), 1);
}

// Plain HTTP has no handshake, so the same silence counts as waiting for headers.
TEST(Timeouts, PlainHTTPServerThatNeverAnswers) {
  SilentServer silent;
  ClientOptions o;
  o.timeouts = All(Ms(300));
  auto start = SteadyClock::now();
  auto r =
      Client(o).Get(Context::Background(),
                    "http://127.0.0.1:" + std::to_string(silent.port()) + "/");
  ExpectTimeout(r, ErrResponseHeaderTimeout, SteadyClock::now() - start,
                Ms(300));
}

TEST(Timeouts, RequestsWithABodyWaitForHeadersNoLongerThanGets) {
  // An empty POST never asks for its body, so "sent" must not hinge on the
  // body being read.
  struct Case {
    const char* method;
    std::string body;
  };
  for (const Case& c : {Case{"POST", ""}, Case{"PUT", ""}, Case{"POST", "x"}}) {
    SilentServer silent;
    ClientOptions o;
    o.timeouts = All(Ms(300));
    Request req;
    req.method = c.method;
    req.body = c.body;
    req.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
    // A backstop: if the header timer never started, the context would end the request after 3 s
    // with a different error, and the test would fail instead of hanging.
    auto [ctx, cancel] = WithTimeout(Context::Background(), Ms(3000));
    auto start = SteadyClock::now();
    auto r = Client(o).Do(ctx, req);
    SCOPED_TRACE(std::string(c.method) + " body of " +
                 std::to_string(c.body.size()));
    ExpectTimeout(r, ErrResponseHeaderTimeout, SteadyClock::now() - start,
                  Ms(300));
  }
}

TEST(Timeouts, Connect) {
  SilentServer full(/*accept=*/false);
  // The queue must be full before the request starts, or the connect would complete and a later
  // phase would time out instead.
  full.FillBacklog();
  ClientOptions o;
  o.timeouts = All(Ms(300));
  auto start = SteadyClock::now();
  auto r =
      Client(o).Get(Context::Background(),
                    "http://127.0.0.1:" + std::to_string(full.port()) + "/");
  ExpectTimeout(r, ErrConnectTimeout, SteadyClock::now() - start, Ms(300));
}

TEST(Timeouts, RefusedConnectionIsNoTimeout) {
  int port;
  {
    // Leaving the block destroys the server and closes its socket, so the port has just lost its
    // listener and a connect is refused at once.
    SilentServer gone;
    port = gone.port();
  }
  auto r = Client().Get(Context::Background(),
                        "http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().Is(ErrTimeout));
  EXPECT_THAT(r.error().text(), HasSubstr("Get \"http://127.0.0.1:"));
}

}  // namespace
}  // namespace brm::httpclient
