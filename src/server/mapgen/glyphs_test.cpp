#include "server/mapgen/glyphs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brm::mapgen {
namespace {

// A reader of the few protobuf forms the glyph files use: varints and
// length-prefixed fields. Fails the test on malformed bytes.
class Pbf {
 public:
  explicit Pbf(std::string_view b) : b_(b) {}
  bool Next(uint32_t* field, uint32_t* wire) {
    if (b_.empty()) return false;
    uint64_t key = Varint();
    *field = static_cast<uint32_t>(key >> 3);
    *wire = static_cast<uint32_t>(key & 7);
    return true;
  }
  uint64_t Varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      EXPECT_FALSE(b_.empty()) << "varint runs past the end";
      if (b_.empty()) return v;
      const auto c = static_cast<unsigned char>(b_[0]);
      b_.remove_prefix(1);
      v |= static_cast<uint64_t>(c & 0x7f) << shift;
      if ((c & 0x80) == 0) return v;
    }
    ADD_FAILURE() << "varint too long";
    return v;
  }
  std::string_view Bytes() {
    const uint64_t n = Varint();
    EXPECT_LE(n, b_.size());
    std::string_view out = b_.substr(0, n);
    b_.remove_prefix(out.size());
    return out;
  }

 private:
  std::string_view b_;
};

struct Stack {
  std::string name, range;
  std::vector<Glyph> glyphs;
};

Stack Decode(std::string_view bytes) {
  Stack s;
  Pbf top(bytes);
  uint32_t f = 0, w = 0;
  int stacks = 0;
  while (top.Next(&f, &w)) {
    EXPECT_EQ(f, 1u);
    EXPECT_EQ(w, 2u);
    ++stacks;
    Pbf stack(top.Bytes());
    while (stack.Next(&f, &w)) {
      if (f == 1) s.name = std::string(stack.Bytes());
      if (f == 2) s.range = std::string(stack.Bytes());
      if (f == 3) {
        Pbf gp(stack.Bytes());
        Glyph g;
        while (gp.Next(&f, &w)) {
          if (w == 2) {
            EXPECT_EQ(f, 2u);
            g.bitmap = std::string(gp.Bytes());
            continue;
          }
          const uint64_t v = gp.Varint();
          const auto zz = static_cast<int32_t>((v >> 1) ^ (~(v & 1) + 1));
          switch (f) {
            case 1:
              g.id = static_cast<uint32_t>(v);
              break;
            case 3:
              g.width = static_cast<uint32_t>(v);
              break;
            case 4:
              g.height = static_cast<uint32_t>(v);
              break;
            case 5:
              g.left = zz;
              break;
            case 6:
              g.top = zz;
              break;
            case 7:
              g.advance = static_cast<uint32_t>(v);
              break;
            default:
              ADD_FAILURE() << "unknown glyph field " << f;
          }
        }
        s.glyphs.push_back(g);
      }
    }
  }
  EXPECT_EQ(stacks, 1);
  return s;
}

unsigned char At(const std::string& field, int fw, int x, int y) {
  return static_cast<unsigned char>(field[static_cast<size_t>(y) * fw + x]);
}

TEST(DistanceFieldTest, FallsFromInsideThroughTheEdgeToOutside) {
  // A 12 by 12 square, fully covered, with the usual 3-pixel margin: the
  // field is 18 wide. Column 3 is the square's first column.
  const int w = 12, h = 12, b = 3, fw = w + 2 * b;
  const std::string field =
      DistanceField(std::string(w * h, '\xff'), w, h, b, kRadius, kCutoff);
  ASSERT_EQ(field.size(), static_cast<size_t>(fw * (h + 2 * b)));
  struct Case {
    int x;
    int lo, hi;
    const char* where;
  } cases[] = {
      // The outline lies between columns 2 and 3 and reads 255 * 0.75.
      {9, 255, 255, "deep inside"},
      {3, 215, 230, "the first covered column, a pixel in"},
      {2, 150, 170, "the first margin column, a pixel out"},
      {0, 85, 105, "the margin's outer edge, 3 pixels out"},
  };
  for (const Case& c : cases) {
    const int v = At(field, fw, c.x, 9);
    EXPECT_GE(v, c.lo) << c.where;
    EXPECT_LE(v, c.hi) << c.where;
  }
  // Monotone from the centre outwards along the middle row.
  for (int x = 1; x <= 9; ++x) {
    EXPECT_LE(At(field, fw, x - 1, 9), At(field, fw, x, 9)) << "x=" << x;
  }
}

TEST(DistanceFieldTest, PartialCoverageMovesTheEdge) {
  // One column, covered a quarter and three quarters: the better covered
  // pixel lies nearer the inside, so it reads higher.
  std::string alpha = {'\x40', '\xc0'};
  const std::string field = DistanceField(alpha, 2, 1, 3, kRadius, kCutoff);
  EXPECT_LT(At(field, 8, 3, 3), At(field, 8, 4, 3));
}

TEST(GlyphRangeTest, RealFontRoundTripsThroughTheWireLayout) {
  auto font =
      GlyphFont::Open("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
  ASSERT_TRUE(font.ok()) << font.error().text();
  auto glyphs = (*font)->Range(0, 255);
  ASSERT_TRUE(glyphs.ok()) << glyphs.error().text();
  const std::string bytes = EncodeRange("Noto Sans Regular", 0, 255, *glyphs);
  const Stack s = Decode(bytes);
  EXPECT_EQ(s.name, "Noto Sans Regular");
  EXPECT_EQ(s.range, "0-255");
  ASSERT_EQ(s.glyphs.size(), glyphs->size());

  std::map<uint32_t, Glyph> by_id;
  for (const Glyph& g : s.glyphs) {
    // The map library refuses a bitmap of any other size.
    if (g.width > 0) {
      EXPECT_EQ(g.bitmap.size(), static_cast<size_t>((g.width + 2 * kBuffer) *
                                                     (g.height + 2 * kBuffer)))
          << "U+" << g.id;
    } else {
      EXPECT_TRUE(g.bitmap.empty()) << "U+" << g.id;
    }
    by_id[g.id] = g;
  }
  EXPECT_FALSE(by_id.contains(0x01)) << "a control character has no glyph";
  ASSERT_TRUE(by_id.contains(' '));
  EXPECT_EQ(by_id[' '].width, 0u);
  EXPECT_GT(by_id[' '].advance, 3u);
  ASSERT_TRUE(by_id.contains('A'));
  ASSERT_TRUE(by_id.contains('g'));
  ASSERT_TRUE(by_id.contains(0xE9));  // é
  const Glyph& a = by_id['A'];
  const Glyph& g = by_id['g'];
  // At 24 pixels a capital stands about 17 pixels tall; its top sits below
  // the ascender line (negative), and a descender reaches lower still.
  EXPECT_GT(a.height, 14u);
  EXPECT_LT(a.height, 20u);
  EXPECT_LT(a.top, 0);
  EXPECT_GT(g.height, a.height - 4);
  EXPECT_GT(a.advance, 10u);
  EXPECT_LT(a.advance, 20u);
  // The field's middle row crosses the letter: some cells read inside.
  int inside = 0;
  for (char c : a.bitmap) inside += static_cast<unsigned char>(c) > 200;
  EXPECT_GT(inside, 10);
}

TEST(GlyphRangeTest, MissingFontIsAnError) {
  auto font = GlyphFont::Open("/nonexistent/font.ttf");
  ASSERT_FALSE(font.ok());
  EXPECT_THAT(font.error().text(),
              ::testing::HasSubstr("/nonexistent/font.ttf"));
}

}  // namespace
}  // namespace brm::mapgen
