// How the client reads answers that only a hand-written server sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "httpclient/client.h"
#include "httpclient/testing/server.h"

namespace brm::httpclient {
namespace {

using ::testing::HasSubstr;
using testing::RawServer;

TEST(Answers, StatusLines) {
  struct Case {
    std::string status_line;
    int status;
    std::string reason;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200, "OK"},
      {"HTTP/1.1 404 Nope, not here", 404, "Nope, not here"},
      {"HTTP/1.1 206 ", 206, "Partial Content"},  // no reason: the standard one
      {"HTTP/1.0 503", 503, "Service Unavailable"},
      {"HTTP/1.1 299 ", 299, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_line);
    // Each case gets its own server, which sends the status line exactly as written, including a
    // trailing blank or a missing reason.
    RawServer raw(c.status_line + "\r\nContent-Length: 2\r\n\r\nhi");
    auto r = Client().Get(Context::Background(), raw.URL("/"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->status, c.status);
    // A missing reason is filled in from the status code. 299 has no standard phrase, so its
    // reason stays empty.
    EXPECT_EQ(r->reason, c.reason);
    EXPECT_EQ(r->body, "hi");
  }
}

TEST(Answers, InformationalAnswersAreSkipped) {
  // Both answers arrive in one stream. The client must drop the first header block whole, or its
  // Link field would show up in the final answer.
  RawServer raw(
      "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
      "HTTP/1.1 200 OK\r\nX-Final: 1\r\nContent-Length: 3\r\n\r\nabc");
  auto r = Client().Get(Context::Background(), raw.URL("/"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->headers.Has("Link"));
  EXPECT_EQ(r->headers.Value("x-final"), "1");
  EXPECT_EQ(r->body, "abc");
}

TEST(Answers, HeaderFieldsKeepOrderAndRepeats) {
  // A line that starts with a blank or tab continues the field above it and is joined with one
  // space. Blanks around a value are cut, so "2  " reads as "2".
  RawServer raw(
      "HTTP/1.1 200 OK\r\nX-A: 1\r\nx-a:2  \r\nX-Long: one\r\n two\r\n"
      "X-A: 3\r\n\tfolded\r\nContent-Length: 0\r\n\r\n");
  auto r = Client().Get(Context::Background(), raw.URL("/"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Lookup ignores case and gathers repeats in order of arrival, while fields() keeps each name as
  // it was sent.
  EXPECT_EQ(r->headers.Values("X-A"),
            (std::vector<std::string>{"1", "2", "3 folded"}));
  EXPECT_EQ(r->headers.Value("X-Long"), "one two");
  // A folded line extends its field in place.
  std::vector<std::string> names;
  for (const auto& f : r->headers.fields()) names.push_back(f.first);
  EXPECT_EQ(names, (std::vector<std::string>{"X-A", "x-a", "X-Long", "X-A",
                                             "Content-Length"}));
}

TEST(Answers, OversizedHeadersFail) {
  RawServer raw("HTTP/1.1 200 OK\r\nX-Big: " + std::string(5000, 'b') +
                "\r\nContent-Length: 0\r\n\r\n");
  ClientOptions o;
  // The 5000 byte value alone is over this limit, so the test does not depend on the default one.
  o.max_header_bytes = 4096;
  auto r = Client(o).Get(Context::Background(), raw.URL("/"));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().text(),
              HasSubstr("response headers exceed 4096 bytes"));
}

TEST(Answers, NoAnswerAtAll) {
  RawServer raw("");
  auto r = Client().Get(Context::Background(), raw.URL("/"));
  ASSERT_FALSE(r.ok());
  // Only the start of the message is checked: it must name the method and the URL, whatever reason
  // follows.
  EXPECT_THAT(r.error().text(), HasSubstr("Get \"" + raw.URL("/") + "\": "));
}

TEST(Answers, RequestLineAndHeadersAsSent) {
  // A 204 answer has no body, so the client must finish without a Content-Length.
  RawServer raw("HTTP/1.1 204 No Content\r\n\r\n");
  Request req;
  req.method = "DELETE";
  req.url = raw.URL("/api/a%2Fb/./c?x=1#frag");
  req.body = "{}";
  req.headers.Add("Content-Type", "application/json");
  auto r = Client().Do(Context::Background(), req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 204);
  std::string head = raw.last_request();
  // The path goes out as written: escapes and dot segments kept, no fragment.
  EXPECT_THAT(head,
              ::testing::StartsWith("DELETE /api/a%2Fb/./c?x=1 HTTP/1.1\r\n"));
  // The length comes from the two bytes of "{}"; the request does not set it.
  EXPECT_THAT(head, HasSubstr("Content-Length: 2\r\n"));
  // The client must not add these two fields by itself, as the caller asked for neither.
  EXPECT_THAT(head, ::testing::Not(HasSubstr("Expect:")));
  EXPECT_THAT(head, ::testing::Not(HasSubstr("Accept:")));
}

}  // namespace
}  // namespace brm::httpclient
