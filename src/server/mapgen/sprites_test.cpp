/*
 * Checks table parsing, name resolution, packing, the index and the drawn pixels. One small rule
 * table feeds the tests that read real drawings, so those need the Maki package and our icons
 * below the working folder, while the packing tests use made-up sizes and read no files. The
 * render test runs the whole chain, from names through layout to a PNG in a temporary folder, and
 * reads the pixels back.
 */
#include "server/mapgen/sprites.h"

#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"

namespace brm::mapgen {
namespace {

using ::testing::HasSubstr;

// The tests run in the module's source folder, beside the npm packages
// and our own drawings.
constexpr char kMaki[] = "node_modules/@mapbox/maki/icons";
constexpr char kOwn[] = "icons";

// park and park2 share one drawing and differ only in colour, so the render test can tell the
// rule's colour from anything in the drawing. The leading comment and blank line are there for the
// parser to skip.
std::vector<IconRule> Rules() {
  auto rules = ParseIconTable(
      "# comment\n"
      "\n"
      "park      maki:park        #5fd38a\n"
      "townspot  own:townspot.svg -\n"
      "wide-{n}char  shield:generic  -\n"
      "park2     maki:park        #ff0000\n");
  EXPECT_TRUE(rules.ok()) << rules.error().text();
  return *rules;
}

TEST(IconTableTest, BadLinesAreNamedByNumber) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"a maki:park\n", "table line 1: want name, source and colour"},
      {"\n\na svg:park -\n", "table line 3: unknown source \"svg:park\""},
      {"a maki:park red\n", "table line 1: bad colour \"red\""},
      {"a maki:park #12345g\n", "table line 1: bad colour \"#12345g\""},
  };
  for (const Case& c : cases) {
    auto rules = ParseIconTable(c.text);
    ASSERT_FALSE(rules.ok()) << c.text;
    EXPECT_THAT(rules.error().text(), HasSubstr(c.error)) << c.text;
  }
}

TEST(ResolveIconsTest, NamesFindTheirRulesAndSizes) {
  auto icons = ResolveIcons({"park", "townspot", "wide-0char", "wide-5char"},
                            Rules(), kMaki, kOwn);
  ASSERT_TRUE(icons.ok()) << icons.error().text();
  ASSERT_EQ(icons->size(), 4u);
  EXPECT_EQ((*icons)[0].rule.colour, "#5fd38a");
  EXPECT_EQ((*icons)[0].width, 17);  // the 15-unit icon with its margin
  EXPECT_EQ((*icons)[1].width, 10);  // the drawing's own size
  EXPECT_EQ((*icons)[2].n, 0);
  // The shield is 8 + 6 * 5 = 38 wide here, against the least width of 16 for "wide-0char".
  EXPECT_EQ((*icons)[3].n, 5);
  // A longer text gets a wider shield of the same height.
  EXPECT_GT((*icons)[3].width, (*icons)[2].width);
  EXPECT_EQ((*icons)[3].height, (*icons)[2].height);
}

// The last two cases hand over rules directly; those match the name and fail only when the drawing
// is loaded, so the error carries the file's name.
TEST(ResolveIconsTest, AnIconWithoutAnImageStopsTheBuild) {
  struct Case {
    std::vector<std::string> names;
    std::vector<IconRule> rules;
    const char* error;
  } cases[] = {
      {{"park", "bench"}, Rules(), "no image for the icon \"bench\""},
      // "{n}" stands for digits only, and at least one.
      {{"wide-xchar"}, Rules(), "no image for the icon \"wide-xchar\""},
      {{"wide-char"}, Rules(), "no image for the icon \"wide-char\""},
      {{"a"}, {{"a", "maki:no-such-icon", "#ffffff"}}, "no-such-icon.svg"},
      {{"a"}, {{"a", "own:missing.svg", "-"}}, "missing.svg"},
  };
  for (const Case& c : cases) {
    auto icons = ResolveIcons(c.names, c.rules, kMaki, kOwn);
    ASSERT_FALSE(icons.ok()) << c.error;
    EXPECT_THAT(icons.error().text(), HasSubstr(c.error));
  }
}

// The multipliers share no factor with 30 and 20, so the sizes spread over widths 5 to 34 and
// heights 5 to 24 in a mixed order, each height coming twice.
std::vector<Icon> ManyIcons() {
  std::vector<Icon> icons;
  for (int i = 0; i < 40; ++i) {
    Icon icon;
    icon.name = "i" + std::to_string(i);
    icon.width = 5 + (i * 7) % 30;
    icon.height = 5 + (i * 11) % 20;
    icons.push_back(icon);
  }
  return icons;
}

TEST(PackTest, IconsNeitherOverlapNorTouchAndStayOnTheSheet) {
  const SheetLayout layout = Pack(ManyIcons());
  ASSERT_EQ(layout.icons.size(), 40u);
  for (size_t i = 0; i < layout.icons.size(); ++i) {
    const Placement& a = layout.icons[i];
    EXPECT_GE(a.x, 0);
    EXPECT_GE(a.y, 0);
    EXPECT_LE(a.x + a.width, layout.width) << a.name;
    EXPECT_LE(a.y + a.height, layout.height) << a.name;
    if (i > 0) {
      // Byte order puts "i10" before "i2"; the strict comparison also rules out a name placed
      // twice.
      EXPECT_LT(layout.icons[i - 1].name, a.name);
    }
    for (size_t j = i + 1; j < layout.icons.size(); ++j) {
      const Placement& b = layout.icons[j];
      // At least one pixel of space between any two icons.
      const bool apart = a.x + a.width + 1 <= b.x || b.x + b.width + 1 <= a.x ||
                         a.y + a.height + 1 <= b.y || b.y + b.height + 1 <= a.y;
      EXPECT_TRUE(apart) << a.name << " and " << b.name;
    }
  }
}

TEST(PackTest, TheDenseIndexDoublesEveryNumber) {
  const SheetLayout layout = Pack(ManyIcons());
  auto one = json::Parse(SpriteIndex(layout, 1));
  auto two = json::Parse(SpriteIndex(layout, 2));
  ASSERT_TRUE(one.ok() && two.ok());
  ASSERT_EQ(one->size(), 40u);
  for (const auto& [name, e] : one->items()) {
    const json::Value& d = (*two)[name];
    EXPECT_EQ(e["pixelRatio"], 1);
    EXPECT_EQ(d["pixelRatio"], 2);
    for (const char* k : {"x", "y", "width", "height"}) {
      EXPECT_EQ(d[k].get<int>(), 2 * e[k].get<int>()) << name << " " << k;
    }
  }
}

// The colour of the sheet's pixel at (x, y), unpremultiplied, as 0xRRGGBB,
// and its opacity.
struct Pixel {
  uint32_t rgb = 0;
  int alpha = 0;
};
// cairo's ARGB32 is a 32-bit word in the machine's byte order with alpha in the top byte, so it is
// copied whole into an integer. Rows are stride bytes apart, which may exceed width * 4.
Pixel PixelAt(cairo_surface_t* s, int x, int y) {
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  uint32_t v = 0;
  std::memcpy(&v, data + y * stride + x * 4, 4);
  Pixel p;
  p.alpha = static_cast<int>(v >> 24);
  // Also keeps the division below from dividing by zero.
  if (p.alpha == 0) return p;
  auto un = [&](int shift) {
    // Stored channels are already multiplied by alpha; this undoes it: 64 stored at alpha 128
    // gives 64 * 255 / 128 = 127.
    return static_cast<uint32_t>(((v >> shift) & 0xff) * 255 / p.alpha);
  };
  p.rgb = (un(16) << 16) | (un(8) << 8) | un(0);
  return p;
}

TEST(RenderSheetTest, MonochromeIconsArePaintedInTheirRuleColour) {
  auto icons =
      ResolveIcons({"park", "park2", "townspot"}, Rules(), kMaki, kOwn);
  ASSERT_TRUE(icons.ok()) << icons.error().text();
  const SheetLayout layout = Pack(*icons);
  testutil::TempDir dir;
  for (int ratio : {1, 2}) {
    const std::string png =
        dir.path() + "/sheet" + std::to_string(ratio) + ".png";
    auto drawn = RenderSheet(layout, *icons, ratio, kMaki, kOwn, png);
    ASSERT_TRUE(drawn.ok()) << drawn.error().text();
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(s), layout.width * ratio);
    EXPECT_EQ(cairo_image_surface_get_height(s), layout.height * ratio);
    for (const Placement& p : layout.icons) {
      int opaque = 0;
      std::map<uint32_t, int> colours;
      for (int y = p.y * ratio; y < (p.y + p.height) * ratio; ++y) {
        for (int x = p.x * ratio; x < (p.x + p.width) * ratio; ++x) {
          Pixel px = PixelAt(s, x, y);
          // Edge pixels are part transparent and lose precision when unpremultiplied, so just the
          // fully opaque ones are compared, where the stored colour is exact.
          if (px.alpha == 255) {
            ++opaque;
            ++colours[px.rgb];
          }
        }
      }
      EXPECT_GT(opaque, 10 * ratio * ratio) << p.name << " is drawn";
      const std::map<std::string, uint32_t> want = {
          {"park", 0x5fd38a}, {"park2", 0xff0000}, {"townspot", 0xc7d5ff}};
      // The one-colour icons are all of their colour; the drawing keeps
      // its own colours, among them its light fill.
      const int share = p.name == "townspot" ? 1 : opaque / 2;
      EXPECT_GE(colours[want.at(p.name)], share) << p.name << " " << ratio;
      // The pixel right of each icon is space.
      if ((p.x + p.width) * ratio < layout.width * ratio) {
        // The gap is one pixel at ratio 1 and two at ratio 2; an icon that ends at the sheet's
        // edge has no pixel there to look at.
        EXPECT_EQ(PixelAt(s, (p.x + p.width) * ratio, p.y * ratio).alpha, 0)
            << p.name;
      }
    }
    cairo_surface_destroy(s);
  }
}

}  // namespace
}  // namespace brm::mapgen
