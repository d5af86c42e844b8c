/*
 * Checks the text functions that turn book titles, plain text and chapter HTML into slugs, escaped
 * Markdown and finished pages. The first three tests run tables of input and exact expected
 * output, printing the input when a row fails. The WrapPage tests look for fragments instead, so
 * the style sheet can change without breaking them as long as the column width stays.
 */
#include <gtest/gtest.h>

#include <string>

#include "importer/book.h"

namespace brm::importer {
namespace {

TEST(Slug, Cases) {
  struct Case {
    std::string title, want;
  } cases[] = {
      {"\xC3\x89t\xC3\xA9 & Hiver", "t-hiver"},
      {"The Field Manual", "the-field-manual"},
      {"  --Hello,   World!-- ", "hello-world"},
      {"!!!", "book"},
      {"", "book"},
      {std::string(60, 'a'), std::string(40, 'a')},
      // The cut lands right after a separator: no dash is left at the end.
      {std::string(39, 'a') + " b", std::string(39, 'a')},
      {"Kelvin \xE2\x84\xAA", "kelvin-k"},  // U+212A lower-cases to 'k'
  };
  for (const Case& c : cases) EXPECT_EQ(Slug(c.title), c.want) << c.title;
}

// The zero-width space goes before the whole line, ahead of its indentation. Every split piece
// gets a newline, so "ends\n" splits into "ends" and "" and comes out with two.
TEST(EscapeMarkdown, MarksLinesThatWouldBecomeMarkup) {
  const std::string zw = "\xE2\x80\x8B";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"# not a heading", zw + "# not a heading\n"},
      {"  > quote", zw + "  > quote\n"},
      {"\t- tab item", zw + "\t- tab item\n"},
      {" \t 1. mixed", zw + " \t 1. mixed\n"},
      {"| a | b |", zw + "| a | b |\n"},
      {"* star", zw + "* star\n"},
      {"plain # text", "plain # text\n"},
      {"a\n\nb", "a\n\nb\n"},
      {"ends\n", "ends\n\n"},
      {"", "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeMarkdown(c.in), c.want) << c.in;
}

// The first title or h1 in the text wins, whatever its case. In the 199-x row the two-byte é makes
// 201 bytes; the cut at 200 leaves half of it, which is then dropped.
TEST(HtmlTitle, Cases) {
  struct Case {
    std::string html, want;
  } cases[] = {
      {"<html><head><title>A &amp; B</title></head></html>", "A & B"},
      {"<H1 class=x>\n  <b>Bold</b> Head\n</H1><title>Later</title>",
       "Bold Head"},
      {"<p>no title</p>", ""},
      {"<title></title>", ""},
      {"<title>" + std::string(199, 'x') + "\xC3\xA9</title>",
       std::string(199, 'x')},
      {"<title>bad\xFF byte</title>", "bad byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlTitle(c.html), c.want) << c.html;
}

// The body runs to the last closing tag, matched without case, so the earlier "</Body>" stays in
// the page.
TEST(WrapPage, KeepsOnlyTheBody) {
  std::string page =
      WrapPage("T <1>", "<html><BODY class=a><p>x</p></Body><p>y</p></body>");
  EXPECT_NE(page.find("<title>T &lt;1&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("<p>x</p></Body><p>y</p>"), std::string::npos);
  EXPECT_EQ(page.find("class=a"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("charset=\"utf-8\""), std::string::npos);
  EXPECT_NE(page.find("max-width:46rem"), std::string::npos);
}

TEST(WrapPage, FragmentsAndUnclosedBodies) {
  EXPECT_NE(WrapPage("t", "<p>frag</p>").find("<p>frag</p>"),
            std::string::npos);
  // "<body" with no ">" after it keeps the whole text.
  EXPECT_NE(WrapPage("t", "a<body").find("a<body"), std::string::npos);
  std::string open = WrapPage("t", "<body><p>z</p>");
  // This "<body>" and newline come from the wrapper; the source's own tag was cut away.
  EXPECT_NE(open.find("<body>\n<p>z</p>"), std::string::npos);
}

}  // namespace
}  // namespace brm::importer
