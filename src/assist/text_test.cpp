/*
 * Checks the text rules of the assistant with small tables of input and expected output. The cases
 * sit on the limits themselves: the byte where a cut falls inside a character, the 24 newest
 * messages, the four bytes a stem must keep, and the score and word count at which a search hit is
 * just accepted. Expected values are written out by hand, so changing one of those limits means
 * changing the cases here too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assist/assistant.h"
#include "assist/internal.h"

namespace brm::assist {
namespace {

using ::testing::ElementsAre;

TEST(TruncateTest, CutsAtBytesAndKeepsUTF8Valid) {
  const std::string e_acute = "\xC3\xA9";  // two bytes
  const std::tuple<std::string, size_t, std::string> cases[] = {
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"abcd", 3, "abc"},
      {"ab" + e_acute, 4, "ab" + e_acute},              // exactly n bytes
      {"ab" + e_acute + "x", 3, "ab"},                  // the cut splits the é
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},  // € cut after 2 bytes
      {"a\xFF"
       "bcdef",
       4, "abc"},  // invalid bytes before the cut go too
      {"a\xFF"
       "b",
       3,
       "a\xFF"
       "b"},  // a text within the limit is untouched
      {"\xEF\xBF\xBD"
       "abc",
       4,
       "\xEF\xBF\xBD"
       "a"},  // a real U+FFFD stays
      {"abc", 0, ""},
  };
  for (const auto& [in, n, want] : cases)
    EXPECT_EQ(Truncate(in, n), want) << in << " " << n;
}

// Turns alternate from "user" at index 0, so an odd n ends with the user, as CleanMessages
// demands, and an even n ends with the assistant. The contents "m0", "m1" and so on show which
// turns survived.
std::vector<ollama::Message> Turns(int n) {
  std::vector<ollama::Message> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({i % 2 == 0 ? "user" : "assistant", "m" + std::to_string(i)});
  }
  return out;
}

TEST(CleanMessagesTest, KeepsTheLast24AndChecksRoles) {
  // 31 turns less the 24 kept drops the first seven, so the result runs from m7 to m30.
  std::vector<ollama::Message> thirty = Turns(31);  // ends with a user turn
  thirty[0].role = "system";  // dropped with the early ones, not refused
  auto clean = CleanMessages(thirty);
  ASSERT_TRUE(clean.ok()) << clean.error().text();
  ASSERT_EQ(clean->size(), 24u);
  EXPECT_EQ(clean->front().content, "m7");
  EXPECT_EQ(clean->back().content, "m30");
  EXPECT_EQ(thirty.size(), 31u);  // the caller's list is not changed

  struct Case {
    std::vector<ollama::Message> in;
    std::string error;
  };
  std::vector<ollama::Message> system_late = Turns(31);
  // Index 10 lies within the kept turns, so this role is refused, unlike the one at index 0 above.
  system_late[10].role = "system";
  std::vector<ollama::Message> upper = Turns(1);
  // Roles are compared exactly, capitals included.
  upper[0].role = "User";
  const Case cases[] = {
      {{}, "no messages"},
      {system_late, "role \"system\" is not allowed"},
      {upper, "role \"User\" is not allowed"},
      {Turns(2), "the last message must be from the user"},
  };
  for (const Case& c : cases) {
    auto r = CleanMessages(c.in);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(CleanMessagesTest, CutsEachContentOnACharacterBoundary) {
  // The limit of 32768 bytes falls after the first byte of the two-byte é. The half character
  // goes, and 32767 bytes are left.
  std::string long_text = std::string(32767, 'a') + "\xC3\xA9" + "tail";
  auto clean = CleanMessages({{"user", long_text}});
  ASSERT_TRUE(clean.ok());
  EXPECT_EQ((*clean)[0].content, std::string(32767, 'a'));
}

TEST(ContentWordsTest, DropsShortAndStopWordsAndRepeats) {
  EXPECT_THAT(internal::ContentWords("How do I purify water with bleach?"),
              ElementsAre("purify", "water", "bleach"));
  // Repeats are found regardless of case, and "12v" is just long enough at three bytes.
  EXPECT_THAT(internal::ContentWords("Water, WATER and the water pump 12v"),
              ElementsAre("water", "pump", "12v"));
  EXPECT_TRUE(internal::ContentWords("what is it?").empty());
}

// Words such as "used" and "ring" end like inflected forms but are too short to cut. "sings" loses
// only its "s": one ending is taken, and the result is not stemmed again.
TEST(StemTest, CutsOneEndingWhenFourBytesRemain) {
  const std::pair<std::string, std::string> cases[] = {
      {"testing", "test"}, {"matches", "match"}, {"boxes", "boxe"},
      {"gas", "gas"},      {"sings", "sing"},    {"boiling", "boil"},
      {"heated", "heat"},  {"ropes", "rope"},    {"used", "used"},
      {"bus", "bus"},      {"ring", "ring"},     {"purify", "purify"},
      {"seeds", "seed"},   {"classes", "class"},
  };
  for (const auto& [word, stem] : cases)
    EXPECT_EQ(internal::Stem(word), stem) << word;
}

// Unlike the search itself, this lets a test set the score directly and so place a hit just below
// or exactly at 0.4.
library::Result Hit(std::string title, std::string text, double score) {
  library::Result r;
  r.title = std::move(title);
  r.text = std::move(text);
  r.score = score;
  return r;
}

std::vector<std::string> Titles(const std::vector<library::Result>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.title);
  return out;
}

TEST(RelevantTest, ScoreAndHalfTheContentWords) {
  // Four content words: purify, water, bleach, safely (stem "safely").
  const std::string q = "How to purify water with bleach safely?";
  // Each hit fails or passes for one reason. The first has all four words but scores 0.39. "Water"
  // has exactly two, since "purifying" contains the stem "purify", and 0.5 * 4 > 2 is false, so it
  // stays. "BLEACH" shows that the hit's case is ignored.
  std::vector<library::Result> hits{
      Hit("Purify water", "bleach safely", 0.39),       // weak, however good
      Hit("Water", "Purifying needs care", 0.4),        // 2 of 4, at the limit
      Hit("Boiling", "Bring WATER to a boil", 1.0),     // 1 of 4
      Hit("BLEACH", "Chlorine bleach and water", 0.9),  // 2 of 4
      Hit("Wells", "Dig deep.", 0.8),                   // none
  };
  EXPECT_THAT(Titles(Relevant(q, hits)), ElementsAre("Water", "BLEACH"));

  // Three content words need two; one is not enough.
  EXPECT_THAT(Titles(Relevant("purify water bleach",
                              {Hit("a", "water only", 0.4),
                               Hit("b", "water and bleach", 0.4)})),
              ElementsAre("b"));
  // Without content words only the score counts.
  EXPECT_THAT(
      Titles(Relevant("what is it", {Hit("a", "", 0.4), Hit("b", "", 0.2)})),
      ElementsAre("a"));
}

}  // namespace
}  // namespace brm::assist
