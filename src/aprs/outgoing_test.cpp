/*
 * Compares the outgoing texts, frames and refusals with literal expected values. Frame contents
 * are checked by a round trip: BuildFrame's output is unwrapped by Unkiss and then read by
 * DecodeAX25, so those tests also depend on the two decoders. Many refusals are compared word for
 * word, so changing an error text means changing its row here.
 */
#include "aprs/outgoing.h"

#include <gtest/gtest.h>

#include "aprs/ax25.h"
#include "aprs/errors.h"
#include "aprs/kiss.h"

namespace brm::aprs {
namespace {

// The AX.25 frame inside one KISS frame, by the module's own decoder.
std::string Unkiss(const std::string& kiss) {
  std::string body;
  KissDecoder dec(nullptr);
  dec.Feed(kiss, [&](std::string_view b) { body = std::string(b); });
  return body;
}

TEST(BuildFrameTest, BuildsDecodableFrame) {
  Result<std::string> kiss =
      BuildFrame({"N0CALL", 7}, {"WIDE1-1", "WIDE2-1"}, ":Q0TST    :hi{1");
  // gtest evaluates the streamed error() only when the assertion fails, so it is not read from a
  // good result.
  ASSERT_TRUE(kiss.ok()) << kiss.error().text();
  // The explicit length 2 is needed because the zero byte would otherwise end the string. 0xC0 is
  // the KISS frame delimiter and 0x00 the data command on port 0.
  EXPECT_EQ(kiss->substr(0, 2), std::string("\xC0\x00", 2));
  EXPECT_EQ(kiss->back(), '\xC0');
  Result<AX25Frame> f = DecodeAX25(Unkiss(*kiss));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->dst.String(), "APZBRM");
  EXPECT_EQ(f->src.String(), "N0CALL-7");
  ASSERT_EQ(f->path.size(), 2u);
  EXPECT_EQ(f->path[0].String(), "WIDE1-1");
  EXPECT_EQ(f->path[1].String(), "WIDE2-1");
  EXPECT_EQ(f->info, ":Q0TST    :hi{1");
}

TEST(BuildFrameTest, EscapesFrameBytesInInfo) {
  // The literal is split because a hex escape takes in all hex digits that follow: "\xC0b" would
  // be read as one oversized escape.
  std::string info = std::string(
      "a\xC0"
      "b\xDB"
      "c");
  Result<std::string> kiss = BuildFrame({"N0CALL", 0}, {}, info);
  ASSERT_TRUE(kiss.ok());
  // Drops the opening delimiter, the command byte and the closing delimiter, 3 bytes in all, so a
  // 0xC0 found in inner would be an unescaped one.
  std::string inner = kiss->substr(2, kiss->size() - 3);
  EXPECT_EQ(inner.find('\xC0'), std::string::npos);
  EXPECT_NE(inner.find("\xDB\xDC"), std::string::npos);
  EXPECT_NE(inner.find("\xDB\xDD"), std::string::npos);
  EXPECT_EQ(DecodeAX25(Unkiss(*kiss))->info, info);
}

TEST(BuildFrameTest, Refusals) {
  Result<std::string> r = BuildFrame({"", 0}, {}, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrNoCallsign));

  r = BuildFrame({"N0CALL", 0}, {"WIDE1-1*"}, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsInputError(r.error()));
  EXPECT_EQ(r.error().text(), "bad path entry WIDE1-1*");

  // Path entries are not folded to upper case, unlike the addressee of a message.
  r = BuildFrame({"N0CALL", 0}, {"wide1-1"}, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "bad path entry wide1-1");

  // Nine is one more than the eight repeaters an AX.25 address field can hold.
  r = BuildFrame({"N0CALL", 0}, std::vector<std::string>(9, "WIDE1-1"), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrAX25Bad));

  r = BuildFrame({"N0CALL", 0}, {}, std::string(257, 'x'));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrAX25Bad));
}

TEST(CheckAddresseeTest, CleansAndRefuses) {
  Result<std::string> a = CheckAddressee("  n0call-9 ");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, "N0CALL-9");
  struct Case {
    const char* in;
    const char* msg;
  };
  // The ten-letter row is one byte over the limit. The last row shows that an inner blank survives
  // the trimming and is refused as a character.
  for (Case c :
       {Case{"", "The addressee is 1 to 9 characters."},
        Case{"   ", "The addressee is 1 to 9 characters."},
        Case{"ABCDEFGHIJ", "The addressee is 1 to 9 characters."},
        Case{"N0/CALL", "The addressee holds letters, digits and '-' only."},
        Case{"N0 CALL", "The addressee holds letters, digits and '-' only."}}) {
    SCOPED_TRACE(c.in);
    Result<std::string> r = CheckAddressee(c.in);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(IsInputError(r.error()));
    EXPECT_EQ(r.error().text(), c.msg);
  }
  EXPECT_TRUE(CheckAddressee("ABCDEFGHI").ok());
}

TEST(CheckTextTest, Table) {
  struct Case {
    std::string text;
    const char* msg;  // nullptr: accepted
  };
  // The rows of 67 and 68 bytes pin the limit from both sides. "\xEF\xBF\xBD" is well-formed UTF-8
  // for U+FFFD itself, refused because it equals the decoder's error rune.
  const Case cases[] = {
      {std::string(67, 'a'), nullptr},
      {"caf\xC3\xA9 ok", nullptr},
      {"\xC2\x85 next line", nullptr},  // only C0 controls and DEL are refused
      {"", "Type a message."},
      {std::string(68, 'a'), "A message is at most 67 bytes."},
      {"a|b", "A message cannot hold | ~ or {."},
      {"a~b", "A message cannot hold | ~ or {."},
      {"a{b", "A message cannot hold | ~ or {."},
      {"tab\there", "A message holds printable characters only."},
      {"del\x7F", "A message holds printable characters only."},
      {"bad\xFF", "A message holds printable characters only."},
      {"\xEF\xBF\xBD", "A message holds printable characters only."},
      {std::string(68, '\t'), "A message is at most 67 bytes."},  // order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<void> r = CheckText(c.text);
    if (c.msg == nullptr) {
      EXPECT_TRUE(r.ok()) << r.error().text();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(IsInputError(r.error()));
      EXPECT_EQ(r.error().text(), c.msg);
    }
  }
}

TEST(MessageInfoTest, PadsAddresseeAndAddsNumber) {
  EXPECT_EQ(MessageInfo("Q0TST", "Hello", "12"), ":Q0TST    :Hello{12");
  EXPECT_EQ(MessageInfo("ABCDEFGHI", "x", ""), ":ABCDEFGHI:x");
}

TEST(PositionTextTest, DegMinAndCoordinates) {
  DegMinutes dm = DegMin(12.99999);
  EXPECT_EQ(dm.degrees, 13);
  EXPECT_EQ(dm.minutes, 0);
  EXPECT_EQ(LatText(12.99999), "1300.00N");
  // The whole degrees are 0 here, so the S alone carries the sign.
  EXPECT_EQ(LatText(-0.5), "0030.00S");
  EXPECT_EQ(LonText(-122.5), "12230.00W");
  EXPECT_EQ(LatText(49.0583333), "4903.50N");
  EXPECT_EQ(LonText(-72.0291667), "07201.75W");
  EXPECT_EQ(LonText(7.0), "00700.00E");
  EXPECT_EQ(LatText(0), "0000.00N");
  // 3/32 degree is exactly 562.5 hundredths of a minute: halves go away
  // from zero, not to even.
  EXPECT_EQ(LatText(10.09375), "1005.63N");
}

TEST(PositionInfoTest, SymbolAndComment) {
  EXPECT_EQ(PositionInfo("/-", "", 49.0583333, -72.0291667),
            "!4903.50N/07201.75W-");
  EXPECT_EQ(PositionInfo("\\k", "hi", 49.0583333, -72.0291667),
            "!4903.50N\\07201.75Wkhi");
  EXPECT_EQ(PositionInfo("", "", 1, 1), "!0100.00N/00100.00E-");
  EXPECT_EQ(PositionInfo("/>x", "", 1, 1), "!0100.00N/00100.00E-");
  // The comment is cut at 43 bytes even inside a character.
  std::string comment = std::string(42, 'a') + "\xC3\xA9" + "tail";
  // Byte 43 of the comment is 0xC3, the first half of a two-byte character, so the expected text
  // ends in incomplete UTF-8.
  std::string info = PositionInfo("/-", comment, 1, 1);
  EXPECT_EQ(info, "!0100.00N/00100.00E-" + std::string(42, 'a') + "\xC3");
}

}  // namespace
}  // namespace brm::aprs
