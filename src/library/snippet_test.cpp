#include "library/snippet.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace brm::library {
namespace {

const std::string kDots = "\u2026";

// Text of n bytes: digits, with word placed at byte at.
std::string TextWith(size_t n, size_t at, const std::string& word) {
  std::string t;
  for (size_t i = 0; i < n; ++i) t += static_cast<char>('0' + i % 10);
  t.replace(at, word.size(), word);
  return t;
}

TEST(SnippetTest, Window) {
  struct Case {
    size_t len, at;
    size_t want_start, want_end;
  };
  const Case cases[] = {
      {100, 90, 10, 100},     // "…" in front only
      {1000, 20, 0, 240},     // "…" behind only
      {1000, 500, 420, 660},  // both
      {1000, 80, 0, 240},     // exactly width/3 in: starts at 0
      {240, 100, 20, 240},
  };
  for (const Case& c : cases) {
    const std::string t = TextWith(c.len, c.at, "water");
    std::string want = t.substr(c.want_start, c.want_end - c.want_start);
    if (c.want_start > 0) want = kDots + want;
    if (c.want_end < c.len) want += kDots;
    EXPECT_EQ(Snippet(t, {"water"}), want) << c.len << " at " << c.at;
  }
}

TEST(SnippetTest, FirstWordThatOccursWins) {
  const std::string t = TextWith(1000, 600, "boil").replace(300, 5, "water");
  // "fire" occurs nowhere, "boil" comes before "water" in the list.
  EXPECT_EQ(Snippet(t, {"fire", "boil", "water"}),
            kDots + t.substr(520, 240) + kDots);
  EXPECT_EQ(Snippet(t, {"nothing"}), t.substr(0, 240) + kDots);
  EXPECT_EQ(Snippet(t, {}), t.substr(0, 240) + kDots);
}

TEST(SnippetTest, MatchesIgnoringCase) {
  const std::string t = TextWith(400, 200, "WATER");
  EXPECT_EQ(Snippet(t, {"water"}), kDots + t.substr(120, 240) + kDots);
}

TEST(SnippetTest, CutsOnCharacterBoundaries) {
  std::string t;
  for (int i = 0; i < 300; ++i) t += "é";  // two bytes each
  t += "water";
  for (int i = 0; i < 300; ++i) t += "ü";
  const std::string s = Snippet(t, {"water"});
  EXPECT_TRUE(utf8::Valid(s));
  ASSERT_EQ(s.rfind(kDots, 0), 0u);
  EXPECT_NE(s.find("water"), std::string::npos);
  const std::string body = s.substr(kDots.size(), s.size() - 2 * kDots.size());
  EXPECT_GE(body.size(), 240u);
  EXPECT_LE(body.size(), 241u);
}

TEST(SnippetTest, ShortText) {
  EXPECT_EQ(Snippet("Boil water.", {"water"}), "Boil water.");
  EXPECT_EQ(Snippet("", {"water"}), "");
}

}  // namespace
}  // namespace brm::library
