#include "index/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brm::index {
namespace {

using List = std::vector<std::string>;

TEST(WordsTest, Cases) {
  struct Case {
    const char* in;
    List want;
  };
  const Case cases[] = {
      {"How do I purify water? (2 ways)",
       {"how", "do", "i", "purify", "water", "2", "ways"}},
      {"E-mail", {"e", "mail"}},
      {"Ünïcode", {"ünïcode"}},  // lower-cased, diacritics kept
      {"ÉCOLE São Paulo", {"école", "são", "paulo"}},
      {"Ωμέγα ΣΟΦΙΑ", {"ωμέγα", "σοφια"}},  // simple mapping: no final sigma
      {"МОСКВА-река", {"москва", "река"}},
      {"東京タワー 2024年",
       {"東京タワー", "2024年"}},  // Lo letters, no segmenting
      {"مرحبا بالعالم", {"مرحبا", "بالعالم"}},
      {"٣ apples", {"٣", "apples"}},       // Arabic-Indic digit is Nd
      {"x²+½", {"x"}},                     // No digits (² ½) are not Nd
      {"café\xFFnoir", {"café", "noir"}},  // an invalid byte separates
      {"", {}},
      {"?!  ...  ---", {}},
      {"a\u00A0b\u2003c", {"a", "b", "c"}},  // no-break and em spaces
      {"don't", {"don", "t"}},
      {"the the THE", {"the", "the", "the"}},  // duplicates kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Words(c.in), c.want) << "input: " << c.in;
  }
}

TEST(WordsTest, KeepsTheFirstSixteen) {
  std::string text;
  List want;
  for (int i = 1; i <= 20; ++i) {
    text += "w" + std::to_string(i) + " ";
    if (i <= 16) want.push_back("w" + std::to_string(i));
  }
  EXPECT_EQ(Words(text), want);
  // The sixteenth word ends at the end of the text.
  EXPECT_EQ(Words("a b c d e f g h i j k l m n o p").size(), 16u);
}

}  // namespace
}  // namespace brm::index
