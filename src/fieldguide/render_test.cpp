// The pieces of a guide page: path, title and summary of a file, the pager,
// the sheet of sections and the document around them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fieldguide/fieldguide.h"
#include "fieldguide/internal.h"
#include "markdown/markdown.h"

namespace brm::fieldguide::internal {
namespace {

TEST(ParsePageTest, PathAndTitleFromFileNameAndFirstLine) {
  struct Case {
    const char* name;
    const char* text;
    const char* path;
    const char* title;
  };
  // For "guides/01-priorities.md" the folder and ".md" go first, leaving the stem "01-priorities",
  // and then the number, leaving the path "priorities". The title is the trimmed rest of a first
  // line that begins with "# ", which also takes off a "\r". Otherwise it is the stem with its
  // number, as "07-x" shows, even if a heading follows further down.
  const Case cases[] = {
      {"guides/01-priorities.md", "# Survival priorities  \nBody.\n",
       "priorities", "Survival priorities"},
      {"guides/02-water.md", "#  Water: finding\r\n\r\nText.", "water",
       "Water: finding"},
      // Only the first number and hyphen go.
      {"guides/12-34-go-bag.md", "# Go\n", "34-go-bag", "Go"},
      {"guides/plain.md", "# Plain\n", "plain", "Plain"},
      {"guides/07-x.md", "Just text\n# Later\n", "x", "07-x"},
      {"guides/08-y.md", "#NoSpace\n", "y", "08-y"},
      {"guides/09-z.md", "## Section first\n", "z", "09-z"},
      // Without a line break the file has no title line.
      {"guides/10-one-line.md", "# Title without newline", "one-line",
       "10-one-line"},
      {"guides/11-empty.md", "", "empty", "11-empty"},
  };
  for (const Case& c : cases) {
    fieldguide::Page p = ParsePage(c.name, c.text);
    EXPECT_EQ(p.path, c.path) << c.name;
    EXPECT_EQ(p.title, c.title) << c.name;
    // The body stays the whole text, title line included; ParsePage cuts nothing off.
    EXPECT_EQ(p.body, c.text) << c.name;
  }
}

// Summary trims each line before it looks at the first character, so indentation and a "\r" do not
// matter. It takes the marks out before it looks for the end of the sentence.
TEST(SummaryTest, FirstSentenceOfFirstPlainLine) {
  struct Case {
    const char* text;
    const char* want;
  };
  // A sentence ends at the first ". ", and the period is kept. In "A decimal 2.5 W lamp. More."
  // the period of 2.5 is followed by a digit, so the cut comes after "lamp.". A period at the very
  // end of the line has no space after it, and the whole line stays. With no plain line at all the
  // result is empty.
  const Case cases[] = {
      {"# Knots\n\nFive knots cover most jobs: a loop. Learn them well.\n",
       "Five knots cover most jobs: a loop."},
      // No period followed by a space: the whole line.
      {"# T\nA line with no stop\n", "A line with no stop"},
      {"# T\nEnds with a stop.\n", "Ends with a stop."},
      {"# T\nA decimal 2.5 W lamp. More.\n", "A decimal 2.5 W lamp."},
      // Headings, quotes, tables, lists, numbered steps and blank lines are
      // passed over.
      {"# T\n\n   \n## Sec\n> **Quick:** no\n| a | b |\n- item\n* item\n"
       "1. step\n  Indented plain line. Second.\n",
       "Indented plain line."},
      {"# T\n## Only\n- list\n", ""},
      {"", ""},
      // Links give their text, also with parentheses in the target; bold
      // and code marks go.
      {"# T\nSee [the water guide](water) and [a page](https://e.org/a_(b)) "
       "now. Next.\n",
       "See the water guide and a page now."},
      {"# T\nUse **only** `clean` water. Always.\n", "Use only clean water."},
      // The stop must come after the first character.
      {"# T\n. starts with a stop\n", ". starts with a stop"},
      {"# T\r\nWindows line. Two.\r\n", "Windows line."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Summary(c.text), c.want) << c.text;
  }
}

// The summary is plain text, not HTML, so whoever puts it into a page has to escape it.
TEST(SummaryTest, IsNotEscaped) {
  EXPECT_EQ(Summary("# T\nSalt & water <1 L>. More.\n"), "Salt & water <1 L>.");
}

TEST(StripMarksTest, RemovesBoldAndCodeMarksOnly) {
  // Single asterisks stay, because only the pair "**" and the backtick are replaced.
  EXPECT_EQ(StripMarks("**Bold** and `code` *em*"), "Bold and code *em*");
  EXPECT_EQ(StripMarks("plain"), "plain");
}

// The vector's order is the order of the pager. The titles of the first two hold characters that
// need escaping, the middle guide has no section, and the last ends on its section heading.
std::vector<fieldguide::Page> Three() {
  return {
      ParsePage("guides/01-first.md",
                "# First & foremost\n\nIntro.\n\n## One\n\nText.\n"),
      ParsePage("guides/02-water.md", "# Water <clean>\n\nNo sections.\n"),
      ParsePage("guides/03-last.md", "# Last\n\nIntro.\n\n## Two\n"),
  };
}

TEST(RenderTest, PagerLinksNeighbours) {
  std::vector<fieldguide::Page> pages = Three();
  // The links carry the path as it is and the title escaped.
  const std::string prev_first =
      "<a class=\"prev\" href=\"first\"><span>Previous</span>"
      "<b>First &amp; foremost</b></a>";
  const std::string next_water =
      "<a class=\"next\" href=\"water\"><span>Next</span>"
      "<b>Water &lt;clean&gt;</b></a>";
  const std::string prev_water =
      "<a class=\"prev\" href=\"water\"><span>Previous</span>"
      "<b>Water &lt;clean&gt;</b></a>";
  const std::string next_last =
      "<a class=\"next\" href=\"last\"><span>Next</span><b>Last</b></a>";
  const std::string open = "<nav class=\"pager\" aria-label=\"More guides\">";

  std::string first = Render(pages, 0);
  // Joining the opening tag, the link and the closing tag in one search string shows that nothing
  // else stands in the pager.
  EXPECT_NE(first.find(open + next_water + "</nav>"), std::string::npos)
      << first;
  EXPECT_EQ(first.find("class=\"prev\""), std::string::npos);

  std::string middle = Render(pages, 1);
  EXPECT_NE(middle.find(open + prev_first + next_last + "</nav>"),
            std::string::npos)
      << middle;

  std::string last = Render(pages, 2);
  EXPECT_NE(last.find(open + prev_water + "</nav>"), std::string::npos) << last;
  EXPECT_EQ(last.find("class=\"next\""), std::string::npos);

  // With one page neither i > 0 nor i + 1 < pages.size() holds, yet the empty nav element is still
  // written.
  std::vector<fieldguide::Page> alone = {pages[0]};
  EXPECT_NE(Render(alone, 0).find(open + "</nav>"), std::string::npos);
}

TEST(RenderTest, WholeInnerHtml) {
  std::vector<fieldguide::Page> pages = Three();
  // Taking the body from the renderer itself leaves only Render's own additions pinned here: the
  // pager, then the button, then the sheet.
  EXPECT_EQ(Render(pages, 0),
            markdown::ToHTML(pages[0].body) +
                "<nav class=\"pager\" aria-label=\"More guides\">"
                "<a class=\"next\" href=\"water\"><span>Next</span>"
                "<b>Water &lt;clean&gt;</b></a></nav>"
                "<a class=\"toc-fab\" href=\"#on-this-page\"><svg "
                "viewBox=\"0 0 24 24\" width=\"24\" height=\"24\" "
                "aria-hidden=\"true\"><path d=\"M4 6h16M4 12h16M4 "
                "18h16\"/></svg>On this page</a>"
                "<div class=\"toc-sheet\" id=\"on-this-page\" role=\"dialog\" "
                "aria-label=\"On this page\"><a class=\"toc-close\" "
                "href=\"#close\">Close</a><h2>On this page</h2><ul>"
                "<li><a href=\"#one\">One</a></li></ul></div>");
}

TEST(RenderTest, NoSectionsNoContents) {
  // The middle page is used because it has neighbours on both sides, whose sections must not leak
  // into its sheet.
  std::vector<fieldguide::Page> pages = Three();
  // "### " and "##x" are no sections.
  pages[1].body = "# Water\n\nText.\n\n### Deeper\n##Tight\n";
  std::string html = Render(pages, 1);
  EXPECT_EQ(html.find("toc-fab"), std::string::npos) << html;
  EXPECT_EQ(html.find("toc-sheet"), std::string::npos) << html;
  // These words stand in the button, in the sheet's label and in its heading, so one search covers
  // all three.
  EXPECT_EQ(html.find("On this page"), std::string::npos) << html;
}

TEST(RenderTest, SectionsListedWithoutMarksAndLinkedToHeadingIds) {
  // The first section has trailing spaces and the second three leading ones. Both the renderer and
  // the sheet must take them as headings, or a link would have no target.
  std::vector<fieldguide::Page> pages = {
      ParsePage("guides/01-a.md",
                "# A\n\nIntro.\n\n## **Boil** water & `wait`  \n\nText.\n\n"
                "   ## Indented `code` heading\n\n## Sources\n")};
  std::string html = Render(pages, 0);
  struct Want {
    const char* id;
    const char* text;
  };
  // The id is made from the heading with its marks, the text from the heading without them and
  // then escaped: "**Boil** water & `wait`" gives "boil-water-wait" and "Boil water &amp; wait".
  const Want wants[] = {
      {"boil-water-wait", "Boil water &amp; wait"},
      {"indented-code-heading", "Indented code heading"},
      {"sources", "Sources"},
  };
  std::string list;
  for (const Want& w : wants) {
    // The renderer's heading carries the very id the sheet links to.
    EXPECT_NE(html.find(std::string("<h2 id=\"") + w.id + "\">"),
              std::string::npos)
        << w.id << "\n"
        << html;
    // The entries are gathered into one string so that the last check also fails on an extra entry
    // or a wrong order.
    list +=
        std::string("<li><a href=\"#") + w.id + "\">" + w.text + "</a></li>";
  }
  EXPECT_NE(html.find("<h2>On this page</h2><ul>" + list + "</ul></div>"),
            std::string::npos)
      << html;
}

// Only the title is escaped. The style sheet and the inner HTML go in unchanged, so the caller
// must pass them ready for use.
TEST(PageTest, WholeDocument) {
  EXPECT_EQ(
      Page("body{color:red}", "Fish & <chips>", "<p>inner</p>\n"),
      "<!doctype html><html lang=\"en\" class=\"brm-guide\"><head><meta "
      "charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><title>Fish &amp; "
      "&lt;chips&gt;</title><style>body{color:red}</style></head><body>"
      "<nav class=\"guide-nav\"><a href=\"index\">Brindlemarsh Field "
      "Guide</a></nav><main><p>inner</p>\n<footer>Brindlemarsh Field Guide. "
      "General information, not professional advice. Get trained, and follow "
      "local laws.</footer></main></body></html>");
}

}  // namespace
}  // namespace brm::fieldguide::internal
