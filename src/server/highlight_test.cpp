#include "server/highlight.h"

#include <gtest/gtest.h>

namespace brm::server {
namespace {

TEST(HighlightTest, MarksWholeQueryWordsAndEscapesEveryRun) {
  struct Case {
    const char* text;
    const char* query;
    const char* want;
  } cases[] = {
      // Words match without regard to case; the text keeps its own.
      {"Boil Water, then bleach", "water BLEACH",
       "Boil <mark>Water</mark>, then <mark>bleach</mark>"},
      // Only whole words: a query word that begins a longer word is no
      // match.
      {"Water", "wat", "Water"},
      {"waterproof water", "water", "waterproof <mark>water</mark>"},
      // Markup in the text is text, in and out of marks.
      {"x<y & \"z\" 'w'", "", "x&lt;y &amp; &#34;z&#34; &#39;w&#39;"},
      {"<b>salt</b>", "b salt",
       "&lt;<mark>b</mark>&gt;<mark>salt</mark>&lt;/<mark>b</mark>&gt;"},
      // Letters and digits of any script, split as the search splits them.
      {"Ärzte helfen", "ÄRZTE", "<mark>Ärzte</mark> helfen"},
      {"COVID-19 cases", "19", "COVID-<mark>19</mark> cases"},
      {"", "water", ""},
      {"Water", "", "Water"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Highlight(c.text, c.query), c.want)
        << "text " << c.text << " query " << c.query;
  }
}

}  // namespace
}  // namespace brm::server
