#include "base/html.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace brm::html {
namespace {

TEST(EscapeString, EscapesTheFiveSpecialCharacters) {
  EXPECT_EQ(EscapeString(""), "");
  EXPECT_EQ(EscapeString("plain text, caf\u00e9"), "plain text, caf\u00e9");
  EXPECT_EQ(EscapeString("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  EXPECT_EQ(EscapeString("&amp;"), "&amp;amp;");
  EXPECT_EQ(EscapeString(std::string("a\0b", 3)), std::string("a\0b", 3));
}

struct UnescapeCase {
  const char* in;
  const char* want;
};

constexpr UnescapeCase kUnescapeCases[] = {
    {"", ""},
    {"no references", "no references"},
    {"&amp;", "&"},
    {"&lt;b&gt;", "<b>"},
    {"&quot;&apos;", "\"'"},
    {"&AMP;", "&"},
    {"&Aacute;caf&eacute;", "\u00c1caf\u00e9"},
    {"&nbsp;", "\u00a0"},
    {"&hellip;", "\u2026"},
    // Numeric references, decimal and hexadecimal, ';' optional.
    {"&#39;", "'"},
    {"&#x27;", "'"},
    {"&#X27;", "'"},
    {"&#x3c;&#x3C;&#60;", "<<<"},
    {"&#65", "A"},
    {"&#65x", "Ax"},
    {"&#x41g", "Ag"},
    {"&#x1F600;", "\U0001F600"},
    {"&#x10FFFF;", "\U0010FFFF"},
    // Windows-1252 for 0x80 to 0x9F; the undefined ones stay.
    {"&#128;", "\u20ac"},
    {"&#x80;", "\u20ac"},
    {"&#x9F;", "\u0178"},
    {"&#x81;", "\u0081"},
    {"&#150;", "\u2013"},
    // Values that are no character.
    {"&#0;", "\ufffd"},
    {"&#xD800;", "\ufffd"},
    {"&#xDFFF;", "\ufffd"},
    {"&#x110000;", "\ufffd"},
    {"&#99999999999999999999;", "\ufffd"},
    {"&#xFFFFFFFF41;", "\ufffd"},
    // The value wraps at 32 bits: 2^32 + 65.
    {"&#4294967361;", "A"},
    {"&#x100000041;", "A"},
    // "&#x" with no digits still names 0; "&#" with nothing does not.
    {"&#x;", "\ufffd"},
    {"&#;", "&#;"},
    {"&#", "&#"},
    {"&#a;", "&#a;"},
    {"&#xg;", "&#xg;"},
    // Two code points.
    {"&NotEqualTilde;", "\u2242\u0338"},
    {"&nvlt;", "<\u20d2"},
    // Legacy names without ';', the longest one that starts the run.
    {"&amp", "&"},
    {"&ampx", "&x"},
    {"&notit;", "\u00acit;"},
    {"&notin;", "\u2209"},
    {"&not", "\u00ac"},
    {"&copy2024", "\u00a92024"},
    {"a &lt b", "a < b"},
    {"&Eacuteacute;", "\u00c9acute;"},
    // Names that must not match.
    {"&hellip", "&hellip"},
    {"&foo;", "&foo;"},
    {"&foo", "&foo"},
    {"&;", "&;"},
    {"& amp;", "& amp;"},
    {"&", "&"},
    {"&&amp;&", "&&&"},
    {"&a", "&a"},
    {"x&amp;y&lt;z", "x&y<z"},
};

TEST(UnescapeString, Cases) {
  for (const UnescapeCase& c : kUnescapeCases) {
    EXPECT_EQ(UnescapeString(c.in), c.want) << "input: " << c.in;
  }
}

TEST(UnescapeString, InvalidUtf8PassesThrough) {
  std::string in = "\xff&amp;\xc3";
  EXPECT_EQ(UnescapeString(in), "\xff&\xc3");
}

TEST(UnescapeString, UndoesEscapeString) {
  const char* fixed[] = {
      "&amp;", "<a href=\"x\">'it'</a>", "&#39;&", "&", "a & b", "&notit;"};
  for (const char* s : fixed) {
    EXPECT_EQ(UnescapeString(EscapeString(s)), s) << s;
  }
  // Random texts over the characters that matter to the decoder.
  std::mt19937 rng(7);
  const std::string alphabet = "&;#xX0129aAmpltgq<>\"' \xc3\xa9";
  for (int n = 0; n < 2000; ++n) {
    std::string s;
    size_t len = rng() % 24;
    for (size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    ASSERT_EQ(UnescapeString(EscapeString(s)), s) << s;
  }
}

}  // namespace
}  // namespace brm::html
