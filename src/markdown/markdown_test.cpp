#include "markdown/markdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace brm::markdown {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(ToHTMLTest, BlocksRenderExactly) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"paragraph joins lines", "one\ntwo\n", "<p>one two</p>\n"},
      {"crlf is lf", "one\r\ntwo\r\n\r\nthree",
       "<p>one two</p>\n<p>three</p>\n"},
      {"heading with id", "## Water & fire",
       "<h2 id=\"water-fire\">Water &amp; fire</h2>\n"},
      {"heading without space", "#Word", "<h1 id=\"word\">Word</h1>\n"},
      {"seven hashes", "####### x", "<h6 id=\"x\"># x</h6>\n"},
      {"nested bullets", "- a\n  - b\n- c",
       "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n<li>c</li>\n</ul>\n"},
      {"numbered then bullet", "1. one\n- two",
       "<ol "
       "class=\"steps\">\n<li>one</li>\n</ol>\n<ul>\n<li>two</li>\n</ul>\n"},
      {"blank splits numbered lists", "1. a\n\n2. b",
       "<ol class=\"steps\">\n<li>a</li>\n</ol>\n<ol "
       "class=\"steps\">\n<li>b</li>\n</ol>\n"},
      {"less indented item continues", "  - a\n- b",
       "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
      {"item with paragraph block", "1. Step\n   More text\n   here",
       "<ol class=\"steps\">\n<li>Step\n<p>More text here</p>\n</li>\n</ol>\n"},
      {"blockquote", "> a\n> b", "<blockquote><p>a b</p>\n</blockquote>\n"},
      {"bold word is no callout", "> **Note:** x",
       "<blockquote><p><strong>Note:</strong> x</p>\n</blockquote>\n"},
      {"figure", "![Bowline knot](img/bowline.jpg)",
       "<figure><a href=\"img/bowline.jpg\"><img src=\"img/bowline.jpg\" "
       "alt=\"Bowline "
       "knot\" loading=\"lazy\"></a><figcaption>Bowline "
       "knot</figcaption></figure>\n"},
      {"figure with text is paragraph", "see ![a](img/a.jpg)",
       "<p>see !<a href=\"img/a.jpg\">a</a></p>\n"},
      {"figure with space in path", "![a](img/a b.jpg)",
       "<p>![a](img/a b.jpg)</p>\n"},
      {"figure with other extension", "![a](img/a.gif)",
       "<p>!<a href=\"img/a.gif\">a</a></p>\n"},
      {"html is escaped", "<script>alert('x')</script>",
       "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</p>\n"},
      {"empty input", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHTML(c.in), c.want) << c.name;
}

TEST(ToHTMLTest, CalloutHasKindIconAndBody) {
  std::string out =
      ToHTML("> **Danger:** Carbon monoxide kills.\n> Run generators outside.");
  EXPECT_THAT(
      out,
      StartsWith(
          "<aside class=\"callout danger\"><p class=\"callout-title\"><svg "));
  EXPECT_THAT(
      out,
      HasSubstr("</svg>Danger</p>\n<p>Carbon monoxide kills. Run generators "
                "outside.</p>\n</aside>\n"));
  for (const char* kind : {"Quick", "Caution", "Tip"}) {
    std::string html = ToHTML(std::string("> **") + kind + ":** x");
    std::string lower(kind);
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    EXPECT_THAT(html, StartsWith("<aside class=\"callout " + lower + "\">"))
        << kind;
    size_t svg = html.find("<svg"), end = html.find("</svg>");
    ASSERT_NE(svg, std::string::npos);
    size_t len = end + 6 - svg;
    EXPECT_GE(len, 88u) << kind;
    EXPECT_LE(len, 151u) << kind;
    EXPECT_THAT(html.substr(svg, len), HasSubstr("aria-hidden=\"true\""));
    EXPECT_THAT(html.substr(svg, len), Not(HasSubstr("stroke=")));
  }
}

TEST(ToHTMLTest, TablesFindHeaderAndMonoCells) {
  EXPECT_EQ(ToHTML("| Band | Power |\n|---|:--:|\n| 146.520 MHz | 5 W |\n| "
                   "10\xE2\x80\x93"
                   "20 m | about 5 W |"),
            "<div "
            "class=\"table\"><table>\n<thead><tr><th>Band</th><th>Power</th></"
            "tr></thead>\n"
            "<tbody>\n<tr><td class=\"mono\">146.520 MHz</td><td "
            "class=\"mono\">5 W</td></tr>\n"
            "<tr><td class=\"mono\">10\xE2\x80\x93"
            "20 m</td><td>about 5 W</td></tr>\n"
            "</tbody></table></div>\n");
  EXPECT_EQ(
      ToHTML("| only | row |"),
      "<div "
      "class=\"table\"><table>\n<tbody>\n<tr><td>only</td><td>row</td></tr>\n"
      "</tbody></table></div>\n");
  // Rows keep their own cell counts; the table ends at the first other line.
  EXPECT_EQ(ToHTML("|a|\n|b|c|\ntext"),
            "<div "
            "class=\"table\"><table>\n<tbody>\n<tr><td>a</td></tr>\n<tr><td>b</"
            "td><td>c</td></tr>\n"
            "</tbody></table></div>\n<p>text</p>\n");
}

TEST(InlineTest, LinksAreSafeAndRulesApplyInOrder) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"[x](javascript:alert(1))", "<p>x</p>\n"},
      {"[x](JavaScript:alert(1))", "<p>x</p>\n"},
      {"[x](java&#115;cript:alert(1))", "<p>x</p>\n"},
      {"[x](mailto:a@b)", "<p>x</p>\n"},
      {"[x](data:text/html,hi)", "<p>x</p>\n"},
      {"[top](#top)", "<p><a href=\"#top\">top</a></p>\n"},
      {"[water](water)", "<p><a href=\"water\">water</a></p>\n"},
      {"[site](https://ready.gov/a_(b))",
       "<p><a href=\"https://ready.gov/a_(b)\" "
       "rel=\"noopener\">site</a></p>\n"},
      {"use `code` and **bold** and *em*",
       "<p>use <code>code</code> and <strong>bold</strong> and "
       "<em>em</em></p>\n"},
      {"a*b*c and 2 * 3 * 4", "<p>a*b*c and 2 * 3 * 4</p>\n"},
      {"*start*", "<p><em>start</em></p>\n"},
      {"[a \"q\"](x?a=1&b=2)",
       "<p><a href=\"x?a=1&amp;b=2\">a &#34;q&#34;</a></p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHTML(c.in), c.want) << c.in;
}

TEST(SlugTest, Forms) {
  EXPECT_EQ(Slug("Water & fire"), "water-fire");
  EXPECT_EQ(Slug("  --Hello, World!--  "), "hello-world");
  EXPECT_EQ(Slug("Caf\xC3\xA9 2 go"), "caf-2-go");
  EXPECT_EQ(Slug("**Bold** `code`"), "bold-code");
  EXPECT_EQ(Slug("!!!"), "");
}

TEST(ToHTMLTest, DeepNestingIsBounded) {
  // Each construct nests once per line: far past the limit the rest is text.
  for (const std::string& unit :
       {std::string(">"), std::string("> **Tip:** ")}) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += unit;
    deep += "bottom <b>";
    std::string out = ToHTML(deep);
    EXPECT_THAT(out, HasSubstr("bottom &lt;b&gt;"));
    EXPECT_THAT(out, Not(HasSubstr("<b>")));
  }
  std::string list;
  for (int i = 0; i < 300; ++i)
    list += std::string(static_cast<size_t>(i), ' ') + "- item\n";
  std::string out = ToHTML(list);
  size_t uls = 0;
  for (size_t p = out.find("<ul>"); p != std::string::npos;
       p = out.find("<ul>", p + 1))
    ++uls;
  EXPECT_LE(uls, static_cast<size_t>(kMaxNesting) + 2);
  EXPECT_THAT(out, HasSubstr("- item - item"));
}

TEST(ToHTMLTest, InvalidUtf8NeverReachesTheOutput) {
  std::string out = ToHTML("caf\xC3 **x\xFF**");
  EXPECT_EQ(out, "<p>caf\xEF\xBF\xBD <strong>x\xEF\xBF\xBD</strong></p>\n");
}

}  // namespace
}  // namespace brm::markdown
