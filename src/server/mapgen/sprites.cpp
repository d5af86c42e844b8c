/*
 * Turns a list of icon names and a table of rules into a packed sprite sheet. Names are first
 * matched to rules and given a size; the sizes and names alone decide the packing, and the layout
 * then drives both the JSON index and the drawing. Sizes and positions stay in whole pixels at
 * ratio 1 and are multiplied only on output, so one layout serves both densities. Rendering reads
 * the drawings again and finds each icon by name, so it needs the same icons that were packed.
 */
#include "server/mapgen/sprites.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"

namespace brm::mapgen {

namespace {

// A Maki icon is drawn in a 15-unit square; it gets a pixel of margin so
// its anti-aliased edge is not cut.
constexpr int kMakiSize = 15;
constexpr int kMakiCanvas = 17;
// Road shields: their height, and their width for a text of n characters.
constexpr int kShieldHeight = 16;
// Six pixels a character plus a fixed eight, but never narrower than high: 0 or 1 characters give
// 16, 2 give 20 and 5 give 38.
int ShieldWidth(int n) { return std::max(kShieldHeight, 8 + 6 * n); }

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// Holds one reference to an rsvg handle and drops it on destruction. It must not be copied, since
// both copies would drop the same reference; LoadSvg fills one in place through a pointer.
struct Svg {
  RsvgHandle* handle = nullptr;
  ~Svg() {
    if (handle != nullptr) g_object_unref(handle);
  }
};

Result<void> LoadSvg(const std::string& path, Svg* svg) {
  GError* err = nullptr;
  svg->handle = rsvg_handle_new_from_file(path.c_str(), &err);
  if (svg->handle == nullptr) {
    std::string why = err != nullptr ? err->message : "unknown error";
    if (err != nullptr) g_error_free(err);
    return Errorf("sprites: %s: %s", path, why);
  }
  return Ok();
}

// "#rrggbb" as three channels from 0 to 1.
std::optional<std::array<double, 3>> ParseColour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::array<double, 3> rgb{};
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    for (char c : text.substr(1 + 2 * i, 2)) {
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + d;
    }
    rgb[i] = v / 255.0;
  }
  return rgb;
}

// Whether name fits pattern, and the number that "{n}" stood for.
std::optional<int> MatchPattern(std::string_view pattern,
                                std::string_view name) {
  const size_t hole = pattern.find("{n}");
  if (hole == std::string_view::npos) {
    return pattern == name ? std::optional<int>(0) : std::nullopt;
  }
  std::string_view head = pattern.substr(0, hole);
  std::string_view tail = pattern.substr(hole + 3);
  // With "wide-{n}char" the head is 5 long and the tail 4, so "wide-12char" of 11 leaves 2 digits.
  // A name of 9 or fewer is refused, which asks for at least one digit and keeps head and tail
  // from claiming the same characters.
  if (name.size() <= head.size() + tail.size() || !name.starts_with(head) ||
      !name.ends_with(tail)) {
    return std::nullopt;
  }
  std::string_view digits =
      name.substr(head.size(), name.size() - head.size() - tail.size());
  // Three digits at most keep n below 1000, so neither n nor the shield width worked out from it
  // can overflow: 999 gives 6002.
  if (digits.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Adds a closed path of four quarter circles, clockwise from the top right corner; cairo joins the
// end of each arc to the start of the next with a straight line, which makes the sides. The path
// is left for the caller to fill and stroke.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h,
                 double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void SetHex(cairo_t* cr, std::string_view hex) {
  auto rgb = ParseColour(hex);
  cairo_set_source_rgb(cr, (*rgb)[0], (*rgb)[1], (*rgb)[2]);
}

// A road shield in a w by h box at ratio 1 (the context is scaled).
Result<void> DrawShield(cairo_t* cr, std::string_view style, double w,
                        double h) {
  cairo_set_line_width(cr, 1);
  if (style == "generic") {
    // A line is centred on its path, so a path half a pixel in from the edge lets the 1-pixel rim
    // fill the outermost pixels exactly instead of being cut by the box.
    RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, 3);
    SetHex(cr, "#1e2842");
    cairo_fill_preserve(cr);
    SetHex(cr, "#5d6580");
    cairo_stroke(cr);
    return Ok();
  }
  if (style == "nl-s-road") {
    // City ring roads: a plain plate with a bright rim.
    RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, 2);
    SetHex(cr, "#24305a");
    cairo_fill_preserve(cr);
    SetHex(cr, "#8fb0ff");
    cairo_stroke(cr);
    return Ok();
  }
  if (style == "us-interstate") {
    // The interstate shield: a red band over a blue body that narrows to a
    // point, in a white rim.
    auto outline = [&] {
      // cairo_fill, cairo_clip and cairo_stroke each use up the path, so the outline is built anew
      // for each of them.
      cairo_new_path(cr);
      cairo_move_to(cr, 1, 2);
      cairo_curve_to(cr, w * 0.3, 0.5, w * 0.7, 0.5, w - 1, 2);
      cairo_line_to(cr, w - 1, h * 0.5);
      cairo_curve_to(cr, w - 1, h * 0.8, w * 0.6, h - 1.5, w / 2, h - 0.8);
      cairo_curve_to(cr, w * 0.4, h - 1.5, 1, h * 0.8, 1, h * 0.5);
      cairo_close_path(cr);
    };
    outline();
    SetHex(cr, "#1d3f8f");
    cairo_fill(cr);
    // The clip is undone by the restore below; were it still set, it would cut off the outer half
    // of the rim.
    cairo_save(cr);
    outline();
    cairo_clip(cr);
    cairo_rectangle(cr, 0, 0, w, h * 0.3);
    SetHex(cr, "#8f1d2c");
    cairo_fill(cr);
    cairo_restore(cr);
    outline();
    SetHex(cr, "#e6e8ee");
    cairo_stroke(cr);
    return Ok();
  }
  return Errorf("sprites: unknown shield style %q", style);
}

// Draws one icon into cr, which is scaled to ratio 1 with the icon's box
// at the origin.
Result<void> DrawIcon(cairo_t* cr, const Icon& icon, int ratio,
                      const std::string& maki_dir, const std::string& own_dir) {
  const std::string& source = icon.rule.source;
  if (source.starts_with("shield:")) {
    return DrawShield(cr, std::string_view(source).substr(7), icon.width,
                      icon.height);
  }
  Svg svg;
  RsvgRectangle box{0, 0, static_cast<double>(icon.width),
                    static_cast<double>(icon.height)};
  if (source.starts_with("maki:")) {
    BRM_RETURN_IF_ERROR(
        LoadSvg(maki_dir + "/" + source.substr(5) + ".svg", &svg));
    const double margin = (kMakiCanvas - kMakiSize) / 2.0;
    box = {margin, margin, kMakiSize, kMakiSize};
  } else {
    BRM_RETURN_IF_ERROR(LoadSvg(own_dir + "/" + source.substr(4), &svg));
  }
  std::optional<std::array<double, 3>> paint;
  // The parsed table holds "-" or a valid colour, so an empty paint means that the drawing keeps
  // its own colours.
  if (icon.rule.colour != "-") paint = ParseColour(icon.rule.colour);
  // A one-colour drawing becomes a mask painted in the rule's colour; the
  // mask is drawn at the sheet's own density so no edge is resampled.
  const int pw = icon.width * ratio;
  const int ph = icon.height * ratio;
  Surface layer(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph));
  Context lc(cairo_create(layer.get()));
  cairo_scale(lc.get(), ratio, ratio);
  GError* err = nullptr;
  if (!rsvg_handle_render_document(svg.handle, lc.get(), &box, &err)) {
    std::string why = err != nullptr ? err->message : "unknown error";
    if (err != nullptr) g_error_free(err);
    return Errorf("sprites: %s: %s", icon.name, why);
  }
  cairo_surface_flush(layer.get());
  cairo_save(cr);
  // Undoes the sheet's scale, so one layer pixel falls on one sheet pixel; otherwise a layer
  // already drawn at ratio 2 would be enlarged again.
  cairo_scale(cr, 1.0 / ratio, 1.0 / ratio);
  if (paint) {
    cairo_set_source_rgb(cr, (*paint)[0], (*paint)[1], (*paint)[2]);
    // Only the layer's alpha counts in a mask, so whatever colours the drawing had are replaced by
    // the paint.
    cairo_mask_surface(cr, layer.get(), 0, 0);
  } else {
    cairo_set_source_surface(cr, layer.get(), 0, 0);
    cairo_paint(cr);
  }
  cairo_restore(cr);
  return Ok();
}

}  // namespace

Result<std::vector<IconRule>> ParseIconTable(std::string_view text) {
  std::vector<IconRule> rules;
  int line_no = 0;
  for (std::string_view line : Split(text, "\n")) {
    // Counted before blank and comment lines are skipped, so that the number in an error is the
    // line in the file.
    ++line_no;
    line = TrimSpace(line);
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = Fields(line);
    if (fields.size() != 3) {
      return Errorf("sprites: table line %d: want name, source and colour",
                    line_no);
    }
    const std::string& source = fields[1];
    if (!source.starts_with("maki:") && !source.starts_with("own:") &&
        !source.starts_with("shield:")) {
      return Errorf("sprites: table line %d: unknown source %q", line_no,
                    source);
    }
    if (fields[2] != "-" && !ParseColour(fields[2])) {
      return Errorf("sprites: table line %d: bad colour %q", line_no,
                    fields[2]);
    }
    rules.push_back({fields[0], source, fields[2]});
  }
  return rules;
}

Result<std::vector<Icon>> ResolveIcons(const std::vector<std::string>& names,
                                       const std::vector<IconRule>& rules,
                                       const std::string& maki_dir,
                                       const std::string& own_dir) {
  std::vector<Icon> icons;
  for (const std::string& name : names) {
    const IconRule* rule = nullptr;
    int n = 0;
    // The first match ends the search, so a specific name must stand above a pattern that also
    // fits it.
    for (const IconRule& r : rules) {
      if (auto m = MatchPattern(r.pattern, name)) {
        rule = &r;
        n = *m;
        break;
      }
    }
    if (rule == nullptr) {
      return Errorf("sprites: no image for the icon %q", name);
    }
    Icon icon{.name = name, .rule = *rule, .n = n};
    if (rule->source.starts_with("maki:")) {
      icon.width = icon.height = kMakiCanvas;
    } else if (rule->source.starts_with("shield:")) {
      icon.width = ShieldWidth(n);
      icon.height = kShieldHeight;
    } else {
      Svg svg;
      BRM_RETURN_IF_ERROR(
          LoadSvg(own_dir + "/" + rule->source.substr(4), &svg));
      double w = 0, h = 0;
      if (!rsvg_handle_get_intrinsic_size_in_pixels(svg.handle, &w, &h) ||
          w < 1 || h < 1 || w > 64 || h > 64) {
        return Errorf(
            "sprites: %s: give the drawing a width and height of "
            "1 to 64 pixels",
            rule->source);
      }
      icon.width = static_cast<int>(std::ceil(w));
      icon.height = static_cast<int>(std::ceil(h));
    }
    if (rule->source.starts_with("maki:")) {
      Svg svg;  // fails the build now, not at drawing, for a missing icon
      BRM_RETURN_IF_ERROR(
          LoadSvg(maki_dir + "/" + rule->source.substr(5) + ".svg", &svg));
    }
    icons.push_back(std::move(icon));
  }
  return icons;
}

// Four 17 by 17 icons show the arithmetic: each counts 18 * 18 = 324, together 1296, whose root 36
// times 1.15 is 41.4, rounded up to 42 and then to a multiple of four, 44. Two icons fit a row (a
// third would end at 53), so the second row starts at y = 18 and the sheet is 44 by 35.
SheetLayout Pack(const std::vector<Icon>& icons) {
  std::vector<const Icon*> order;
  int64_t area = 0;
  int widest = 0;
  for (const Icon& i : icons) {
    order.push_back(&i);
    area += static_cast<int64_t>(i.width + 1) * (i.height + 1);
    widest = std::max(widest, i.width);
  }
  // Names break ties in height, so the packing does not hang on the order of the input.
  std::stable_sort(order.begin(), order.end(),
                   [](const Icon* a, const Icon* b) {
                     if (a->height != b->height) return a->height > b->height;
                     return a->name < b->name;
                   });
  SheetLayout layout;
  const int want = static_cast<int>(std::ceil(std::sqrt(area) * 1.15));
  layout.width = std::max(widest, (want + 3) / 4 * 4);
  int x = 0, y = 0, row = 0;
  for (const Icon* i : order) {
    // An icon at the start of a row is never moved on, and the sheet is at least as wide as the
    // widest icon, so each one fits.
    if (x > 0 && x + i->width > layout.width) {
      x = 0;
      y += row + 1;
      row = 0;
    }
    layout.icons.push_back({i->name, x, y, i->width, i->height});
    x += i->width + 1;
    row = std::max(row, i->height);
  }
  layout.height = std::max(1, y + row);
  std::sort(
      layout.icons.begin(), layout.icons.end(),
      [](const Placement& a, const Placement& b) { return a.name < b.name; });
  return layout;
}

std::string SpriteIndex(const SheetLayout& layout, int ratio) {
  json::Value index = json::Value::object();
  for (const Placement& p : layout.icons) {
    index[p.name] = {{"width", p.width * ratio},
                     {"height", p.height * ratio},
                     {"x", p.x * ratio},
                     {"y", p.y * ratio},
                     {"pixelRatio", ratio}};
  }
  return json::DumpIndent(index) + "\n";
}

Result<void> RenderSheet(const SheetLayout& layout,
                         const std::vector<Icon>& icons, int ratio,
                         const std::string& maki_dir,
                         const std::string& own_dir,
                         const std::string& png_path) {
  Surface sheet(cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, layout.width * ratio, layout.height * ratio));
  Context cr(cairo_create(sheet.get()));
  for (const Placement& p : layout.icons) {
    auto icon = std::find_if(icons.begin(), icons.end(),
                             [&](const Icon& i) { return i.name == p.name; });
    if (icon == icons.end()) {
      return Errorf("sprites: %q is placed but not drawn", p.name);
    }
    cairo_save(cr.get());
    cairo_scale(cr.get(), ratio, ratio);
    // The offset is scaled as well: an icon at x = 18 lands on pixel 36 at ratio 2.
    cairo_translate(cr.get(), p.x, p.y);
    cairo_rectangle(cr.get(), 0, 0, p.width, p.height);
    cairo_clip(cr.get());
    Result<void> drawn = DrawIcon(cr.get(), *icon, ratio, maki_dir, own_dir);
    // Drops the icon's scale, offset and clip before the error is looked at, so that they do not
    // pile up on the next icon.
    cairo_restore(cr.get());
    BRM_RETURN_IF_ERROR(drawn);
  }
  cairo_surface_flush(sheet.get());
  // A cairo context keeps its first error and ignores later drawing, so one check after the loop
  // covers the drawing of all the icons on it.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    return Errorf("sprites: drawing failed: %s",
                  cairo_status_to_string(cairo_status(cr.get())));
  }
  // Written beside the target and then renamed, so that a failed write leaves an earlier file at
  // png_path as it was.
  const std::string tmp = png_path + ".tmp";
  if (cairo_status_t s = cairo_surface_write_to_png(sheet.get(), tmp.c_str());
      s != CAIRO_STATUS_SUCCESS) {
    return Errorf("sprites: %s: %s", png_path, cairo_status_to_string(s));
  }
  if (std::rename(tmp.c_str(), png_path.c_str()) != 0) {
    return Error::PathError("rename", tmp, errno);
  }
  return Ok();
}

}  // namespace brm::mapgen
