// Glyph ranges for the map's labels, made at build time from a font file.
//
// The browser's map library draws text from signed distance fields: for
// each block of 256 code points it fetches one file of glyphs, each with a
// one-byte-per-pixel field around the glyph's outline and the metrics it
// needs to place it. This file makes such a range from a font with
// FreeType and writes it in the layout the map library reads:
//
//   glyphs     { repeated fontstack stacks = 1; }
//   fontstack  { string name = 1; string range = 2; repeated glyph glyphs = 3;
//   } glyph      { uint32 id = 1; bytes bitmap = 2; uint32 width = 3;
//                uint32 height = 4; sint32 left = 5; sint32 top = 6;
//                uint32 advance = 7; }
//
// written by hand as varints and length-prefixed fields. The field covers
// the glyph's bitmap plus kBuffer pixels on every side, so a bitmap holds
// (width + 2 * kBuffer) * (height + 2 * kBuffer) bytes; the map library
// refuses a glyph whose bitmap has another size.
//
// Thread safety: the free functions are pure; a GlyphFont is used by one
// thread at a time.
#ifndef BRM_SERVER_MAPGEN_GLYPHS_H_
#define BRM_SERVER_MAPGEN_GLYPHS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brm::mapgen {

// The size the glyphs are drawn at, in pixels per em, and the field's
// margin and reach, as the map library expects them.
inline constexpr int kGlyphSize = 24;
inline constexpr int kBuffer = 3;
inline constexpr double kRadius = 8;
inline constexpr double kCutoff = 0.25;

struct Glyph {
  uint32_t id = 0;     // the code point
  std::string bitmap;  // the distance field; empty when width is 0
  uint32_t width = 0;  // the glyph's bitmap, without the buffer
  uint32_t height = 0;
  int32_t left = 0;  // from the pen position to the bitmap's left edge
  int32_t top = 0;   // the bitmap's top edge, from the font's ascender line
  uint32_t advance = 0;
};

// The distance field of an 8-bit coverage image (0 outside, 255 inside) of
// width w and height h, with buffer pixels added on each side: 255 at
// radius * cutoff pixels inside the outline and deeper, 255 * (1 - cutoff)
// on the outline, falling to 0 at radius * (1 - cutoff) pixels outside.
// Partly covered pixels place the outline inside the pixel, so the field
// keeps the anti-aliased shape. REQUIRES: alpha.size() == w * h.
std::string DistanceField(std::string_view alpha, int w, int h, int buffer,
                          double radius, double cutoff);

// The protobuf bytes of one range of a font stack.
std::string EncodeRange(std::string_view font_name, uint32_t first,
                        uint32_t last, const std::vector<Glyph>& glyphs);

// One font file opened with FreeType at kGlyphSize.
class GlyphFont {
 public:
  static Result<std::unique_ptr<GlyphFont>> Open(const std::string& path);
  ~GlyphFont();
  GlyphFont(const GlyphFont&) = delete;
  GlyphFont& operator=(const GlyphFont&) = delete;

  // Every code point from first to last that the font has, drawn with
  // its distance field, in code point order.
  Result<std::vector<Glyph>> Range(uint32_t first, uint32_t last);

 private:
  struct Impl;
  explicit GlyphFont(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brm::mapgen

#endif  // BRM_SERVER_MAPGEN_GLYPHS_H_
