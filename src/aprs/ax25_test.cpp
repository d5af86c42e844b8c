/*
 * Tests the AX.25 codec against frames assembled byte by byte. Field and Frame build the raw input
 * without calling EncodeAX25, so a mistake shared by encoder and decoder cannot hide in the
 * expected bytes. Decoding and encoding are first checked separately, including their limits and
 * refusals, and a round trip then joins them with the longest path allowed.
 */
#include "aprs/ax25.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brm::aprs {
namespace {

// One raw 7-byte address field.
std::string Field(std::string call, int ssid, bool last, bool hbit = false) {
  // Pads short calls with spaces to the six characters of a field. A longer call would be cut to
  // six, so Field cannot produce an overlong one.
  call.resize(6, ' ');
  std::string f;
  for (char c : call)
    f.push_back(static_cast<char>(static_cast<uint8_t>(c) << 1));
  // 0x60 sets bits 5 and 6, as the encoder does. SSID 7 gives 0x60 | 0x0E = 0x6E, and hbit raises
  // that to 0xEE.
  uint8_t b = static_cast<uint8_t>(0x60 | (ssid << 1));
  if (hbit) b |= 0x80;
  if (last) b |= 0x01;
  f.push_back(static_cast<char>(b));
  return f;
}

const std::string kUI = "\x03\xF0";

// Builds a frame whose addresses are N0, N1 and so on, with the index as SSID too. With last_flag
// false no field ends the list, so the decoder keeps looking for another address.
std::string Frame(int addresses, std::string info, bool last_flag = true) {
  std::string f;
  for (int i = 0; i < addresses; ++i) {
    f += Field("N" + std::to_string(i), i, last_flag && i == addresses - 1);
  }
  return f + kUI + info;
}

TEST(DecodeAX25Test, ReadsAddressesAndInfo) {
  // Destination, source and first path entry all have bit 7 set, but only the path entry may show
  // it as "*".
  std::string body =
      Field("APRS", 0, false, true) + Field("N0CALL", 7, false, true) +
      Field("WIDE1", 1, false, true) + Field("WIDE2", 2, true) + kUI + "!hello";
  Result<AX25Frame> f = DecodeAX25(body);
  ASSERT_TRUE(f.ok()) << f.error().text();
  EXPECT_EQ(f->dst.String(), "APRS");  // command bit is not a repeated mark
  EXPECT_EQ(f->src.String(), "N0CALL-7");
  ASSERT_EQ(f->path.size(), 2u);
  EXPECT_EQ(f->path[0].String(), "WIDE1-1*");
  EXPECT_EQ(f->path[1].String(), "WIDE2-2");
  EXPECT_EQ(f->info, "!hello");
}

TEST(DecodeAX25Test, Failures) {
  struct Case {
    const char* name;
    std::string body;
    const Error* want;  // nullptr: decodes
  };
  std::string info256(256, 'x');
  // The rows sit on both sides of each limit: ten and eleven addresses, 256 and 257 information
  // bytes. Frame(2, "") is 16 bytes long, 14 of them addresses, so cutting it to 14 or 15 removes
  // both protocol bytes or just the second.
  const Case cases[] = {
      {"ten addresses", Frame(10, "x"), nullptr},
      {"tenth without last flag", Frame(10, "x", false), &ErrAX25Bad},
      {"eleven addresses", Frame(11, "x"), &ErrAX25Bad},
      {"destination only", Field("APRS", 0, true) + kUI + "x", &ErrAX25Bad},
      {"empty", "", &ErrAX25Bad},
      {"short address", Field("APRS", 0, false) + "abc", &ErrAX25Bad},
      {"no control", Frame(2, "").substr(0, 14), &ErrAX25Bad},
      {"control only", Frame(2, "").substr(0, 15), &ErrAX25Bad},
      {"pid CF",
       Field("APRS", 0, false) + Field("N0CALL", 0, true) + "\x03\xCF" + "x",
       &ErrNotUI},
      {"I frame",
       Field("APRS", 0, false) + Field("N0CALL", 0, true) +
           std::string("\x00\xF0x", 3),
       &ErrNotUI},
      {"info 256", Frame(2, info256), nullptr},
      {"info 257", Frame(2, info256 + "y"), &ErrAX25Bad},
      {"info empty", Frame(2, ""), &ErrAX25Bad},
      {"letter after padding",
       std::string("\x82\x40\x82\x40\x40\x40\x60", 7) +
           Field("N0CALL", 0, true) + kUI + "x",
       &ErrAX25Bad},
      {"all padding",
       Field("", 0, false) + Field("N0CALL", 0, true) + kUI + "x", &ErrAX25Bad},
      {"lower case",
       Field("aprs", 0, false) + Field("N0CALL", 0, true) + kUI + "x",
       &ErrAX25Bad},
      {"bit 0 in call",
       std::string("\x83\x40\x40\x40\x40\x40\x60", 7) +
           Field("N0CALL", 0, true) + kUI + "x",
       &ErrAX25Bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<AX25Frame> f = DecodeAX25(c.body);
    if (c.want == nullptr) {
      EXPECT_TRUE(f.ok()) << f.error().text();
    } else {
      // Stops here on an unexpected success, since the next line reads the error.
      ASSERT_FALSE(f.ok());
      EXPECT_TRUE(f.error().Is(*c.want)) << f.error().text();
    }
  }
}

TEST(EncodeAX25Test, WritesFieldsAndMarks) {
  // Both ends have h set on purpose, while the expected bytes below are built without it, which
  // proves that the encoder drops the mark there.
  Address dst{"APZBRM", 0, true}, src{"N0CALL", 9, true};
  std::vector<Address> path = {{"WIDE1", 1, true}, {"WIDE2", 1, false}};
  Result<std::string> out = EncodeAX25(dst, src, path, "!x");
  ASSERT_TRUE(out.ok());
  std::string want = Field("APZBRM", 0, false) + Field("N0CALL", 9, false) +
                     Field("WIDE1", 1, false, true) + Field("WIDE2", 1, true) +
                     kUI + "!x";
  EXPECT_EQ(*out, want);
}

TEST(EncodeAX25Test, LastFlagOnSourceWithoutPath) {
  Result<std::string> out = EncodeAX25({"APZBRM", 0}, {"N0CALL", 0}, {}, "x");
  ASSERT_TRUE(out.ok());
  // Byte 13 is the seventh byte of the second field, the source: 0x60 for SSID 0 plus the last
  // flag. Byte 6 is its counterpart in the destination, where the flag must stay clear.
  EXPECT_EQ(static_cast<uint8_t>((*out)[13]), 0x61);
  EXPECT_EQ(static_cast<uint8_t>((*out)[6]), 0x60);
}

TEST(EncodeAX25Test, RoundTrip) {
  std::vector<Address> path;
  // Fills all eight path places with SSIDs 0 to 7 and marks every second entry, so a shifted SSID
  // or a mark on the wrong entry would show.
  for (int i = 0; i < 8; ++i)
    path.push_back({"DIGI" + std::to_string(i), i, i % 2 == 0});
  Result<std::string> out =
      EncodeAX25({"APZBRM", 0}, {"K1ABC", 15}, path, "payload");
  ASSERT_TRUE(out.ok());
  Result<AX25Frame> f = DecodeAX25(*out);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->src, (Address{"K1ABC", 15, false}));
  EXPECT_EQ(f->path, path);
  EXPECT_EQ(f->info, "payload");
}

TEST(EncodeAX25Test, Refusals) {
  Address ok{"N0CALL", 0};
  // One entry more than kAX25MaxPath allows.
  std::vector<Address> nine(9, Address{"WIDE1", 1});
  struct Case {
    const char* name;
    Address dst, src;
    std::vector<Address> path;
    std::string info;
  };
  // Each row breaks a single rule and is otherwise valid, so a refusal can be traced to that rule.
  const Case cases[] = {
      {"nine path entries", ok, ok, nine, "x"},
      {"empty info", ok, ok, {}, ""},
      {"info 257", ok, ok, {}, std::string(257, 'x')},
      {"lower-case call", {"n0call", 0}, ok, {}, "x"},
      {"seven-letter call", ok, {"ABCDEFG", 0}, {}, "x"},
      {"empty call", ok, {"", 0}, {}, "x"},
      {"ssid 16", ok, {"N0CALL", 16}, {}, "x"},
      {"negative ssid", ok, ok, {{"WIDE1", -1}}, "x"},
      {"mark in call", ok, {"N0*", 0}, {}, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> out = EncodeAX25(c.dst, c.src, c.path, c.info);
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().Is(ErrAX25Bad));
    // The text is checked as well as the identity because it doubles as a counter name.
    EXPECT_EQ(out.error().text(), "ax25_bad");
  }
}

}  // namespace
}  // namespace brm::aprs
