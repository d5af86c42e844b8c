/*
 * Checks that what the Append and Store functions write is read back by the Load and Get
 * functions, and that the readers refuse bad input. Several values are written into one buffer and
 * read in sequence, so a reader that takes too many or too few bytes spoils the values after it.
 * Failures are checked twice over: for the right sentinel error, and for a view that has not
 * moved, which callers may rely on to report or retry.
 */
#include "base/coding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace brm {
namespace {

// Takes any getter, so that functions and the lambda for GetBytes share one check. The getter
// works on a copy of the view, which is then compared with the original.
template <typename Get>
void ExpectShort(const char* name, std::string_view bytes, Get get) {
  std::string_view in = bytes;
  auto got = get(&in);
  ASSERT_FALSE(got.ok()) << name;
  EXPECT_TRUE(Is(got.error(), ErrUnexpectedEOF)) << name;
  EXPECT_EQ(in, bytes) << name;
}

TEST(CodingTest, FixedWidthRoundTripsLittleEndian) {
  std::string b;
  AppendU16(&b, 0x0102);
  AppendU32(&b, 0x03040506);
  AppendU64(&b, 0x0708090A0B0C0D0EULL);
  // The explicit expected bytes fix the order itself; a round trip alone would also pass if writer
  // and reader shared the same wrong order.
  ASSERT_EQ(b, std::string("\x02\x01\x06\x05\x04\x03"
                           "\x0E\x0D\x0C\x0B\x0A\x09\x08\x07",
                           14));
  EXPECT_EQ(LoadU16(b.data()), 0x0102);
  // The offsets are the widths already written: 2 bytes, then 2 + 4 = 6.
  EXPECT_EQ(LoadU32(b.data() + 2), 0x03040506u);
  EXPECT_EQ(LoadU64(b.data() + 6), 0x0708090A0B0C0D0EULL);

  // High bytes must not sign-extend through char.
  std::string high(8, '\0');
  StoreU64(high.data(), 0xFFFEFDFCFBFAF9F8ULL);
  EXPECT_EQ(LoadU64(high.data()), 0xFFFEFDFCFBFAF9F8ULL);
  StoreU32(high.data(), 0x80FF7F01u);
  EXPECT_EQ(LoadU32(high.data()), 0x80FF7F01u);
  StoreU16(high.data(), 0xFF80);
  EXPECT_EQ(LoadU16(high.data()), 0xFF80);
}

TEST(CodingTest, GettersAdvanceAndFailOnShortInputWithoutMoving) {
  std::string b;
  b.push_back('\xAB');
  AppendU16(&b, 0xBEEF);
  AppendU32(&b, 0xDEADBEEF);
  AppendU64(&b, 42);
  b += "tail";
  std::string_view in = b;
  EXPECT_EQ(*GetU8(&in), 0xAB);
  EXPECT_EQ(*GetU16(&in), 0xBEEF);
  EXPECT_EQ(*GetU32(&in), 0xDEADBEEFu);
  EXPECT_EQ(*GetU64(&in), 42u);
  EXPECT_EQ(*GetBytes(&in, 4), "tail");
  EXPECT_TRUE(in.empty());

  // Each width one byte short: an error, and the input stays where it was.
  ExpectShort("u8", "", GetU8);
  ExpectShort("u16", "a", GetU16);
  ExpectShort("u32", "abc", GetU32);
  ExpectShort("u64", "abcdefg", GetU64);
  ExpectShort("bytes", "abc",
              [](std::string_view* s) { return GetBytes(s, 4); });
}

TEST(CodingTest, VarintsRoundTripAtEveryLength) {
  // Pairs such as 127 and 128 or 16383 and 16384 sit on either side of a change in length, and the
  // largest value needs all ten bytes.
  const uint64_t values[] = {0,
                             1,
                             127,
                             128,
                             300,
                             16383,
                             16384,
                             (uint64_t{1} << 35) - 1,
                             uint64_t{1} << 56,
                             ~uint64_t{0} >> 1,
                             ~uint64_t{0}};
  std::string all;
  for (uint64_t v : values) {
    std::string one;
    // Zero is counted as one bit below, because __builtin_clzll is undefined for 0. The value 300
    // needs nine bits, and (9 + 6) / 7 gives two bytes.
    AppendVarint(&one, v);
    // Seven bits a byte: the length follows from the highest set bit.
    size_t bits = v == 0 ? 1 : 64 - static_cast<size_t>(__builtin_clzll(v));
    EXPECT_EQ(one.size(), (bits + 6) / 7) << v;
    all += one;
  }
  // A byte after the last varint shows that the reader stops exactly at the end of each value.
  all += "x";
  std::string_view in = all;
  for (uint64_t v : values) {
    Result<uint64_t> got = GetVarint(&in);
    ASSERT_TRUE(got.ok()) << v;
    EXPECT_EQ(*got, v);
  }
  EXPECT_EQ(in, "x");
}

TEST(CodingTest, BadVarints) {
  struct Case {
    const char* name;
    std::string bytes;
    // Points at the shared sentinel, which Is then looks for in the error returned.
    const Error* want;
  } cases[] = {
      {"empty", "", &ErrUnexpectedEOF},
      {"ends inside", "\x80\x80", &ErrUnexpectedEOF},
      // Ten bytes whose last one carries more than bit 63.
      {"65 bits", std::string(9, '\xFF') + "\x02", &ErrVarintOverflow},
      {"eleven bytes", std::string(10, '\xFF') + "\x01", &ErrVarintOverflow},
  };
  for (const Case& c : cases) {
    std::string_view in = c.bytes;
    Result<uint64_t> got = GetVarint(&in);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(Is(got.error(), *c.want))
        << c.name << ": " << got.error().text();
    // Even an error found at the tenth byte must leave the whole input in place.
    EXPECT_EQ(in.size(), c.bytes.size()) << c.name;
  }
  // The largest ten-byte varint still fits.
  std::string_view max = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01";
  // Nine bytes give 63 bits, and the final 0x01 supplies bit 63.
  EXPECT_EQ(*GetVarint(&max), ~uint64_t{0});
}

}  // namespace
}  // namespace brm
