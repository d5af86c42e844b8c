// The archive routes through the whole handler: guard, router and the
// content and book handlers, over archives written by the real ZIM writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "base/log.h"
#include "server/guard.h"
#include "server/testing/pages_fixture.h"
#include "zim/testing/builder.h"

namespace brm::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Page;
using testing::RedirectItem;
using ::testing::StartsWith;

// 300 bytes of a stylesheet, long enough for ranges.
std::string Css() {
  // The numbered class names make each stretch of the text different, so a range cut at the wrong
  // offset would not compare equal.
  std::string css;
  // Rules 0 to 9 take 14 bytes each and later ones 15, so the loop stops after rule 20 at 305
  // bytes.
  for (int i = 0; css.size() < 300; ++i) {
    css += ".c" + std::to_string(i) + "{color:red}";
  }
  // Cuts the last rule short to reach exactly 300, the total that the range tests expect.
  return css.substr(0, 300);
}

// Serves two books, "new" and "old", one for each namespace scheme.
class ContentTest : public testing::PagesTest {
 protected:
  // Only adds the books. Each test calls Start itself, which lets one add another archive first
  // and another pass its own App.
  void SetUp() override {
    zimwriter::Options o;
    o.main_page = "index";
    // Besides ordinary pages the book holds a redirect to a page, two redirects that point at each
    // other, a MIME type with a line break in it, and a title full of characters that HTML must
    // escape.
    AddBook(
        "new",
        {Page("index", "Home", "<html><head></head><body>home</body></html>"),
         Page("A/Some_page", "A page in C",
              "<html><head><title>x</title></head><body>"
              "<script>alert(1)</script>text</body></html>"),
         Page("style.css", "", Css(), "text/css"),
         RedirectItem("Old_name", "A/Some_page"),
         RedirectItem("loop1", "loop2"), RedirectItem("loop2", "loop1"),
         Page("evil", "", "bytes", "image/png\r\nSet-Cookie: a=b")},
        o, false, "New <Book> & \"Co\"");
    // No main page is set for this book, which the /book/old/ check relies on.
    zimwriter::Options old;
    old.old_namespaces = true;
    // The X entry really exists in the archive, so a 404 for it shows that its namespace is
    // refused and not that the entry is missing.
    AddBook("old",
            {zimwriter::Content('A', "Some_page", "Old page", "text/html",
                                "<body>old</body>"),
             zimwriter::Content('-', "favicon", "", "image/png", "PNG"),
             zimwriter::Content('X', "Some_page", "", "text/html", "hidden")},
            old);
  }
};

// In this book "A/" is simply part of the entry's path in namespace C, not a namespace letter.
TEST_F(ContentTest, NewSchemePathsAreEntryPathsInC) {
  Start();
  testing::Answer a = Get("/content/new/A/Some_page");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.headers.Value("Content-Type"), "text/html");
  EXPECT_EQ(a.headers.Value("Cache-Control"), "private, max-age=86400");
  // Nothing may be inserted between the page's own text and its closing body tag.
  EXPECT_THAT(a.body, HasSubstr("text</body>"));
  EXPECT_EQ(Get("/content/new/nothing").status, 404);
  // The empty path is looked up like any other and matches no entry.
  EXPECT_EQ(Get("/content/new/").status, 404);
}

TEST_F(ContentTest, OldSchemePathsCarryAServedNamespace) {
  Start();
  EXPECT_EQ(Get("/content/old/A/Some_page").status, 200);
  testing::Answer icon = Get("/content/old/-/favicon");
  EXPECT_EQ(icon.status, 200);
  // An entry that is not an HTML article is sent as stored, without the reader frame.
  EXPECT_EQ(icon.body, "PNG");
  // EntryOf refuses these for different reasons: X and C are letters it does not serve, "A" and
  // "AB" are shorter than three characters, and "Ax/" has no slash in second place.
  for (const char* bad :
       {"/content/old/X/Some_page", "/content/old/A", "/content/old/AB",
        "/content/old/Ax/Some_page", "/content/old/C/Some_page"}) {
    testing::Answer a = Get(bad);
    EXPECT_EQ(a.status, 404) << bad;
    // The same body for each of them means that an entry in an unserved namespace looks just like
    // a missing one.
    EXPECT_EQ(a.body, "404 page not found\n") << bad;
  }
}

TEST_F(ContentTest, RedirectsAndTheBookRoute) {
  Start();
  testing::Answer r = Get("/content/new/Old_name");
  // The server sends the browser on to the target instead of answering with the page under its old
  // name.
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.headers.Value("Location"), "/content/new/A/Some_page");
  // loop1 and loop2 lead only to each other, so no target can be resolved and the request must end
  // in a 404 rather than run on.
  testing::Answer loop = Get("/content/new/loop1");
  EXPECT_EQ(loop.status, 404);
  EXPECT_EQ(loop.body, "404 page not found\n");

  testing::Answer main = Get("/book/new/");
  EXPECT_EQ(main.status, 302);
  EXPECT_EQ(main.headers.Value("Location"), "/content/new/index");
  testing::Answer none = Get("/book/old/");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "this archive has no main page\n");
  for (const char* unknown : {"/book/nobody/", "/content/nobody/index"}) {
    testing::Answer a = Get(unknown);
    EXPECT_EQ(a.status, 404) << unknown;
    EXPECT_EQ(a.body, "404 page not found\n") << unknown;
  }
}

TEST_F(ContentTest, HtmlAnswersNameTheirOwnNonceAndOthersKeepThePolicy) {
  Start();
  std::set<std::string> nonces;
  // The same page is fetched twice, since a single answer could not show that nonces differ.
  for (int i = 0; i < 2; ++i) {
    testing::Answer a = Get("/content/new/A/Some_page");
    const std::string csp = a.headers.Value("Content-Security-Policy");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(csp, m, std::regex("'nonce-([^']+)'")))
        << csp;
    const std::string nonce = m[1];
    // Builds the expected policy from the archive policy by replacing just script-src 'none',
    // which is 17 characters long. Comparing the whole text then shows that every other directive
    // is unchanged.
    std::string want = kArchiveCSP;
    want.replace(want.find("script-src 'none'"), 17,
                 "script-src 'nonce-" + nonce + "'");
    EXPECT_EQ(csp, want);
    // Both inserted scripts carry it; the page's own script has none.
    EXPECT_THAT(a.body, HasSubstr("<script nonce=\"" + nonce +
                                  "\" src=\"/static/theme.js\">"));
    EXPECT_THAT(a.body, HasSubstr("<script nonce=\"" + nonce +
                                  "\" src=\"/static/reader.js\" defer>"));
    // The page's script is passed through unaltered. Without the nonce, the policy keeps a browser
    // from running it.
    EXPECT_THAT(a.body, HasSubstr("<script>alert(1)</script>"));
    EXPECT_FALSE(a.headers.Has("X-Frame-Options"));
    nonces.insert(nonce);
  }
  EXPECT_EQ(nonces.size(), 2u) << "every answer makes its own nonce";

  testing::Answer css = Get("/content/new/style.css");
  EXPECT_EQ(css.status, 200);
  // No frame is added to a stylesheet, so the handler leaves the general archive policy in place.
  EXPECT_EQ(css.headers.Value("Content-Security-Policy"), kArchiveCSP);
  EXPECT_EQ(css.body, Css());
}

TEST_F(ContentTest, TheBarCarriesTheBookEscapedAndTheAskLink) {
  Start();
  testing::Answer a = Get("/content/new/A/Some_page");
  // The title appears both in an attribute and as element text, so the quotes have to be escaped
  // as well as the angle brackets and the ampersand.
  const std::string title = "New &lt;Book&gt; &amp; &#34;Co&#34;";
  EXPECT_THAT(a.body, HasSubstr("data-book=\"" + title + "\""));
  EXPECT_THAT(a.body,
              HasSubstr("<span class=\"brm-title\">" + title + "</span>"));
  // Two encodings meet here: the slash of the path is %2F inside the query, and the ampersand
  // between the parameters is &amp; inside the attribute.
  EXPECT_THAT(a.body,
              HasSubstr("href=\"/chat?book=new&amp;path=A%2FSome_page\""));
  EXPECT_THAT(a.body, HasSubstr("id=\"brm-back\""));

  // Starts again with native navigation over the same books: the back control must disappear while
  // the ask link stays.
  App app;
  app.native_nav = true;
  Start(app);
  testing::Answer native = Get("/content/new/A/Some_page");
  EXPECT_THAT(native.body, Not(HasSubstr("brm-back")));
  EXPECT_THAT(native.body,
              HasSubstr("href=\"/chat?book=new&amp;path=A%2FSome_page\""));
  // Under the old scheme the path value keeps its namespace letter.
  EXPECT_THAT(Get("/content/old/A/Some_page").body,
              HasSubstr("href=\"/chat?book=old&amp;path=A%2FSome_page\""));
}

TEST_F(ContentTest, ByteRangesComeFromMemory) {
  Start();
  const std::string css = Css();
  testing::Answer first =
      Get("/content/new/style.css", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, css.substr(0, 100));
  // Both ends of a byte range are included, so 0-99 is 100 bytes.
  EXPECT_EQ(first.headers.Value("Content-Range"), "bytes 0-99/300");

  // The open range 290- runs to the last byte, 299. Two ranges make the answer a multipart one
  // with a Content-Range for each part.
  testing::Answer two =
      Get("/content/new/style.css", {{"Range", "bytes=0-9,290-"}});
  EXPECT_EQ(two.status, 206);
  EXPECT_THAT(two.headers.Value("Content-Type"),
              StartsWith("multipart/byteranges; boundary="));
  EXPECT_THAT(two.body, HasSubstr("Content-Range: bytes 0-9/300"));
  EXPECT_THAT(two.body, HasSubstr("Content-Range: bytes 290-299/300"));
  EXPECT_THAT(two.body, HasSubstr(css.substr(290)));

  testing::Answer past =
      Get("/content/new/style.css", {{"Range", "bytes=300-"}});
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.headers.Value("Content-Range"), "bytes */300");

  testing::Answer head = Send("HEAD", "/content/new/style.css");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD reports the length that GET would send, although its own body is empty.
  EXPECT_EQ(head.headers.Value("Content-Length"), "300");
  EXPECT_FALSE(head.headers.Has("Last-Modified"));
}

TEST_F(ContentTest, AMimeTypeWithControlCharactersIsServedAsBytes) {
  Start();
  testing::Answer a = Get("/content/new/evil");
  EXPECT_EQ(a.status, 200);
  // The carriage return in the stored type is a control character, so ContentType replaces the
  // whole value instead of cutting it at that point.
  EXPECT_EQ(a.headers.Value("Content-Type"), "application/octet-stream");
  // The text after the line break must not turn into a header of its own.
  EXPECT_FALSE(a.headers.Has("Set-Cookie"));
}

TEST_F(ContentTest, AnEntryThatCannotBeReadIsLoggedAnd500) {
  // A cluster whose compression code no reader knows.
  zim::testing::Builder b;
  // The entry itself can be found and only its content cannot be read, which leads past the 404
  // branches to the 500.
  b.ClusterInfo(0x0B).Add('C', "broken", "Broken", "text/html", "<p>x</p>");
  // The archive has to be in place before Start below, so that the server finds it among its
  // books.
  ASSERT_TRUE(MakeDirs(tmp_.File("zim"), 0755).ok());
  { std::ofstream(tmp_.File("zim/broken.zim"), std::ios::binary) << b.Build(); }
  std::vector<std::string> lines;
  // The sink holds a reference to lines, so it must not stay installed after this test returns.
  SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  Start();
  testing::Answer a = Get("/content/broken/broken");
  // Removed before the checks, because a failing ASSERT leaves the test at once and would skip a
  // later reset.
  SetLogSink(nullptr);
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "could not read this entry\n");
  // Guards lines.back(), which may not be called on an empty vector.
  ASSERT_FALSE(lines.empty());
  // The log line names the book id and then the entry path; both happen to be "broken" here.
  EXPECT_THAT(lines.back(), HasSubstr("content broken/broken: "));
}

}  // namespace
}  // namespace brm::server
