/*
 * Checks the frame functions in three groups: recognising a serial, cutting and pricing a text,
 * and writing and reading the frame's bytes. Most tests walk a table of lengths or byte strings
 * that lie on both sides of a limit, so a shifted limit fails at the exact row. The small helpers
 * turn numbers into bytes and parts into sizes, and check an error's kind and text together. No
 * modem, file or thread is involved.
 */
#include "rockblock/frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rockblock/errors.h"

namespace brm::rockblock {
namespace {

using ::testing::ElementsAre;

// Takes ints so that a zero byte and values above 127 can be written plainly; a zero inside a C
// string literal would end the string early.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// Comparing sizes instead of the parts keeps a failure readable: a few numbers, not hundreds of
// letters.
std::vector<size_t> Sizes(const std::vector<std::string>& parts) {
  std::vector<size_t> out;
  for (const std::string& p : parts) out.push_back(p.size());
  return out;
}

// The ASSERT guards the error() calls below it, but it leaves only this helper; the calling test
// goes on.
void ExpectInputError(const Result<std::vector<std::string>>& r,
                      const std::string& text) {
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsInputError(r.error()));
  EXPECT_EQ(r.error().text(), text);
}

TEST(ValidSerialTest, SevenAsciiDigitsExactly) {
  EXPECT_TRUE(ValidSerial("0123456"));
  // "12345a7" and "123 567" have the right length, so only the digit check can refuse them. The
  // last entry looks like seven digits, but each is a fullwidth character of three UTF-8 bytes, 21
  // bytes in all.
  for (const char* bad : {"", "123456", "12345678", " 1234567", "1234567 ",
                          "12345a7", "123 567", "１２３４５６７"}) {
    EXPECT_FALSE(ValidSerial(bad)) << bad;
  }
}

TEST(SplitTest, CutsOneByteTextsIntoPartsOf258) {
  struct Case {
    size_t len;
    std::vector<size_t> parts;
  };
  // The longest text that fits is 4 * 258 = 1032 bytes; one byte more would need a fifth part.
  for (const Case& c : std::vector<Case>{{1, {1}},
                                         {258, {258}},
                                         {259, {258, 1}},
                                         {1032, {258, 258, 258, 258}}}) {
    std::string text(c.len, 'x');
    Result<std::vector<std::string>> r = Split(text);
    ASSERT_TRUE(r.ok()) << c.len;
    EXPECT_EQ(Sizes(*r), c.parts) << c.len;
  }
  ExpectInputError(Split(std::string(1033, 'x')), "Too long");
  ExpectInputError(Split(""), "Message is empty");
}

TEST(SplitTest, NeverCutsACharacterInTwo) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    size_t ascii_before;  // the character starts at this byte
    size_t first_part;
  };
  // At byte 258 the character begins (cut there); starting at 256 or 257 it
  // would straddle the limit, so the part ends where it begins.
  for (const Case& c : std::vector<Case>{{258, 258}, {257, 257}, {256, 256}}) {
    // The second part is the 3-byte character and "tail", 7 bytes, in every case. With 256 letters
    // before it the character covers bytes 256 to 258, and the last of these is past the first
    // part's limit.
    std::string text = std::string(c.ascii_before, 'a') + euro + "tail";
    Result<std::vector<std::string>> r = Split(text);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].size(), c.first_part) << c.ascii_before;
    EXPECT_EQ((*r)[1].substr(0, 3), euro) << c.ascii_before;
    EXPECT_EQ((*r)[0] + (*r)[1], text);
  }
}

TEST(SplitTest, TextThatIsNotUtf8StillComesBackWhole) {
  // Only continuation bytes: no character start to cut at.
  std::string text(600, '\x80');
  // With no character start to move back to, the cut has to fall at the byte limit itself: 600 =
  // 258 + 258 + 84.
  Result<std::vector<std::string>> r = Split(text);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(Sizes(*r), ElementsAre(258, 258, 84));
}

TEST(CreditsTest, OneCreditPerStartedFiftyBytesOfEachFrame) {
  struct Case {
    size_t len;
    int credits;
  };
  // The 12 head bytes count in each part: 38 + 12 = 50 is still one credit, 39 + 12 = 51 is two.
  // From 259 on the parts are priced apart: 300 bytes give 270 and 54 frame bytes, so 6 + 2 = 8,
  // and four full parts cost 4 * 6 = 24.
  for (const Case& c : std::vector<Case>{{1, 1},
                                         {38, 1},
                                         {39, 2},
                                         {88, 2},
                                         {89, 3},
                                         {238, 5},
                                         {239, 6},
                                         {258, 6},
                                         {259, 7},
                                         {300, 8},
                                         {1032, 24}}) {
    Result<int> r = Credits(std::string(c.len, 'x'));
    ASSERT_TRUE(r.ok()) << c.len;
    EXPECT_EQ(*r, c.credits) << c.len;
  }
  Result<int> empty = Credits("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(), "Message is empty");
  EXPECT_EQ(CreditsText(1), "1 credit");
  EXPECT_EQ(CreditsText(0), "0 credits");
  EXPECT_EQ(CreditsText(24), "24 credits");
}

TEST(FrameTest, EncodesTheHeadAndDecodesItBack) {
  std::string f = EncodeFrame("3001234", 200, 2, 3, "hi");
  // Part 2 of 3 gives 2 * 16 + 3 = 0x23. The message number 200 is above 127, so it also shows
  // that the byte is read back unsigned.
  EXPECT_EQ(f, "RB3001234" + Bytes({0x01, 200, 0x23}) + "hi");
  Result<Frame> d = DecodeFrame(f);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->serial, "3001234");
  EXPECT_EQ(d->num, 200);
  EXPECT_EQ(d->part, 2);
  EXPECT_EQ(d->parts, 3);
  EXPECT_EQ(d->text, "hi");
  EXPECT_EQ(d->String(), "msg 200 part 2/3");
}

TEST(FrameTest, PrefixIsOptional) {
  // 0x12 is part 1 of 2; the same bytes are decoded with and without the prefix, and only the
  // serial may differ.
  const std::string rest = Bytes({0x01, 0x05, 0x12}) + "ok";
  Result<Frame> with = DecodeFrame("RB1234567" + rest);
  Result<Frame> without = DecodeFrame(rest);
  ASSERT_TRUE(with.ok());
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(with->serial, "1234567");
  EXPECT_EQ(without->serial, "");
  for (const Frame* f : {&*with, &*without}) {
    EXPECT_EQ(f->num, 5);
    EXPECT_EQ(f->part, 1);
    EXPECT_EQ(f->parts, 2);
    EXPECT_EQ(f->text, "ok");
  }
}

TEST(FrameTest, DecodeRefusesWhatIsNotAWholeFrame) {
  const std::string head = "RB1234567";
  struct Case {
    const char* what;
    std::string sbd;
  };
  // Each row breaks one rule. The first has 12 + 259 = 271 bytes, one too many, and the second
  // ends before the part byte. 0x32 is part 3 of 2, and 0xC3 opens a two-byte character that never
  // ends.
  for (const Case& c : std::vector<Case>{
           {"271 bytes", head + Bytes({1, 0, 0x11}) + std::string(259, 'x')},
           {"2 bytes", Bytes({1, 0})},
           {"format byte 2", Bytes({2, 0, 0x11})},
           {"part count 0", Bytes({1, 0, 0x10})},
           {"part count 5", Bytes({1, 0, 0x15})},
           {"part 0", Bytes({1, 0, 0x02})},
           {"part 3 of 2", Bytes({1, 0, 0x32})},
           {"invalid UTF-8", Bytes({1, 0, 0x11, 0xC3})},
           {"prefix with five digits", "RB12345ab" + Bytes({1, 0, 0x11})},
           {"plain text", "hello from a phone"},
       }) {
    Result<Frame> r = DecodeFrame(c.sbd);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_TRUE(r.error().Is(ErrNotFrame)) << c.what;
  }
}

TEST(FrameTest, DecodeAcceptsTheEdges) {
  const std::string head = "RB1234567";
  // A 3-byte head alone is a whole frame, the last part may equal the part count (0x44), and 12 +
  // 258 = 270 bytes is the longest frame.
  for (const std::string& sbd :
       {Bytes({1, 0, 0x23}), Bytes({1, 9, 0x44}),
        head + Bytes({1, 0, 0x11}) + std::string(258, 'x')}) {
    EXPECT_TRUE(DecodeFrame(sbd).ok()) << sbd.size();
  }
  Result<Frame> empty = DecodeFrame(Bytes({1, 7, 0x11}));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->text, "");
}

}  // namespace
}  // namespace brm::rockblock
