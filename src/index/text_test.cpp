#include "index/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/utf8.h"

namespace brm::index {
namespace {

TEST(TextTest, Cases) {
  struct Case {
    const char* html;
    int64_t cap;
    const char* want;
  };
  const Case cases[] = {
      {"<p>Hello</p><p>world</p>", 0, "Hello world"},
      {"a<script>x</script>b", 0, "ab"},
      {"<head><title>T</title></head>body", 0, "body"},
      {"x<script src=y/>z", 0, "xz"},
      {"Fish &amp; chips", 0, "Fish & chips"},
      {"  lead  ", 0, "lead"},
      {"abcdé", 5, "abcd"},  // the cut lands inside é
      {"abcdé", 6, "abcdé"},
      {"before<!-- never closed", 0, "before"},
      {"before<a href='x'", 0, "before"},
      {"wa<b>ter</b>", 0, "water"},  // inline tags join
      {"one<br>two<BR/>three", 0, "one two three"},
      {"<DIV>a</DIV>b<SPAN>c</SPAN>d", 0, "a bcd"},
      {"a<hr>b<pre>c</pre><header>d</header>", 0, "abcd"},
      {"<ul><li>one</li><li>two</li></ul>", 0, "one two"},
      {"<table><tr><td>1</td><td>2</td></tr></table>", 0, "1 2"},
      {"x<!---->y<!-->z", 0, "xyz"},
      {"a<!-- <p> -->b", 0, "ab"},
      {"<style>p{color:red}</style><p>red</p>", 0, "red"},
      {"<noscript><p>enable js</p></noscript>text", 0, "text"},
      // A skipped element ends only at its own closing tag.
      {"<script>if (a</b) x='</p>';</script>after", 0, "after"},
      {"<SCRIPT type=x>bad()</Script >ok", 0, "ok"},
      // Tags are lower-cased as Unicode text: U+0130 gives "i", the Kelvin
      // sign "k".
      {"a<SCR\u0130PT>x</scr\u0130pt>b", 0, "ab"},
      {"x<BLOC\u212AQUOTE>y", 0, "x y"},
      {"x<d\u00CFv>y", 0, "xy"},  // "dïv" is no block tag
      {"<script>never closed", 0, ""},
      {"1 < 2 and 3 > 2", 0, "1 2"},  // a '<' that starts no tag hides text
      {"tabs\t\tand\n\nlines\r\n", 0, "tabs and lines"},
      {"no\u00A0break\u2009thin", 0, "no break thin"},
      {"&lt;p&gt; &#65;&#x42; &eacute;t&eacute; &NotEqualTilde;", 0,
       "<p> AB été \u2242\u0338"},
      {"&copy 2024 &notit; &foo; &", 0, "\u00A9 2024 \u00ACit; &foo; &"},
      {"a&nbsp;&nbsp;b", 0, "a b"},  // a decoded no-break space is white
      {"bad\xC3 byte \xFF", 0, "bad\uFFFD byte \uFFFD"},
      {"<p></p><p>  </p><p>x</p><p></p>", 0, "x"},
      {"", 0, ""},
      {"<p>Hello world, this is long</p>", 11, "Hello world"},
      {"<p>Hello</p><p>world</p>", 6, "Hello "},  // the cut keeps the blank
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.html, c.cap), c.want)
        << "html: " << c.html << " cap: " << c.cap;
  }
}

TEST(TextTest, CapKeepsValidUTF8) {
  std::string html = "<p>";
  for (int i = 0; i < 500; ++i) html += "żółw ";
  html += "</p>";
  const std::string full = Text(html, 0);
  for (int64_t cap = 1; cap < 200; ++cap) {
    const std::string t = Text(html, cap);
    EXPECT_LE(t.size(), static_cast<size_t>(cap));
    EXPECT_GE(t.size() + 3, static_cast<size_t>(cap)) << cap;
    EXPECT_TRUE(utf8::Valid(t)) << cap;
    EXPECT_EQ(full.substr(0, t.size()), t) << cap;
  }
}

// A run of text far longer than the cap, without a tag, is read in pieces;
// wherever a piece ends (inside a character, an entity or a run of spaces)
// the capped text is the start of the whole text.
TEST(TextTest, ALongRunUnderACapIsTheStartOfTheWholeText) {
  const std::string units[] = {"caf\xC3\xA9 &amp; ", "\xF0\x9F\x98\x80x",
                               "a&#x1F600;b   \t",
                               "&CounterClockwiseContourIntegral;"};
  for (const std::string& unit : units) {
    for (size_t shift : {0, 1, 2, 3, 7}) {
      std::string html = std::string(shift, 'w');
      while (html.size() < 300000) html += unit;
      const std::string full = Text(html, 0);
      for (int64_t cap : {65536, 70001, 200000}) {
        const std::string t = Text(html, cap);
        EXPECT_LE(t.size(), static_cast<size_t>(cap));
        EXPECT_GE(t.size() + 4,
                  std::min(static_cast<size_t>(cap), full.size()));
        EXPECT_EQ(full.substr(0, t.size()), t)
            << "unit " << unit << " shift " << shift << " cap " << cap;
      }
    }
  }
}

}  // namespace
}  // namespace brm::index
