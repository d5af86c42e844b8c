// The server on real sockets: requests read and answered, connections kept
// and closed, and the limits on what a client may send.
#include "httpserver/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "base/log.h"
#include "base/mutex.h"
#include "httpclient/client.h"
#include "httpserver/mux.h"
#include "httpserver/testing/local_server.h"
#include "httpserver/testing/raw_client.h"

namespace brm::httpserver {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::LocalServer;
using testing::RawClient;

// A router with a few endpoints that report what they saw.
class ServerTest : public ::testing::Test {
 protected:
  // The handlers reach the fixture through this and run on the server's worker threads, so what
  // they share with the test body is either atomic or guarded by mu_. The tests make their
  // LocalServer a local of the test body, so it is gone before these members are.
  ServerTest() {
    mux_.Handle("GET /echo/{id}", [this](ResponseWriter& w, Request& r) {
      {
        // Held for the push_back alone, in a scope of its own, so that writing the answer never
        // happens under the lock that Ports() needs.
        MutexLock lock(&mu_);
        // The client's port stands for its connection: two requests with the same port came over
        // the same one. It is recorded before the answer is written, so a test that has read the
        // answer will find it.
        ports_.push_back(r.remote_port());
      }
      w.headers().Set("Content-Type", "text/plain");
      (void)w.Write("id=" + r.PathValue("id") + " q=" + r.QueryValue("q") +
                    " ip=" + r.remote_ip() + " tls=" + (r.tls() ? "1" : "0"));
    });
    mux_.Handle("GET /boom", [](ResponseWriter&, Request&) {
      // Nothing has been written yet at this point, which leaves the server free to send a whole
      // 500 answer.
      throw std::runtime_error("kaboom");
    });
    // Far more than the socket buffers of a connection hold.
    mux_.Handle("GET /big", [](ResponseWriter& w, Request&) {
      (void)w.Write(std::string(32 << 20, 'x'));
    });
    mux_.Handle("POST /body", [this](ResponseWriter& w, Request& r) {
      // Counted before the body is looked at, so a request turned away by the 4096 limit below
      // still counts. A count of 0 therefore means that the server itself refused the request.
      ++handled_;
      auto body = r.ReadBody(4096);
      if (!body.ok()) return WriteError(w, 413, "request body too large");
      (void)w.Write("got " + std::to_string(body->size()));
    });
  }

  // Returns a fresh copy, so a test can lower a limit before it hands the options to its server.
  // No route of this fixture is marked quick, so general_workers = 1 leaves a single thread for
  // all of them.
  ServerOptions Options() {
    ServerOptions o;
    o.handler = mux_.AsHandler();
    o.lane = [this](const Request& r) { return mux_.LaneOf(r); };
    return o;
  }

  // Returns a copy taken under the lock, which the caller can walk while handlers may still be
  // adding ports.
  std::vector<int> Ports() {
    MutexLock lock(&mu_);
    return ports_;
  }

  Mux mux_;
  std::atomic<int> handled_{0};
  Mutex mu_;
  std::vector<int> ports_ GUARDED_BY(mu_);
};

TEST_F(ServerTest, AnswersThroughTheProgramsClient) {
  LocalServer srv(Options());
  httpclient::Client client;
  auto got =
      client.Get(Context::Background(), srv.URL("/echo/hf%2Fo%2Fr?q=a+b"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->status, 200);
  // The escaped slashes do not split the path: hf%2Fo%2Fr matches {id} as one segment and is
  // decoded afterwards. In the query, "+" stands for a space.
  EXPECT_EQ(got->body, "id=hf/o/r q=a b ip=127.0.0.1 tls=0");
  EXPECT_EQ(got->headers.Value("Content-Type"), "text/plain");
  EXPECT_EQ(got->ContentLength(), static_cast<int64_t>(got->body.size()));

  auto missing = client.Get(Context::Background(), srv.URL("/nope"));
  ASSERT_TRUE(missing.ok());
  // An error status is still an ok() result of the client, so the status has to be checked by
  // itself.
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "404 page not found\n");

  httpclient::Request post;
  post.method = "POST";
  post.url = srv.URL("/body");
  // 3000 bytes fit the handler's ReadBody(4096).
  post.body = std::string(3000, 'x');
  auto posted = client.Do(Context::Background(), post);
  ASSERT_TRUE(posted.ok());
  EXPECT_EQ(posted->body, "got 3000");
  // Past the endpoint's own limit, within the server's cap.
  post.body = std::string(5000, 'x');
  // 5000 bytes are over the handler's 4096 but far below the server's default cap of 1 << 20, so
  // this 413 comes from WriteError in the handler and not from the server.
  posted = client.Do(Context::Background(), post);
  ASSERT_TRUE(posted.ok());
  EXPECT_EQ(posted->status, 413);
}

TEST_F(ServerTest, KeepsTheConnectionForMoreRequests) {
  LocalServer srv(Options());
  // The whole test runs over this one connection; the port check at the end depends on it.
  RawClient c(srv.port());
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.Send("GET /echo/1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto first = c.ReadResponse();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "id=1 q= ip=127.0.0.1 tls=0");
  // HEAD gets the head of GET and no body; the next answer follows at once.
  ASSERT_TRUE(c.Send("HEAD /echo/2 HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The true says that this answers a HEAD request: its Content-Length announces bytes that never
  // follow, and a reader waiting for them would hang or swallow the next answer.
  auto head = c.ReadResponse(5s, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers.Value("Content-Length"), "26");
  // Two requests in one send (pipelined) are answered in order.
  ASSERT_TRUE(c.Send(
      "GET /echo/3 HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd"));
  auto third = c.ReadResponse();
  auto fourth = c.ReadResponse();
  ASSERT_TRUE(third && fourth);
  EXPECT_EQ(third->body, "id=3 q= ip=127.0.0.1 tls=0");
  EXPECT_EQ(fourth->body, "got 4");
  // HTTP/1.0 stays open only when asked.
  ASSERT_TRUE(c.Send("GET /echo/5 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto kept = c.ReadResponse();
  ASSERT_TRUE(kept);
  // HTTP/1.0 closes by default, so the server has to state that it keeps the connection open.
  EXPECT_EQ(kept->headers.Value("Connection"), "keep-alive");
  // No Host field is needed here, as only HTTP/1.1 requires one.
  ASSERT_TRUE(c.Send("GET /echo/6 HTTP/1.0\r\n\r\n"));
  auto last = c.ReadResponse();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->headers.Value("Connection"), "close");
  EXPECT_TRUE(c.WaitClosed());

  std::vector<int> ports = Ports();
  // Five requests went to /echo, with the ids 1, 2 (the HEAD), 3, 5 and 6. The POST to /body
  // records no port.
  ASSERT_EQ(ports.size(), 5u);
  for (int p : ports) EXPECT_EQ(p, ports[0]);
}

TEST_F(ServerTest, ClosesIdleConnectionsAfterTheIdleTimeout) {
  ServerOptions o = Options();
  // Far below the 5 s wait at the end, while the default header_timeout of 10 s lies beyond it, so
  // a close seen in time can only come from this limit.
  o.idle_timeout = 300ms;
  LocalServer srv(std::move(o));
  RawClient c(srv.port());
  ASSERT_TRUE(c.Send("GET /echo/1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(c.ReadResponse());
  EXPECT_TRUE(c.WaitClosed(5s));
}

TEST_F(ServerTest, RefusesMalformedAndOversizedRequests) {
  ServerOptions o = Options();
  o.max_header_bytes = 2048;
  o.max_header_fields = 20;
  o.max_body_bytes = 10000;
  LocalServer srv(std::move(o));
  std::string many_fields;
  // With Host these make 22 fields, over the limit of 20, yet they take under 200 bytes, so the
  // size limit of 2048 cannot be what refuses them.
  for (int i = 0; i < 21; ++i)
    many_fields += "X-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  // Each row aims at one rule. Chunk sizes are hexadecimal, so "1000" means 4096 bytes: two chunks
  // make 8192, within the cap of 10000, and the third brings the body to 12288. The Content-Length
  // of 10001 is one byte over.
  const Case cases[] = {
      {"garbage", "HELLO THERE\r\n\r\n", 400},
      {"no host", "GET /echo/1 HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET /echo/1 HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"bad escape", "GET /echo/%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"short escape", "GET /echo/%4 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"escaped NUL", "GET /echo/a%00b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"odd target", "GET echo HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"version", "GET /echo/1 HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"head too big",
       "GET /echo/1 HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(3000, 'a') +
           "\r\n\r\n",
       431},
      {"too many fields",
       "GET /echo/1 HTTP/1.1\r\nHost: x\r\n" + many_fields + "\r\n", 431},
      // Answered before any of the body is sent.
      {"length over the cap",
       "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 10001\r\n\r\n", 413},
      {"chunks over the cap",
       "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1000\r\n" +
           std::string(4096, 'a') + "\r\n" + "1000\r\n" +
           std::string(4096, 'a') + "\r\n" + "1000\r\n" +
           std::string(4096, 'a') + "\r\n0\r\n\r\n",
       413},
      {"bad chunk",
       "POST /body HTTP/1.1\r\nHost: x\r\n"
       "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       400},
      // Bodies of unknown length: chunked is not the last coding.
      {"unknown coding",
       "POST /body HTTP/1.1\r\nHost: x\r\n"
       "Transfer-Encoding: xchunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
       400},
      {"chunked not last",
       "POST /body HTTP/1.1\r\nHost: x\r\n"
       "Transfer-Encoding: chunked, identity\r\n\r\n1\r\na\r\n0\r\n\r\n",
       400},
      {"identity with a length",
       "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n"
       "Content-Length: 1\r\n\r\na",
       400},
  };
  for (const Case& c : cases) {
    // A new connection for each case, since each refusal closes the one it came on.
    RawClient client(srv.port());
    ASSERT_TRUE(client.Send(c.bytes)) << c.name;
    auto answer = client.ReadResponse();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    // After a refused request the server cannot rely on knowing where the next one would begin, so
    // the connection must not be reused.
    EXPECT_EQ(answer->headers.Value("Connection"), "close") << c.name;
    EXPECT_EQ(answer->headers.Value("Content-Type"),
              "text/plain; charset=utf-8");
    EXPECT_TRUE(client.WaitClosed()) << c.name;
  }
  // Only /body counts its runs, so this covers the POST cases: each was refused before its handler
  // started.
  EXPECT_EQ(handled_.load(), 0);
}

TEST_F(ServerTest, CutsOffHeadsThatTakeTooLong) {
  ServerOptions o = Options();
  o.header_timeout = 400ms;
  LocalServer srv(std::move(o));
  // A client that never sends anything.
  RawClient silent(srv.port());
  // One that sends one byte every 100 ms, forever.
  RawClient slow(srv.port());
  // The padding makes the head 142 bytes long. At one byte every 100 ms it would take over 14 s,
  // against a limit of 400 ms.
  std::string request =
      "GET /echo/1 HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(100, 'p') +
      "\r\n\r\n";
  bool closed = false;
  for (char ch : request) {
    // WaitClosed serves as the 100 ms pause between bytes and as the check for the cut. A failed
    // Send counts too, because the close may first show there.
    if (!slow.Send(std::string(1, ch)) || slow.WaitClosed(100ms)) {
      closed = true;
      break;
    }
  }
  EXPECT_TRUE(closed) << "the whole head went through";
  // The first head of a connection is timed from the accept, so a client without a single byte
  // sent is cut off as well.
  EXPECT_TRUE(silent.WaitClosed(5s));
  // Neither client completed a head, so the echo handler never ran.
  EXPECT_TRUE(Ports().empty());

  // The time-out counts for each head, not for the connection: a slow but
  // steady client of short requests is served.
  RawClient steady(srv.port());
  // The pauses put the third request at about 400 ms or later, when a timer running since the
  // accept would have closed the connection.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(steady.Send("GET /echo/1 HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(steady.ReadResponse());
    std::this_thread::sleep_for(200ms);
  }
}

TEST_F(ServerTest, AnswersContinueBeforeReadingTheBody) {
  LocalServer srv(Options());
  RawClient c(srv.port());
  ASSERT_TRUE(
      c.Send("POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
             "Expect: 100-continue\r\n\r\n"));
  // The body is held back until the interim answer is here. A server that read the body first
  // would leave both sides waiting for each other.
  ASSERT_TRUE(c.WaitFor("HTTP/1.1 100 Continue\r\n\r\n"));
  ASSERT_TRUE(c.Send("abc"));
  auto answer = c.ReadResponse();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "got 3");
}

TEST_F(ServerTest, AnUnfinishedBodyHoldsNoWorker) {
  ServerOptions o = Options();
  // With a single worker, one stalled body that held it would be enough to block the POST below.
  o.general_workers = 1;
  LocalServer srv(std::move(o));
  // Three clients stop halfway through their bodies.
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<RawClient>(srv.port()));
    // Sends 2 of the 100 bytes announced. The client stays in the vector, so its connection
    // remains open until the test ends.
    ASSERT_TRUE(stalled.back()->Send(
        "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab"));
  }
  httpclient::Client client;
  httpclient::Request post;
  post.method = "POST";
  post.url = srv.URL("/body");
  post.body = "xyz";
  // Bounds the wait, so that a blocked worker shows up as a failed request instead of a hanging
  // test.
  post.timeouts = httpclient::Timeouts{.response_header = 5000ms};
  auto got = client.Do(Context::Background(), post);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->body, "got 3");
  // Just the complete POST was handled; the three others are still having their bodies read.
  EXPECT_EQ(handled_.load(), 1);
}

TEST_F(ServerTest, AClientThatStopsReadingHoldsNoWorker) {
  ServerOptions o = Options();
  o.general_workers = 1;
  LocalServer srv(std::move(o));
  // Two clients ask for a large answer and never read it.
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 2; ++i) {
    stalled.push_back(std::make_unique<RawClient>(srv.port()));
    ASSERT_TRUE(stalled.back()->Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  RawClient c(srv.port());
  ASSERT_TRUE(c.Send("GET /echo/1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The cap is one worker, so if a /big request is taken first, this answer can only come once the
  // blocked write has stopped counting against the lane.
  auto answer = c.ReadResponse(10000ms);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // A write to a reset connection fails, so handlers still blocked in w.Write can return before
  // the server is torn down.
  for (auto& s : stalled) s->Close(/*reset=*/true);
}

TEST_F(ServerTest, AHandlerThatThrowsIsLoggedAndAnswered500) {
  Mutex log_mu;
  std::string log;
  // The sink is called on the server's threads while this thread owns the string, hence the mutex.
  SetLogSink([&](std::string_view line) {
    MutexLock lock(&log_mu);
    log += line;
  });
  LocalServer srv(Options());
  RawClient c(srv.port());
  ASSERT_TRUE(c.Send("GET /boom HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto answer = c.ReadResponse();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  // The client gets a fixed text; what the exception said goes to the log alone.
  EXPECT_EQ(answer->body, "internal server error\n");
  EXPECT_EQ(answer->headers.Value("Connection"), "close");
  EXPECT_TRUE(c.WaitClosed());
  // Taken out while log and log_mu still exist, because the sink refers to both.
  SetLogSink(nullptr);
  MutexLock lock(&log_mu);
  // The match stops before the client's port, which differs from run to run.
  EXPECT_THAT(log, HasSubstr("http: panic serving 127.0.0.1:"));
  EXPECT_THAT(log, HasSubstr("kaboom"));
}

TEST_F(ServerTest, ListenErrorsComeBackAtOnce) {
  LocalServer srv(Options());
  Server second(Options());
  // The port is held by srv, so the bind must fail here, in Listen(), before any call of Serve().
  Result<void> taken = second.Listen("127.0.0.1:" + std::to_string(srv.port()));
  ASSERT_FALSE(taken.ok());
  EXPECT_THAT(taken.error().text(), HasSubstr("address already in use"));
  EXPECT_THAT(taken.error().text(),
              HasSubstr("127.0.0.1:" + std::to_string(srv.port())));

  Server third(Options());
  EXPECT_FALSE(third.Listen("127.0.0.1").ok());  // no port
  // Ports end at 65535.
  EXPECT_FALSE(third.Listen("127.0.0.1:99999").ok());
  // Both calls of Listen() failed and left no listener, so Serve() returns an error instead of
  // blocking.
  EXPECT_FALSE(third.Serve().ok());  // nothing to serve on
}

}  // namespace
}  // namespace brm::httpserver
