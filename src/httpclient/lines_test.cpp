/*
 * Checks that LineSplitter yields the same lines wherever the stream is cut, holds lines to the
 * limit and stops after a handler's error. SplitInChunks drives one splitter through Feed and
 * Finish and hands back both the lines seen and the final status, so a test can tell what arrived
 * before a failure.
 */
#include "httpclient/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brm::httpclient {
namespace {

// Feeds text cut into pieces of every size, so a line ending that falls on
// a chunk edge is covered.
std::vector<std::string> SplitInChunks(const std::string& text, size_t chunk,
                                       size_t max_line, Result<void>* status) {
  std::vector<std::string> lines;
  LineSplitter s(
      [&](std::string_view line) -> Result<void> {
        lines.emplace_back(line);
        return Ok();
      },
      max_line);
  for (size_t i = 0; i < text.size(); i += chunk) {
    auto r = s.Feed(std::string_view(text).substr(i, chunk));
    if (!r.ok()) {
      *status = r;
      return lines;
    }
  }
  *status = s.Finish();
  return lines;
}

TEST(LineSplitter, SplitsAtEveryChunkSize) {
  const std::string text = "one\r\ntwo\n\nthree\r\nlast";
  const std::vector<std::string> want = {"one", "two", "", "three", "last"};
  // Chunk 4 cuts the text into "one\r" and "\ntwo", so a "\r" arrives before it is known to belong
  // to a line ending; chunk 21 passes the whole text at once.
  for (size_t chunk = 1; chunk <= text.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    Result<void> status;
    EXPECT_EQ(SplitInChunks(text, chunk, 16, &status), want);
    EXPECT_TRUE(status.ok());
  }
}

TEST(LineSplitter, LineAtTheLimitPassesOneMoreFails) {
  for (size_t chunk : {1, 3, 100}) {
    SCOPED_TRACE(chunk);
    Result<void> status;
    auto lines = SplitInChunks("12345678\r\nabc\n", chunk, 8, &status);
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(lines, (std::vector<std::string>{"12345678", "abc"}));

    // At chunk 100 all three lines arrive in one Feed, so the splitter itself must stop before
    // "after".
    lines = SplitInChunks("ok\n123456789\nafter\n", chunk, 8, &status);
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().Is(ErrLineTooLong));
    EXPECT_EQ(lines, std::vector<std::string>{"ok"});

    // A last line without newline is held to the same limit.
    lines = SplitInChunks("123456789", chunk, 8, &status);
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().Is(ErrLineTooLong));
  }
}

TEST(LineSplitter, HandlerErrorStopsTheStream) {
  const Error stop = Error::Sentinel("stop");
  int calls = 0;
  LineSplitter s([&](std::string_view) -> Result<void> {
    ++calls;
    return stop;
  });
  auto r = s.Feed("a\nb\nc\n");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(stop));
  EXPECT_EQ(calls, 1);
  // The failure sticks: a later Feed fails too, without calling the handler again.
  EXPECT_FALSE(s.Feed("d\n").ok());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace brm::httpclient
