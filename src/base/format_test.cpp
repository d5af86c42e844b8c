/*
 * Pins down the exact text produced by Sprintf and by the number, duration, size and string
 * helpers it is used with. Larger groups are tables of input or result beside the wanted text,
 * walked by one loop; the rest are single expectations. The tests share no state and can run in
 * any order. Non-ASCII text is mostly spelled as UTF-8 bytes, so the expected bytes are visible.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/strings.h"

namespace brm {
namespace {

TEST(SprintfTest, EveryVerbAndFlag) {
  struct Case {
    std::string got;
    std::string want;
  };
  using namespace std::chrono_literals;
  // The Sprintf calls run while the table is built; the loop only compares. 1.25 is exact in
  // binary, so %.1f meets a true tie and the wanted "1.2" is the even neighbour. INT64_MIN and the
  // largest uint64_t cover both ends of the integer range.
  const Case cases[] = {
      {Sprintf("%s=%d", "a", 42), "a=42"},
      {Sprintf("%v %v %v", "x", -7, true), "x -7 true"},
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("%q", std::string("\x01\xff")), "\"\\x01\\xff\""},
      {Sprintf("%q", "caf\xC3\xA9"), "\"caf\xC3\xA9\""},
      {Sprintf("%q", "\xC2\xA0"), "\"\\u00a0\""},
      {Sprintf("%x %X %#x", 255, 255, 3054), "ff FF 0xbee"},
      {Sprintf("%#x", -1), "-0x1"},
      {Sprintf("%x", std::string("\x01\xAB")), "01ab"},
      {Sprintf("%05d|%-4d|%4d", 42, 7, -3), "00042|7   |  -3"},
      {Sprintf("%.1f %.2f %f", 1.25, 2.0, 0.5), "1.2 2.00 0.500000"},
      {Sprintf("%v %v %v %v", 1.0, 0.1, 1e21, 1e-7), "1 0.1 1e+21 1e-07"},
      {Sprintf("%v", 100000000.0), "1e+08"},
      {Sprintf("%v", 123456.0), "123456"},
      {Sprintf("%c%c", 'h', 0x20AC), "h\xE2\x82\xAC"},
      {Sprintf("%5s|%-5s|", "ab", "ab"), "   ab|ab   |"},
      {Sprintf("%.3s", "abcdef"), "abc"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("a", 1), "a%!(EXTRA 1)"},
      {Sprintf("took %v", 90s), "took 1m30s"},
      {Sprintf("%t", false), "false"},
      {Sprintf("%d", uint64_t{18446744073709551615ULL}),
       "18446744073709551615"},
      {Sprintf("%d", int64_t{INT64_MIN}), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Precision -1 asks for the fewest digits that identify the value. The first two cases lie on
// either side of the switch to exponent form for small numbers.
TEST(SprintfTest, FloatsInTheirShortestAndFixedForms) {
  EXPECT_EQ(FormatFloat(0.000001, 'g', -1), "1e-06");
  EXPECT_EQ(FormatFloat(0.0001, 'g', -1), "0.0001");
  EXPECT_EQ(FormatFloat(123456789.0, 'g', -1), "1.23456789e+08");
  EXPECT_EQ(FormatFloat(-2.5, 'g', -1), "-2.5");
  EXPECT_EQ(FormatFloat(0, 'g', -1), "0");
  EXPECT_EQ(FormatFloat(1.5, 'e', 2), "1.50e+00");
  EXPECT_EQ(FormatFloat(3.14159, 'g', 3), "3.14");
}

TEST(FormatDurationTest, UnitsFromNanosecondsToHours) {
  using std::chrono::nanoseconds;
  // Zero prints in seconds, and inner zero units stay once a larger one is shown, as in "2m0s" and
  // "1h0m5s". INT64_MIN has no positive counterpart in 64 bits, so it catches a plain negation.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1\xC2\xB5s"},
      {2200000, "2.2ms"},
      {350000000, "350ms"},
      {1500000000, "1.5s"},
      {120000000000, "2m0s"},
      {3605000000000, "1h0m5s"},
      {-1500000000, "-1.5s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& [ns, want] : cases)
    EXPECT_EQ(FormatDuration(nanoseconds(ns)), want) << ns;
}

TEST(HumanBytesTest, BinaryAndDecimalForms) {
  EXPECT_EQ(HumanBytes(0), "0 B");
  EXPECT_EQ(HumanBytes(1023), "1023 B");
  // 1024 is the first value in the next unit; 1023 just above still prints as bytes.
  EXPECT_EQ(HumanBytes(1024), "1.0 KB");
  EXPECT_EQ(HumanBytes(1536), "1.5 KB");
  EXPECT_EQ(HumanBytes(5LL << 30), "5.0 GB");
  // 2^63 - 1 is just under 8 * 2^60, so one decimal rounds it up to 8.0.
  EXPECT_EQ(HumanBytes(INT64_MAX), "8.0 EB");
  EXPECT_EQ(DecimalBytes(0), "0 MB");
  EXPECT_EQ(DecimalBytes(1499999), "1 MB");
  EXPECT_EQ(DecimalBytes(1500000), "2 MB");
  // The unit follows the value before rounding: 999999999 is below 10^9, so it stays in MB
  // although it rounds to 1000.
  EXPECT_EQ(DecimalBytes(999999999), "1000 MB");
  EXPECT_EQ(DecimalBytes(1000000000), "1.0 GB");
  EXPECT_EQ(DecimalBytes(2345678901), "2.3 GB");
}

TEST(StringsTest, ParseIntTakesTheBaseFromThePrefix) {
  EXPECT_EQ(ParseInt("42"), 42);
  EXPECT_EQ(ParseInt("-42"), -42);
  EXPECT_EQ(ParseInt("0x1f", 0), 31);
  EXPECT_EQ(ParseInt("0o17", 0), 15);
  // Under base 0 a bare leading 0 means octal: 1 * 8 + 7 = 15.
  EXPECT_EQ(ParseInt("017", 0), 15);
  EXPECT_EQ(ParseInt("0b101", 0), 5);
  EXPECT_EQ(ParseInt("1_000", 0), 1000);
  EXPECT_EQ(ParseInt("0", 0), 0);
  // Underscores between digits are accepted with base 0 only.
  EXPECT_EQ(ParseInt("1_000", 10), std::nullopt);
  // 2^63 is one too large for int64_t, while -2^63 on the next line just fits.
  EXPECT_EQ(ParseInt("9223372036854775808"), std::nullopt);
  EXPECT_EQ(ParseInt("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseInt(""), std::nullopt);
  EXPECT_EQ(ParseInt("12a"), std::nullopt);
  EXPECT_EQ(ParseInt("__1", 0), std::nullopt);
}

TEST(StringsTest, ParseFloatIsPlainDecimalOnly) {
  EXPECT_EQ(ParseFloat("1.5"), 1.5);
  EXPECT_EQ(ParseFloat("-2e3"), -2000);
  EXPECT_EQ(ParseFloat("+.5"), 0.5);
  // Besides malformed text, this refuses spellings that C's strtod would accept, such as "nan" and
  // "0x1p3", and 1e999, which is beyond a double.
  for (const char* bad :
       {"nan", "inf", "-Inf", "0x1p3", "1e999", "", ".", "1,5"}) {
    EXPECT_EQ(ParseFloat(bad), std::nullopt) << bad;
  }
}

TEST(StringsTest, SplittingAndTrimming) {
  EXPECT_EQ(Split("a,b,,c", ","),
            (std::vector<std::string>{"a", "b", "", "c"}));
  // Splitting empty text gives one empty piece, not an empty list.
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  // The literal is broken before "c" because a hex escape takes every hex digit that follows. The
  // bytes C2 A0 are a no-break space, which separates fields too.
  EXPECT_EQ(Fields("  a \t b\xC2\xA0"
                   "c  "),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(TrimSpace("\xE3\x80\x80 x y \n"), "x y");
  EXPECT_EQ(ReplaceAll("aaa", "a", "bb"), "bbbbbb");
  // The length is given because a string built from the bare literal would end at the NUL.
  EXPECT_EQ(HexEncode(std::string("\x00\xff", 2)), "00ff");
  EXPECT_EQ(HexDecode("00FF"), std::string("\x00\xff", 2));
  EXPECT_EQ(HexDecode("0g"), std::nullopt);
}

TEST(StringsTest, ExcerptKeepsAtMost200BytesOnACharacterBoundary) {
  // The ellipsis comes on top of the 200 bytes. In the quoted case each '"' doubles, so 400 bytes
  // plus the ellipsis, the outer quotes and "listen " stay below 420.
  const std::string ellipsis = "\xE2\x80\xA6";
  EXPECT_EQ(Excerpt(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(Excerpt(std::string(5000000, 'a')),
            std::string(200, 'a') + ellipsis);
  // "é" at bytes 199 and 200 would be split: it is left out whole.
  std::string accented = std::string(199, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(Excerpt(accented), std::string(199, 'a') + ellipsis);
  // Bytes that are no UTF-8 at all are still cut at the limit, not emptied.
  EXPECT_EQ(Excerpt(std::string(300, '\x80')),
            std::string(200, '\x80') + ellipsis);
  // Quoted, the excerpt stays one short line whatever the input held.
  EXPECT_LT(Sprintf("listen %q", Excerpt(std::string(100000, '"'))).size(),
            420u);
}

TEST(StringsTest, EscapeControlsShowsWhatWouldActOnTheTerminal) {
  struct Case {
    std::string in, want;
  };
  // Quotes, backslashes and printable UTF-8 pass unchanged. As a backslash is not doubled, the
  // result is for display and cannot be turned back into the input. U+202E, U+2066 and U+2069
  // change text direction, which could make a name read differently from its bytes.
  const Case cases[] = {
      {"plain \"name\" \\ caf\xC3\xA9", "plain \"name\" \\ caf\xC3\xA9"},
      {"a\nb.epub", "a\\nb.epub"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"tab\there\r", "tab\\there\\r"},
      {"del\x7f", "del\\x7f"},
      {"c1\xC2\x85", "c1\\u0085"},
      {"evil\xE2\x80\xAE"
       "fdp.exe",
       "evil\\u202efdp.exe"},
      {"iso\xE2\x81\xA6x\xE2\x81\xA9", "iso\\u2066x\\u2069"},
      {"bad\xFF", "bad\\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace brm
