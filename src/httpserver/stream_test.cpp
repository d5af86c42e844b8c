// Long answers on real sockets: streamed lines that must arrive as they
// are made, clients that leave mid-answer, worker lanes under load, and
// shutdown with its grace.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/task_group.h"
#include "httpclient/client.h"
#include "httpserver/mux.h"
#include "httpserver/server.h"
#include "httpserver/testing/event.h"
#include "httpserver/testing/local_server.h"
#include "httpserver/testing/raw_client.h"

namespace brm::httpserver {
namespace {

using namespace std::chrono_literals;
using testing::Event;
using testing::LocalServer;
using testing::RawClient;

// The lane function keeps a reference to mux, so mux must outlive the server. The tests declare
// the router, and whatever its handlers capture, before the server for this reason.
ServerOptions OptionsFor(const Mux& mux) {
  ServerOptions o;
  o.handler = mux.AsHandler();
  o.lane = [&mux](const Request& r) { return mux.LaneOf(r); };
  return o;
}

// Polls cond for up to five seconds.
bool Eventually(const std::function<bool()>& cond) {
  // 500 rounds of 10 ms make the five seconds. The last check after the loop catches a change
  // during the final sleep.
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

TEST(StreamTest, FlushedLinesArriveWhileTheHandlerRuns) {
  Event first_seen;
  Mux mux;
  mux.Handle("GET /chat", [&](ResponseWriter& w, Request&) {
    w.headers().Set("Content-Type", "application/x-ndjson");
    (void)w.Write("{\"n\":1}\n");
    (void)w.Flush();
    // The client reports the first line before the second is made; had the
    // flush stayed in a buffer, this wait would run out.
    bool seen = first_seen.Wait(10s);
    (void)w.Write(seen ? "{\"n\":2}\n" : "{\"late\":true}\n");
  });
  LocalServer srv(OptionsFor(mux));
  httpclient::Client client;
  httpclient::Request req;
  req.url = srv.URL("/chat");
  std::string body;
  httpclient::StreamHandler handler;
  // Data may arrive cut at any point, so the pieces are gathered and searched for the newline that
  // ends a line. Setting first_seen is what lets the handler go on to its second line.
  handler.on_data = [&](std::string_view chunk) -> Result<void> {
    body += chunk;
    if (body.find('\n') != std::string::npos) first_seen.Set();
    return Ok();
  };
  auto got = client.Stream(Context::Background(), req, handler);
  ASSERT_TRUE(got.ok()) << got.error().text();
  // The flush sent the head before the length of the answer was known, so the body has to go out
  // in chunks.
  EXPECT_EQ(got->headers.Value("Transfer-Encoding"), "chunked");
  EXPECT_EQ(body, "{\"n\":1}\n{\"n\":2}\n");
}

TEST(StreamTest, ContextEndsAndWritesFailWhenTheClientLeaves) {
  Event done;
  std::atomic<bool> ctx_ended{false}, gone_cause{false}, write_failed{false};
  Mux mux;
  mux.Handle("GET /chat", [&](ResponseWriter& w, Request& r) {
    (void)w.Write("{\"n\":1}\n");
    (void)w.Flush();
    // Nothing is written during this wait, so the end of the context has to come from the server
    // noticing the closed connection, not from a failed write.
    ctx_ended = r.context().WaitFor(10s);
    auto cause = r.context().Cause();
    // The cause may be absent, so it is tested before it is dereferenced. It tells a client that
    // left from a context that ended for another reason.
    gone_cause = cause && Is(*cause, ErrClientGone);
    // The first writes after the client has left may still be accepted into a buffer, so the
    // handler keeps trying, for about a second at most (200 times 5 ms).
    for (int i = 0; i < 200 && !write_failed; ++i) {
      write_failed = !w.Write("{\"more\":true}\n").ok() || !w.Flush().ok();
      std::this_thread::sleep_for(5ms);
    }
    done.Set();
  });
  LocalServer srv(OptionsFor(mux));
  RawClient c(srv.port());
  ASSERT_TRUE(c.Send("GET /chat HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Makes sure that the handler is running before the connection closes; a request whose client
  // leaves while it is still queued would be dropped.
  ASSERT_TRUE(c.WaitFor("{\"n\":1}\n"));
  c.Close();
  // Longer than the handler's worst case of 10 s for the context plus about 1 s of writes, so the
  // checks below can say which part failed.
  ASSERT_TRUE(done.Wait(15s));
  EXPECT_TRUE(ctx_ended);
  EXPECT_TRUE(gone_cause);
  EXPECT_TRUE(write_failed);
}

TEST(StreamTest, QuickRequestsFindAThreadWhileEveryGeneralWorkerIsBusy) {
  // running counts the searches inside the handler now, started those that ever entered it.
  std::atomic<int> running{0}, started{0};
  Event release;
  Mux mux;
  mux.Handle("GET /search", [&](ResponseWriter& w, Request&) {
    ++started;
    ++running;
    release.Wait(20s);
    --running;
    (void)w.Write("found");
  });
  mux.Handle(
      "GET /api/downloads",
      [&](ResponseWriter& w, Request&) { (void)w.Write("idle"); },
      Lane::kQuick);
  ServerOptions o = OptionsFor(mux);
  // Of the six searches below, two run and four queue.
  o.general_workers = 2;
  o.quick_workers = 1;
  LocalServer srv(std::move(o));

  std::vector<std::unique_ptr<RawClient>> searches;
  for (int i = 0; i < 6; ++i) {
    searches.push_back(std::make_unique<RawClient>(srv.port()));
    ASSERT_TRUE(
        searches.back()->Send("GET /search HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // The polls prove something only once both general workers are taken.
  ASSERT_TRUE(Eventually([&] { return running.load() == 2; }));

  httpclient::ClientOptions client_options;
  // Shorter than the 20 s the searches may block, so a poll stuck behind them fails and cannot
  // pass late.
  client_options.timeouts.response_header = 5000ms;
  httpclient::Client client(client_options);
  // Three polls against one quick worker also show that the worker is free again after each
  // answer.
  for (int i = 0; i < 3; ++i) {
    auto poll = client.Get(Context::Background(), srv.URL("/api/downloads"));
    ASSERT_TRUE(poll.ok()) << poll.error().text();
    EXPECT_EQ(poll->body, "idle");
  }
  EXPECT_EQ(started.load(), 2);  // the rest wait for a general worker

  // The event stays set, so the four queued searches pass their wait at once when a worker reaches
  // them.
  release.Set();
  for (auto& s : searches) {
    auto answer = s->ReadResponse(10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "found");
  }
  EXPECT_EQ(started.load(), 6);
}

TEST(StreamTest, AQueuedRequestWhoseClientLeftIsNeverRun) {
  std::atomic<int> runs{0};
  Event release;
  Mux mux;
  mux.Handle("GET /search", [&](ResponseWriter& w, Request&) {
    ++runs;
    release.Wait(20s);
    (void)w.Write("found");
  });
  ServerOptions o = OptionsFor(mux);
  o.general_workers = 1;
  LocalServer srv(std::move(o));
  RawClient first(srv.port());
  ASSERT_TRUE(first.Send("GET /search HTTP/1.1\r\nHost: x\r\n\r\n"));
  // From here on the only worker is blocked in the first request, so the next one has to queue.
  ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
  {
    // The end of this scope destroys the client and with it the connection, while its request is
    // still waiting.
    RawClient leaver(srv.port());
    ASSERT_TRUE(leaver.Send("GET /search HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(100ms);  // read and queued
  }
  std::this_thread::sleep_for(100ms);  // its end seen
  release.Set();
  ASSERT_TRUE(first.ReadResponse());
  // One worker takes the queue in order: once the last request is answered,
  // the one of the client that left has been dropped or run.
  RawClient last(srv.port());
  ASSERT_TRUE(last.Send("GET /search HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(last.ReadResponse());
  // The first and the last request ran; a 3 would mean that the abandoned one ran as well.
  EXPECT_EQ(runs.load(), 2);
}

TEST(StreamTest, ShutdownLetsAnOpenStreamFinishWithinTheGrace) {
  std::atomic<bool> ended_early{false};
  Mux mux;
  mux.Handle("GET /chat", [&](ResponseWriter& w, Request& r) {
    (void)w.Write("{\"n\":1}\n");
    (void)w.Flush();
    // Doubles as a pause of 500 ms and as a probe: it returns true only if the context ended
    // meanwhile, which must not happen inside the 5 s grace.
    ended_early = r.context().WaitFor(500ms);
    (void)w.Write("{\"n\":2}\n");
  });
  mux.Handle("GET /ping",
             [](ResponseWriter& w, Request&) { (void)w.Write("pong"); });
  LocalServer srv(OptionsFor(mux));
  RawClient idle(srv.port());
  ASSERT_TRUE(idle.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
  // With its answer read, this connection is between requests, the state that shutdown closes
  // without waiting.
  ASSERT_TRUE(idle.ReadResponse());
  RawClient stream(srv.port());
  ASSERT_TRUE(stream.Send("GET /chat HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(stream.WaitFor("{\"n\":1}\n"));

  TaskGroup stopper;
  std::optional<Result<void>> stopped;
  // Stop() blocks until the stream is done, so it runs in a task while this thread watches the
  // connections. The optional is filled there and must not be read before stopper.Wait().
  ASSERT_TRUE(stopper.Go([&] { stopped = srv.Stop(5s); }).ok());
  // Idle connections close at once, and no new one is taken.
  EXPECT_TRUE(idle.WaitClosed(2s));
  EXPECT_TRUE(Eventually([&] { return !RawClient(srv.port()).connected(); }));

  auto answer = stream.ReadResponse(10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "{\"n\":1}\n{\"n\":2}\n");
  // The head left with the first flush, before the shutdown began, so it could not announce the
  // close that follows.
  EXPECT_EQ(answer->headers.Value("Connection"), "");  // sent before
  EXPECT_TRUE(stream.WaitClosed(2s));
  stopper.Wait();
  ASSERT_TRUE(stopped && stopped->ok());
  EXPECT_FALSE(ended_early);
}

TEST(StreamTest, ShutdownCutsAStreamWhenTheGraceEnds) {
  std::atomic<bool> saw_end{false};
  Mux mux;
  mux.Handle("GET /chat", [&](ResponseWriter& w, Request& r) {
    (void)w.Write("{\"n\":1}\n");
    (void)w.Flush();
    // A model answer that would go on for minutes.
    saw_end = r.context().WaitFor(60s);
  });
  LocalServer srv(OptionsFor(mux));
  RawClient stream(srv.port());
  ASSERT_TRUE(stream.Send("GET /chat HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The stream must be in progress before Stop(), or there would be nothing for the grace to wait
  // for.
  ASSERT_TRUE(stream.WaitFor("{\"n\":1}\n"));
  auto start = std::chrono::steady_clock::now();
  Result<void> stopped = srv.Stop(300ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(stopped.ok());
  // Can be read at once, since the server finishes its shutdown only after the handlers have
  // returned.
  EXPECT_TRUE(saw_end);
  // The open stream uses up the whole grace. The upper bound lies well below the handler's 60 s
  // wait, so it holds only if the context was cancelled.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 30s);
  // The chunked body never got its end.
  EXPECT_FALSE(stream.ReadResponse(2s));
}

TEST(StreamTest, ServeUntilStopsWhenItsContextEnds) {
  Mux mux;
  mux.Handle("GET /ping",
             [](ResponseWriter& w, Request&) { (void)w.Write("pong"); });
  Server srv(OptionsFor(mux));
  // Port 0 lets the system choose, and Address() then gives the real port. The socket is listening
  // from here on, so the client below can connect even if the serving task has not started yet.
  ASSERT_TRUE(srv.Listen("127.0.0.1:0").ok());
  auto [ctx, cancel] = WithCancel(Context::Background());
  TaskGroup serving;
  std::optional<Result<void>> served;
  ASSERT_TRUE(
      serving.Go([&, c = ctx] { served = srv.ServeUntil(c, 1s); }).ok());
  httpclient::Client client;
  auto pong =
      client.Get(Context::Background(), "http://" + srv.Address() + "/ping");
  ASSERT_TRUE(pong.ok()) << pong.error().text();
  EXPECT_EQ(pong->body, "pong");
  // Ending the context is the only stop signal here: ServeUntil() then shuts down by itself with
  // its grace of 1 s.
  cancel();
  // served is written by the task, so it is read only after the join.
  serving.Wait();
  ASSERT_TRUE(served && served->ok());
}

}  // namespace
}  // namespace brm::httpserver
