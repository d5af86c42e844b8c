/*
 * Checks range answers, content types and the file handler by running them against a Recorder and
 * reading back the status, header fields and body. The free Get calls ServeContent directly on a
 * given buffer, while the fixture's Get sends a target through a FileServer over a small tree
 * built in memory. Multipart bodies are compared byte for byte, with the random boundary taken
 * from the answer itself.
 */
#include "httpserver/content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "httpserver/testing/recorder.h"

namespace brm::httpserver {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Recorder;

// An empty range sends no "Range" field at all, which is how the first row of the table below asks
// for the whole buffer. The path "/x" plays no part, as ServeContent never looks at it.
Recorder Get(std::string_view data, std::string range,
             std::string method = "GET") {
  httpmsg::Headers h;
  if (!range.empty()) h.Add("Range", range);
  auto r = Request::New(std::move(method), "/x", h);
  Recorder w;
  ServeContent(w, *r, "text/plain", data);
  return w;
}

TEST(ServeContentTest, AnswersRangesByTheDocumentedRules) {
  const std::string data = "0123456789";
  // One row is one request against the ten bytes of data, whose digits equal their offsets, so a
  // body shows directly which bytes were picked. Rows with status 416 hold the error text in body.
  struct Case {
    const char* range;
    int status;
    const char* body;           // for 200 and single 206
    const char* content_range;  // "" when none
  };
  const Case cases[] = {
      {"", 200, "0123456789", ""},
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=5-", 206, "56789", "bytes 5-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {" BYTES = 1 - 2 ", 206, "12", "bytes 1-2/10"},
      // Unsatisfiable ranges are dropped when another one is satisfiable.
      {"bytes=20-30, 2-3", 206, "23", "bytes 2-3/10"},
      {"bytes=,0-0,", 206, "0", "bytes 0-0/10"},
      // Nothing satisfiable.
      {"bytes=10-", 416, "requested range not satisfiable\n", "bytes */10"},
      {"bytes=20-30,40-", 416, "requested range not satisfiable\n",
       "bytes */10"},
      {"bytes=-0", 416, "requested range not satisfiable\n", "bytes */10"},
      // Malformed, overlapping or too many: the whole buffer.
      {"bytes=5-2", 200, "0123456789", ""},
      {"bytes=abc", 200, "0123456789", ""},
      {"bytes=1-2-3", 200, "0123456789", ""},
      {"bytes=+1-2", 200, "0123456789", ""},
      {"items=0-1", 200, "0123456789", ""},
      {"bytes=", 200, "0123456789", ""},
      {"bytes=0-5,3-8", 200, "0123456789", ""},
      {"bytes=0-1,0-1", 200, "0123456789", ""},
      {"bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8,9-9,0-0,1-1,2-2,3-3,4-4,5-"
       "5,6-6",
       200, "0123456789", ""},
  };
  for (const Case& c : cases) {
    Recorder w = Get(data, c.range);
    // Names the row's range in the message of any check that fails below.
    SCOPED_TRACE(c.range);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.body);
    EXPECT_EQ(w.headers().Value("Content-Range"), c.content_range);
    // The 416 answer is written by WriteError, so the type, length and Accept-Ranges promises of
    // ServeContent are checked for 200 and 206 only.
    if (c.status != 416) {
      EXPECT_EQ(w.headers().Value("Content-Type"), "text/plain");
      EXPECT_EQ(w.headers().Value("Content-Length"),
                std::to_string(w.body().size()));
      EXPECT_EQ(w.headers().Value("Accept-Ranges"), "bytes");
    }
  }
  // Every range of an empty buffer is unsatisfiable.
  Recorder empty = Get("", "bytes=0-");
  EXPECT_EQ(empty.status(), 416);
  EXPECT_EQ(empty.headers().Value("Content-Range"), "bytes */0");
  // Only GET and HEAD take ranges.
  EXPECT_EQ(Get(data, "bytes=0-1", "POST").status(), 200);
  // HEAD must be treated like GET when the range is parsed; only the status is checked here.
  Recorder head = Get(data, "bytes=0-1", "HEAD");
  EXPECT_EQ(head.status(), 206);
}

// Uses exactly kMaxRanges disjoint ranges, the largest list still answered, and then adds one more
// to cross the limit.
TEST(ServeContentTest, SeveralRangesMakeOneMultipartBody) {
  std::string data(100, ' ');
  // Letters repeat every 26 bytes while the short ranges start 5 apart, so their two-byte slices
  // all differ and a swapped part would show. Bytes 90-99 are "mnopqrstuv", as 90 % 26 is 12.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
  // kMaxRanges ranges, asked out of order: answered in the order asked.
  std::string field = "bytes=90-99";
  // Adds kMaxRanges - 1 pairs, 0-1, 5-6 and so on up to 70-71, to the one range already in field.
  // None overlap, which would turn the answer into a plain 200.
  for (size_t i = 0; i + 1 < kMaxRanges; ++i) {
    field += "," + std::to_string(i * 5) + "-" + std::to_string(i * 5 + 1);
  }
  Recorder w = Get(data, field);
  ASSERT_EQ(w.status(), 206);
  std::string type = w.headers().Value("Content-Type");
  ASSERT_THAT(type, ::testing::StartsWith("multipart/byteranges; boundary="));
  // The first "=" in the field is the one after "boundary", so the rest is the boundary itself.
  std::string boundary = type.substr(type.find('=') + 1);
  // RandomHex(15) yields two hex digits for each of its 15 bytes.
  EXPECT_EQ(boundary.size(), 30u);
  // The first delimiter has no line break before it; the later ones and the closing one do. The
  // caller's "text/plain" must reappear in each part although the answer's own type is now
  // multipart.
  std::string want = "--" + boundary +
                     "\r\nContent-Type: text/plain\r\n"
                     "Content-Range: bytes 90-99/100\r\n\r\n" +
                     data.substr(90, 10);
  for (size_t i = 0; i + 1 < kMaxRanges; ++i) {
    want += "\r\n--" + boundary +
            "\r\nContent-Type: text/plain\r\nContent-Range: bytes " +
            std::to_string(i * 5) + "-" + std::to_string(i * 5 + 1) +
            "/100\r\n\r\n" + data.substr(i * 5, 2);
  }
  want += "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(w.body(), want);
  // The length is computed before anything is written, so this catches a head or tail that is sent
  // but not counted.
  EXPECT_EQ(w.headers().Value("Content-Length"), std::to_string(want.size()));

  // One range more than the cap: the whole buffer, once.
  Recorder capped = Get(data, field + ",80-81");
  // 80-81 is satisfiable and overlaps nothing, so the cap alone can be the cause of this 200.
  EXPECT_EQ(capped.status(), 200);
  EXPECT_EQ(capped.body(), data);
}

// Covers an empty content_type twice: with a type already on the writer, which must survive, and
// with none, where the field must stay absent instead of being guessed.
TEST(ServeContentTest, KeepsTheCallersTypeWhenGivenNone) {
  auto r = Request::New("GET", "/x");
  Recorder w;
  w.headers().Set("Content-Type", "application/x-zim-entry");
  ServeContent(w, *r, "", "abc");
  EXPECT_EQ(w.headers().Value("Content-Type"), "application/x-zim-entry");
  Recorder none;
  ServeContent(none, *r, "", "abc");
  EXPECT_FALSE(none.headers().Has("Content-Type"));
}

// Beyond the plain lookups, the rows cover an upper-case extension, a name with several dots, a
// name with no dot, and a dot that belongs to a folder and must not count.
TEST(ContentTypeForTest, KnowsTheFilesThePagesUse) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"app.css", "text/css; charset=utf-8"},
      {"a/b/app.js", "text/javascript; charset=utf-8"},
      {"maplibre.mjs", "text/javascript; charset=utf-8"},
      {"style.json", "application/json"},
      {"icon.svg", "image/svg+xml"},
      {"A.PNG", "image/png"},
      {"photo.jpg", "image/jpeg"},
      {"p.webp", "image/webp"},
      {"LICENSE.txt", "text/plain; charset=utf-8"},
      {"0-255.pbf", "application/x-protobuf"},
      {"font.woff2", "font/woff2"},
      {"worker.wasm", "application/wasm"},
      {"archive.tar.gz", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
  };
  // ContentTypeFor returns a string_view, so this compares characters, not pointers.
  for (auto [name, type] : cases) EXPECT_EQ(ContentTypeFor(name), type) << name;
}

// The names are picked for their escaping: the space in "a b.png" must be decoded from the URL,
// and "x&y<.txt" needs both URL and HTML escaping in a listing. The folders js and img exist only
// through the files in them. Each test gets a handler of its own.
class FileServerTest : public ::testing::Test {
 protected:
  FileServerTest()
      : handler_(FileServer(embed::Tree::FromFiles({
                                {"app.css", "body{}"},
                                {"js/app.mjs", "export {};"},
                                {"img/a b.png", "PNG"},
                                {"x&y<.txt", "odd"},
                            }),
                            "/static/")) {}

  // Hides the free Get above within the fixture's tests. It goes through handler_, so prefix,
  // decoding and lookup are exercised too.
  Recorder Get(std::string target, httpmsg::Headers h = {}) {
    auto r = Request::New("GET", std::move(target), std::move(h));
    EXPECT_TRUE(r.ok());
    Recorder w;
    handler_(w, *r);
    return w;
  }

  Handler handler_;
};

TEST_F(FileServerTest, ServesFilesWithTheirTypes) {
  Recorder css = Get("/static/app.css");
  EXPECT_EQ(css.status(), 200);
  EXPECT_EQ(css.body(), "body{}");
  EXPECT_EQ(css.headers().Value("Content-Type"), "text/css; charset=utf-8");
  EXPECT_FALSE(css.headers().Has("Last-Modified"));

  Recorder js = Get("/static/js/app.mjs");
  EXPECT_EQ(js.headers().Value("Content-Type"),
            "text/javascript; charset=utf-8");

  // Shows that a "Range" field passes through the handler: "1-" of the three bytes "PNG" leaves
  // "NG".
  Recorder escaped = Get("/static/img/a%20b.png", {{"Range", "bytes=1-"}});
  EXPECT_EQ(escaped.status(), 206);
  EXPECT_EQ(escaped.body(), "NG");
  EXPECT_EQ(escaped.headers().Value("Content-Type"), "image/png");

  // Several of these would reach a real file if the path were tidied up first: "js/../app.css" by
  // resolving the dots, "js//app.mjs" by merging slashes, "app.css/" by dropping the last one. The
  // handler must refuse them instead. "/other/app.css" fails on the prefix.
  for (const char* missing :
       {"/static/nope.css", "/static/app.css/", "/static/js/../app.css",
        "/static/%2e%2e/app.css", "/static/js//app.mjs", "/other/app.css"}) {
    Recorder w = Get(missing);
    EXPECT_EQ(w.status(), 404) << missing;
    EXPECT_EQ(w.body(), "404 page not found\n") << missing;
  }
}

TEST_F(FileServerTest, ListsFoldersWithEscapedLinks) {
  Recorder root = Get("/static/");
  EXPECT_EQ(root.status(), 200);
  EXPECT_EQ(root.headers().Value("Content-Type"), "text/html; charset=utf-8");
  const std::string& page = root.body();
  EXPECT_THAT(page, HasSubstr("<a href=\"./app.css\">app.css</a>\n"));
  EXPECT_THAT(page, HasSubstr("<a href=\"./img/\">img/</a>\n"));
  EXPECT_THAT(page, HasSubstr("<a href=\"./js/\">js/</a>\n"));
  // The href carries "%3C" for "<" while the visible text carries "&lt;"; the ampersand is left
  // alone by the URL step and escaped for HTML in both.
  EXPECT_THAT(page,
              HasSubstr("<a href=\"./x&amp;y%3C.txt\">x&amp;y&lt;.txt</a>\n"));
  EXPECT_THAT(page, Not(HasSubstr("a b.png")));  // only this folder

  Recorder img = Get("/static/img/");
  EXPECT_THAT(img.body(), HasSubstr("<a href=\"./a%20b.png\">a b.png</a>\n"));

  // The same folder without its slash is redirected, not listed.
  Recorder bare = Get("/static/img");
  EXPECT_EQ(bare.status(), 301);
  EXPECT_EQ(bare.headers().Value("Location"), "/static/img/");
}

}  // namespace
}  // namespace brm::httpserver
