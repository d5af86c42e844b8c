/*
 * Checks the reader frame through its public functions: where the two parts land, how texts are
 * escaped, what a nonce looks like and how the policy names it. Placement cases go through Marked,
 * which shrinks the inserted markup to short marks, so the expected pages stay readable and a
 * wrong head part shows up as unreplaced text.
 */
#include "server/reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "server/guard.h"

namespace brm::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Written out in full rather than taken from the code under test; its nonce N must match the one
// in Info.
constexpr char kHeadPart[] =
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, "
    "viewport-fit=cover\"><script nonce=\"N\" src=\"/static/theme.js\">"
    "</script><script nonce=\"N\" src=\"/static/reader.js\" defer></script>"
    "<link rel=\"stylesheet\" href=\"/static/reader.css\">";

// FrameInfo holds views, which is fine here because string literals live for the whole program.
FrameInfo Info(bool native = false) {
  return {.book_id = "wiki",
          .book_title = "Wiki",
          .path = "A/Page",
          .nonce = "N",
          .native = native};
}

// The framed page with the head part written as {H} and the bar as {B}.
std::string Marked(std::string framed) {
  const size_t h = framed.find(kHeadPart);
  // The array's size counts its terminating NUL, hence the minus 1.
  if (h != std::string::npos) {
    framed.replace(h, sizeof(kHeadPart) - 1, "{H}");
  }
  const size_t b = framed.find("<header class=\"brm-bar\"");
  if (b != std::string::npos) {
    // The search starts at the bar, so a page's own earlier header end is passed over; 9 is the
    // length of that end tag.
    const size_t end = framed.find("</header>", b) + 9;
    framed.replace(b, end - b, "{B}");
  }
  return framed;
}

TEST(ReaderTest, FramePlacesTheHeadPartAndTheBar) {
  struct Case {
    const char* page;
    const char* want;
  } cases[] = {
      {"<html><head><title>t</title></head><body><p>x</p></body></html>",
       "<html><head>{H}<title>t</title></head><body>{B}<p>x</p></body></html>"},
      // Tags in capitals and with attributes.
      {"<HTML><HEAD lang=en><TITLE>t</TITLE></HEAD><BODY class=a>x</BODY>",
       "<HTML><HEAD lang=en>{H}<TITLE>t</TITLE></HEAD><BODY class=a>{B}x"
       "</BODY>"},
      // A header element is no head tag: the head part goes first.
      {"<header>h</header><body>x</body>",
       "{H}<header>h</header><body>{B}x</body>"},
      // Without a body tag the bar goes in front of everything, also in
      // front of a head part that went first.
      {"<p>only text</p>", "{B}{H}<p>only text</p>"},
      {"<head></head><p>x</p>", "{B}<head>{H}</head><p>x</p>"},
      {"<bodyguard>x</bodyguard>", "{B}{H}<bodyguard>x</bodyguard>"},
  };
  // The bodyguard case shows that a longer tag name sharing the prefix does not count as a body
  // tag.
  for (const Case& c : cases) {
    EXPECT_EQ(Marked(FramePage(c.page, Info())), c.want) << c.page;
  }
}

TEST(ReaderTest, BarEscapesEveryTextAndFollowsNativeNavigation) {
  FrameInfo info = Info();
  info.book_title = "Tom & Jerry's <\"best\">";
  info.book_id = "my book";
  info.path = "A/Some page/x&y";
  // A quote cannot occur in a real nonce; it is used here to show that the attribute is escaped
  // anyway.
  info.nonce = "a\"b";
  const std::string framed = FramePage("<body>x</body>", info);
  const std::string title = "Tom &amp; Jerry&#39;s &lt;&#34;best&#34;&gt;";
  EXPECT_THAT(framed, HasSubstr("data-book=\"" + title + "\""));
  EXPECT_THAT(framed,
              HasSubstr("<span class=\"brm-title\">" + title + "</span>"));
  EXPECT_THAT(framed, HasSubstr("nonce=\"a&#34;b\""));
  // A space becomes "+", a slash "%2F" and the ampersand inside the path "%26", while the one
  // between the parameters becomes "&amp;".
  EXPECT_THAT(framed,
              HasSubstr("href=\"/chat?book=my+book&amp;path=A%2FSome+page%2Fx%"
                        "26y\" aria-label=\"Ask about this page\""));
  EXPECT_THAT(framed, HasSubstr("<a class=\"brm-back\" id=\"brm-back\" "
                                "href=\"/\">"));
  EXPECT_THAT(framed, HasSubstr("aria-label=\"Smaller text\">A</button>"));
  EXPECT_THAT(framed, HasSubstr("<span class=\"brm-size\" id=\"brm-size\" "
                                "hidden>"));

  // Native navigation drops the Back link only; the Ask link stays.
  const std::string native = FramePage("<body>x</body>", Info(true));
  EXPECT_THAT(native, Not(HasSubstr("brm-back")));
  EXPECT_THAT(native, HasSubstr("href=\"/chat?book=wiki&amp;path=A%2FPage\""));
}

TEST(ReaderTest, NoncesAreFreshBase64AndThePolicyNamesOne) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string n = NewNonce();
    ASSERT_EQ(n.size(), 24u) << n;
    // The allowed set has no "=", so a padded nonce would fail here.
    EXPECT_EQ(n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnop"
                                  "qrstuvwxyz0123456789+/"),
              std::string::npos)
        << n;
    EXPECT_TRUE(seen.insert(n).second) << "repeated " << n;
  }
  std::string want = kArchiveCSP;
  // 17 is the length of the replaced text, script-src 'none'.
  want.replace(want.find("script-src 'none'"), 17, "script-src 'nonce-XyZ'");
  EXPECT_EQ(ContentPageCSP("XyZ"), want);
}

TEST(ReaderTest, SpliceMakesANewBuffer) {
  // Covers a middle position and both ends, including pos equal to the size, the largest one
  // allowed.
  EXPECT_EQ(Splice("abcdef", 3, "XY"), "abcXYdef");
  EXPECT_EQ(Splice("abc", 0, "X"), "Xabc");
  EXPECT_EQ(Splice("abc", 3, "X"), "abcX");
}

}  // namespace
}  // namespace brm::server
