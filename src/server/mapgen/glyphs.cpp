#include "server/mapgen/glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/coding.h"
#include "base/format.h"

namespace brm::mapgen {

namespace {

// Far enough to stand for "no outline anywhere near"; large squared
// distances stay finite in every sum below.
constexpr double kFar = 1e20;

// The squared distance transform of one row or column (Felzenszwalb and
// Huttenlocher): f holds the squared distance at each of n cells to the
// nearest cell of the set along the other axis; on return it holds the
// squared distance in both axes. v, z and out are scratch of n, n + 1 and
// n cells.
void Transform1D(double* f, int stride, int n, std::vector<int>& v,
                 std::vector<double>& z, std::vector<double>& out) {
  // The lower envelope of the parabolas rooted at each cell: v holds the
  // roots in order, z the boundaries between them. z[0] is -kFar, so the
  // search back never passes the first parabola.
  int k = 0;
  v[0] = 0;
  z[0] = -kFar;
  z[1] = kFar;
  for (int q = 1; q < n; ++q) {
    const double fq = f[q * stride] + static_cast<double>(q) * q;
    double s = 0;
    do {
      const int r = v[k];
      s = (fq - f[r * stride] - static_cast<double>(r) * r) / (2.0 * (q - r));
    } while (s <= z[k] && --k >= 0);
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kFar;
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < q) ++k;
    const int r = v[k];
    out[q] = static_cast<double>(q - r) * (q - r) + f[r * stride];
  }
  for (int q = 0; q < n; ++q) f[q * stride] = out[q];
}

void Transform2D(std::vector<double>& grid, int w, int h) {
  const int n = std::max(w, h);
  std::vector<int> v(n);
  std::vector<double> z(n + 1);
  std::vector<double> out(n);
  for (int x = 0; x < w; ++x) Transform1D(&grid[x], w, h, v, z, out);
  for (int y = 0; y < h; ++y) Transform1D(&grid[y * w], 1, w, v, z, out);
}

void AppendKey(std::string* out, uint32_t field, uint32_t wire) {
  AppendVarint(out, (field << 3) | wire);
}

void AppendUint(std::string* out, uint32_t field, uint64_t value) {
  AppendKey(out, field, 0);
  AppendVarint(out, value);
}

void AppendSint(std::string* out, uint32_t field, int32_t value) {
  // Zigzag: 0, -1, 1, -2 ... become 0, 1, 2, 3 ...
  const auto u = static_cast<uint32_t>(value);
  AppendUint(out, field, (u << 1) ^ static_cast<uint32_t>(value >> 31));
}

void AppendBytes(std::string* out, uint32_t field, std::string_view bytes) {
  AppendKey(out, field, 2);
  AppendVarint(out, bytes.size());
  out->append(bytes);
}

}  // namespace

std::string DistanceField(std::string_view alpha, int w, int h, int buffer,
                          double radius, double cutoff) {
  const int fw = w + 2 * buffer;
  const int fh = h + 2 * buffer;
  const size_t cells = static_cast<size_t>(fw) * fh;
  // Squared distances to the nearest outside (inner grid) and inside
  // (outer grid) point; the margin is outside.
  std::vector<double> outer(cells, kFar);
  std::vector<double> inner(cells, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double a =
          static_cast<unsigned char>(alpha[static_cast<size_t>(y) * w + x]) /
          255.0;
      const size_t i = static_cast<size_t>(y + buffer) * fw + (x + buffer);
      if (a >= 1) {
        outer[i] = 0;
        inner[i] = kFar;
      } else if (a > 0) {
        // The outline crosses this pixel: half a pixel from its centre at
        // no coverage, on it at half coverage.
        const double d = 0.5 - a;
        outer[i] = d > 0 ? d * d : 0;
        inner[i] = d < 0 ? d * d : 0;
      }
    }
  }
  Transform2D(outer, fw, fh);
  Transform2D(inner, fw, fh);
  std::string field(cells, '\0');
  for (size_t i = 0; i < cells; ++i) {
    const double d = std::sqrt(outer[i]) - std::sqrt(inner[i]);
    const double value = std::round(255 - 255 * (d / radius + cutoff));
    field[i] = static_cast<char>(
        static_cast<unsigned char>(std::clamp(value, 0.0, 255.0)));
  }
  return field;
}

std::string EncodeRange(std::string_view font_name, uint32_t first,
                        uint32_t last, const std::vector<Glyph>& glyphs) {
  std::string stack;
  AppendBytes(&stack, 1, font_name);
  AppendBytes(&stack, 2, Sprintf("%d-%d", first, last));
  for (const Glyph& g : glyphs) {
    std::string msg;
    AppendUint(&msg, 1, g.id);
    if (g.width > 0) AppendBytes(&msg, 2, g.bitmap);
    AppendUint(&msg, 3, g.width);
    AppendUint(&msg, 4, g.height);
    AppendSint(&msg, 5, g.left);
    AppendSint(&msg, 6, g.top);
    AppendUint(&msg, 7, g.advance);
    AppendBytes(&stack, 3, msg);
  }
  std::string out;
  AppendBytes(&out, 1, stack);
  return out;
}

struct GlyphFont::Impl {
  std::string path;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Impl() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

GlyphFont::GlyphFont(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GlyphFont::~GlyphFont() = default;

Result<std::unique_ptr<GlyphFont>> GlyphFont::Open(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  if (FT_Init_FreeType(&impl->library) != 0) {
    return Error("glyphs: cannot start FreeType");
  }
  if (FT_New_Face(impl->library, path.c_str(), 0, &impl->face) != 0) {
    return Errorf("glyphs: %s: cannot open the font", path);
  }
  if (FT_Set_Pixel_Sizes(impl->face, 0, kGlyphSize) != 0) {
    return Errorf("glyphs: %s: cannot size the font", path);
  }
  return std::unique_ptr<GlyphFont>(new GlyphFont(std::move(impl)));
}

Result<std::vector<Glyph>> GlyphFont::Range(uint32_t first, uint32_t last) {
  FT_Face face = impl_->face;
  // The map library places a glyph's top against the line's ascender.
  const auto ascender =
      static_cast<int32_t>(std::lround(face->size->metrics.ascender / 64.0));
  std::vector<Glyph> glyphs;
  for (uint32_t cp = first; cp <= last; ++cp) {
    const FT_UInt index = FT_Get_Char_Index(face, cp);
    if (index == 0) continue;
    // Unhinted outlines: the labels are scaled freely, so the shapes must
    // not be fitted to this one pixel grid.
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) != 0) {
      return Errorf("glyphs: %s: cannot draw U+%04X", impl_->path, cp);
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.width > 0) {
      return Errorf("glyphs: %s: U+%04X is not a grey bitmap", impl_->path, cp);
    }
    Glyph g;
    g.id = cp;
    g.width = bm.width;
    g.height = bm.width > 0 ? bm.rows : 0;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top - ascender;
    g.advance =
        static_cast<uint32_t>(std::lround(slot->metrics.horiAdvance / 64.0));
    if (g.width > 0) {
      std::string alpha;
      alpha.reserve(static_cast<size_t>(g.width) * g.height);
      for (uint32_t y = 0; y < g.height; ++y) {
        const unsigned char* row =
            bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
        alpha.append(reinterpret_cast<const char*>(row), g.width);
      }
      g.bitmap =
          DistanceField(alpha, static_cast<int>(g.width),
                        static_cast<int>(g.height), kBuffer, kRadius, kCutoff);
    }
    glyphs.push_back(std::move(g));
  }
  return glyphs;
}

}  // namespace brm::mapgen
