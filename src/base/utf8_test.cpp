#include "base/utf8.h"

#include <gtest/gtest.h>

namespace brm::utf8 {
namespace {

TEST(Utf8Test, CutAtBytesDropsASplitCharacter) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC";  // a é €
  const std::pair<size_t, std::string> cases[] = {
      {0, ""},          {1, "a"},         {2, "a"}, {3, "a\xC3\xA9"},
      {4, "a\xC3\xA9"}, {5, "a\xC3\xA9"}, {6, s},   {100, s},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(CutAtBytes(s, n), want) << n;
}

TEST(Utf8Test, InvalidBytesAreReplaced) {
  EXPECT_EQ(ReplaceInvalid("a\xff\xfe"
                           "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(ToValid("a\xff\xfe"
                    "b"),
            "a\xEF\xBF\xBD"
            "b");
  // Overlong forms and surrogates are invalid.
  EXPECT_FALSE(Valid("\xC0\xAF"));
  EXPECT_FALSE(Valid("\xED\xA0\x80"));
  EXPECT_FALSE(Valid("\xF4\x90\x80\x80"));
  EXPECT_TRUE(Valid("\xF0\x9F\x98\x80"));
  EXPECT_EQ(RuneCount("a\xC3\xA9\xff"), 3u);
  EXPECT_EQ(DecodeLastRune("x\xE2\x82\xAC").rune, 0x20ACu);
  EXPECT_EQ(DecodeLastRune("x\x82\xAC").size, 1);
}

TEST(Utf8Test, ClassesAndCase) {
  EXPECT_TRUE(IsLetter(U'\u00E9'));
  EXPECT_TRUE(IsLetter(U'\u4E2D'));
  EXPECT_FALSE(IsLetter(U'1'));
  EXPECT_TRUE(IsDigit(U'\u0663'));   // Arabic-Indic three
  EXPECT_FALSE(IsDigit(U'\u00BD'));  // ½ is a number, not a digit
  EXPECT_TRUE(IsNumber(U'\u00BD'));
  EXPECT_TRUE(IsSpace(U'\u00A0'));
  EXPECT_TRUE(IsSpace(U'\u3000'));
  EXPECT_FALSE(IsSpace(U'\u200B'));
  EXPECT_FALSE(IsPrint(U'\u00A0'));
  EXPECT_TRUE(IsPrint(U' '));
  EXPECT_EQ(ToLower("\xC3\x89"
                    "COLE"),
            "\xC3\xA9"
            "cole");
  EXPECT_EQ(ToUpper("stra\xC3\x9F"
                    "e"),
            "STRA\xC3\x9F"
            "E");  // simple mapping keeps ß
  EXPECT_TRUE(
      EqualFold("Stra\xC3\x9F"
                "E",
                "stra\xC3\x9F"
                "e"));
  EXPECT_TRUE(EqualFold("\xCE\xA3", "\xCF\x82"));  // Σ and final ς fold alike
  EXPECT_FALSE(EqualFold("ab", "abc"));
}

}  // namespace
}  // namespace brm::utf8
