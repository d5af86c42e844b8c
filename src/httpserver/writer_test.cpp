/*
 * Checks the exact bytes a Writer hands to its Sink and whether the connection may be used again.
 * Each test builds a Writer over a FakeSink, plays the handler by setting headers and writing, and
 * in most cases calls Finish before looking at the result. The sink keeps one string per Send, so
 * tests can tell how many sends were made as well as what they held. Head and Body split the
 * joined bytes at the first blank line.
 */
#include "httpserver/writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brm::httpserver {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Collects every send; can refuse them from the n-th on.
class FakeSink : public Sink {
 public:
  Result<void> Send(std::span<const std::string_view> pieces) override {
    // Refused sends are not stored, so the count stays at fail_from and every later send fails
    // too.
    if (fail_from >= 0 && static_cast<int>(sends.size()) >= fail_from) {
      return Error("broken pipe");
    }
    // The pieces are views that may end with the call, so their bytes are copied, joined into one
    // string.
    std::string s;
    for (std::string_view p : pieces) s += p;
    sends.push_back(s);
    return Ok();
  }
  bool Closing() const override { return closing; }

  std::string All() const {
    std::string s;
    for (const auto& x : sends) s += x;
    return s;
  }
  std::vector<std::string> sends;
  // A negative value means that no send fails; 0 would refuse the first.
  int fail_from = -1;
  bool closing = false;
};

// Keeps the blank line, so a head without a body equals the whole wire text. Both helpers expect
// that line to be present.
std::string Head(const std::string& wire) {
  return wire.substr(0, wire.find("\r\n\r\n") + 4);
}
std::string Body(const std::string& wire) {
  return wire.substr(wire.find("\r\n\r\n") + 4);
}

TEST(WriterTest, SmallAnswerGetsItsLengthInOneSend) {
  FakeSink sink;
  Writer w(&sink, false, 11, true);
  w.headers().Set("Content-Type", "text/plain");
  ASSERT_TRUE(w.Write("hello ").ok());
  ASSERT_TRUE(w.Write("world").ok());
  EXPECT_TRUE(sink.sends.empty());  // buffered until the handler returns
  w.Finish();
  ASSERT_EQ(sink.sends.size(), 1u);
  std::string head = Head(sink.All());
  EXPECT_THAT(head, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(head, HasSubstr("Content-Type: text/plain\r\n"));
  // "hello " is 6 bytes and "world" 5.
  EXPECT_THAT(head, HasSubstr("Content-Length: 11\r\n"));
  EXPECT_THAT(head, HasSubstr("Date: "));
  EXPECT_THAT(head, Not(HasSubstr("Transfer-Encoding")));
  // An HTTP/1.1 connection stays open by default, so nothing is said about it.
  EXPECT_THAT(head, Not(HasSubstr("Connection")));
  EXPECT_EQ(Body(sink.All()), "hello world");
  EXPECT_TRUE(w.keep_alive());
}

TEST(WriterTest, FlushedAnswerIsChunkedAndEachFlushIsOneSend) {
  FakeSink sink;
  Writer w(&sink, false, 11, true);
  w.headers().Set("Content-Type", "application/x-ndjson");
  ASSERT_TRUE(w.Write("{\"a\":1}\n").ok());
  ASSERT_TRUE(w.Flush().ok());
  ASSERT_EQ(sink.sends.size(), 1u);
  EXPECT_THAT(sink.sends[0], HasSubstr("Transfer-Encoding: chunked\r\n"));
  // The 8 counts the seven characters of the object and its newline; the CRLF after them belongs
  // to the chunk.
  EXPECT_THAT(sink.sends[0], HasSubstr("\r\n\r\n8\r\n{\"a\":1}\n\r\n"));
  // Headers changed after the head went out are not sent.
  w.headers().Set("X-Late", "1");
  ASSERT_TRUE(w.Write("{\"b\":2}\n").ok());
  ASSERT_TRUE(w.Flush().ok());
  EXPECT_EQ(sink.sends[1], "8\r\n{\"b\":2}\n\r\n");
  ASSERT_TRUE(w.Flush().ok());  // nothing buffered: nothing sent
  EXPECT_EQ(sink.sends.size(), 2u);
  w.Finish();
  // Everything was flushed before, so the last send holds only the closing chunk.
  EXPECT_EQ(sink.sends.back(), "0\r\n\r\n");
  EXPECT_THAT(sink.All(), Not(HasSubstr("X-Late")));
  EXPECT_TRUE(w.keep_alive());
}

TEST(WriterTest, LargeWriteGoesOutWithoutWaitingForTheBuffer) {
  FakeSink sink;
  Writer w(&sink, false, 11, true);
  // Three times the buffer is 24576 bytes; with the 3 already buffered the chunk has 24579, sent
  // as "6003".
  std::string big(Writer::kBufferSize * 3, 'x');
  ASSERT_TRUE(w.Write("abc").ok());
  ASSERT_TRUE(w.Write(big).ok());
  ASSERT_EQ(sink.sends.size(), 1u);
  std::string body = Body(sink.sends[0]);
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", big.size() + 3);
  EXPECT_EQ(body, size_line + std::string("abc") + big + "\r\n");
  w.Finish();
  EXPECT_EQ(sink.sends.back(), "0\r\n\r\n");
}

TEST(WriterTest, DeclaredLengthIsKeptAndEnforced) {
  FakeSink sink;
  Writer w(&sink, false, 11, true);
  w.headers().Set("Content-Length", "5");
  ASSERT_TRUE(w.Write("abc").ok());
  // 3 + 3 is over the declared 5. The refused bytes are not kept, so "de" still fits and fills the
  // length exactly.
  EXPECT_TRUE(Is(w.Write("def").error(), ErrContentLength));
  ASSERT_TRUE(w.Write("de").ok());
  w.Finish();
  EXPECT_THAT(Head(sink.All()), HasSubstr("Content-Length: 5\r\n"));
  EXPECT_EQ(Body(sink.All()), "abcde");
  EXPECT_TRUE(w.keep_alive());

  // An answer that stops short of its length cannot be followed by another.
  FakeSink short_sink;
  Writer s(&short_sink, false, 11, true);
  s.headers().Set("Content-Length", "10");
  ASSERT_TRUE(s.Write("abc").ok());
  s.Finish();
  // Only 3 of the 10 bytes were sent, so a client would still be reading this body.
  EXPECT_FALSE(s.keep_alive());
}

TEST(WriterTest, HeadAnswerHasTheHeadOfGetAndNoBody) {
  // 11 bytes fit the buffer and get a Content-Length at the end; twice the buffer goes out at once
  // and is chunked. HEAD must make the same choice in both cases.
  for (size_t size : {size_t{11}, Writer::kBufferSize * 2}) {
    FakeSink get_sink, head_sink;
    Writer get(&get_sink, false, 11, true);
    Writer head(&head_sink, true, 11, true);
    std::string body(size, 'b');
    for (Writer* w : {&get, &head}) {
      w->headers().Set("Content-Type", "text/plain");
      ASSERT_TRUE(w->Write(body).ok());
      w->Finish();
    }
    std::string get_head = Head(get_sink.All());
    std::string head_wire = head_sink.All();
    // Same fields (the Date may tick between the two).
    auto without_date = [](std::string s) {
      // Cuts from the field name through its line end, so that the rest can be compared exactly.
      size_t d = s.find("Date: ");
      return s.erase(d, s.find("\r\n", d) + 2 - d);
    };
    // head_wire is everything sent for HEAD, not just its head, so a stray body byte or closing
    // chunk would fail here too.
    EXPECT_EQ(without_date(head_wire), without_date(get_head)) << size;
    EXPECT_TRUE(head.keep_alive());
  }
}

TEST(WriterTest, StatusesWithoutBodyRefuseWrites) {
  FakeSink sink;
  Writer w(&sink, false, 11, true);
  w.headers().Set("Content-Length", "3");
  w.WriteHeader(204);
  w.WriteHeader(500);  // only the first status counts
  // The refused bytes never reach the buffer, which lets Finish send the 204 head by itself.
  EXPECT_TRUE(Is(w.Write("abc").error(), ErrBodyNotAllowed));
  w.Finish();
  EXPECT_THAT(sink.All(), StartsWith("HTTP/1.1 204 No Content\r\n"));
  // The handler's length of 3 is removed, as a 204 has no body to measure.
  EXPECT_THAT(sink.All(), Not(HasSubstr("Content-Length")));
  EXPECT_EQ(Body(sink.All()), "");
}

TEST(WriterTest, ConnectionEndsWhenAskedOrWhenTheFramingNeedsIt) {
  struct Case {
    const char* name;
    int version;
    bool request_keep_alive;
    bool closing;
    bool flush_first;  // forces the head out before the length is known
    bool want_keep_alive;
    const char* want_field;  // the Connection field sent, "" for none
  };
  const Case cases[] = {
      {"1.1 default", 11, true, false, false, true, ""},
      {"1.1 close asked", 11, false, false, false, false, "close"},
      {"shutting down", 11, true, true, false, false, "close"},
      {"1.0 keep-alive", 10, true, false, false, true, "keep-alive"},
      {"1.0 plain", 10, false, false, false, false, "close"},
      // HTTP/1.0 has no chunks: the body ends with the connection.
      {"1.0 streamed", 10, true, false, true, false, "close"},
  };
  for (const Case& c : cases) {
    FakeSink sink;
    sink.closing = c.closing;
    Writer w(&sink, false, c.version, c.request_keep_alive);
    // One byte stays buffered, so unless the case flushes, the head is built in Finish with a
    // known length.
    ASSERT_TRUE(w.Write("x").ok());
    if (c.flush_first) {
      ASSERT_TRUE(w.Flush().ok());
    }
    w.Finish();
    EXPECT_EQ(w.keep_alive(), c.want_keep_alive) << c.name;
    std::string head = Head(sink.All());
    if (*c.want_field) {
      EXPECT_THAT(
          head, HasSubstr(std::string("Connection: ") + c.want_field + "\r\n"))
          << c.name;
    } else {
      EXPECT_THAT(head, Not(HasSubstr("Connection:"))) << c.name;
    }
    if (c.version == 10) {
      EXPECT_THAT(head, Not(HasSubstr("chunked"))) << c.name;
    }
  }
}

TEST(WriterTest, FailedSendFailsEveryLaterWrite) {
  FakeSink sink;
  // The first send passes and the second is refused.
  sink.fail_from = 1;
  Writer w(&sink, false, 11, true);
  ASSERT_TRUE(w.Write("a").ok());
  ASSERT_TRUE(w.Flush().ok());
  // Succeeds although the client is already gone: nothing is sent here, so the failure shows only
  // at the next Flush.
  ASSERT_TRUE(w.Write("b").ok());  // buffered
  Result<void> flushed = w.Flush();
  ASSERT_FALSE(flushed.ok());
  EXPECT_TRUE(Is(flushed.error(), ErrClientGone));
  // One byte would fit the buffer, but the stored error is returned before anything is buffered.
  EXPECT_TRUE(Is(w.Write("c").error(), ErrClientGone));
  w.Finish();
  EXPECT_FALSE(w.keep_alive());
}

TEST(WriterTest, HeaderValuesCannotStartNewFields) {
  // CR and LF each become a space, hence the two spaces after "one". "Bad Name" has a space and so
  // is no token. The explicit size of 10 keeps the final NUL, where a plain literal would stop
  // before it.
  httpmsg::Headers h = {{"X-A", "one\r\nSet-Cookie: evil=1"},
                        {"Bad Name", "dropped"},
                        {"X-B", std::string("two\nthree\0", 10)}};
  std::string head = SerializeHead(404, h);
  EXPECT_EQ(head,
            "HTTP/1.1 404 Not Found\r\n"
            "X-A: one  Set-Cookie: evil=1\r\n"
            "X-B: two three \r\n"
            "\r\n");
}

}  // namespace
}  // namespace brm::httpserver
