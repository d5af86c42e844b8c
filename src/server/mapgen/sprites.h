// The sprite sheet of the map's icons, made at build time.
//
// The map library fetches one image with every icon the style can draw
// and an index of where each icon sits in it ({"name": {"width",
// "height", "x", "y", "pixelRatio"}}), once at the screen's own density
// (dark.png, dark.json) and once at twice that (dark@2x.png,
// dark@2x.json). The names it asks for come from the basemap layers (the
// list that layers.mjs writes); the images come from a table of ours, one
// row per name or name pattern:
//
//   <name>  <source>  <colour>
//
// where source is "maki:<icon>" (an icon of the Maki set, 15 by 15 units,
// drawn on a 17-pixel square), "own:<file>.svg" (a drawing of ours, at its
// own size) or "shield:<style>" (a road shield drawn here, its width from
// the number in the name), and colour is "#rrggbb" to paint a one-colour
// drawing in that colour, or "-" to keep the drawing's own colours. A name
// pattern holds "{n}" for a run of digits: "generic_shield-{n}char". Every
// name of the list must find a row; a name without one stops the build,
// so the map never asks for an icon the sheet lacks.
//
// Icons are rasterised with librsvg into cairo surfaces and packed in rows
// by height, with a pixel of space around each so that no icon bleeds
// into its neighbour when the map library samples it.
//
// Thread safety: the functions are pure apart from reading the files the
// table names and writing the sheet.
#ifndef BRM_SERVER_MAPGEN_SPRITES_H_
#define BRM_SERVER_MAPGEN_SPRITES_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brm::mapgen {

// One row of the icon table.
struct IconRule {
  std::string pattern;  // a name, or a name with "{n}"
  std::string source;   // "maki:...", "own:...", "shield:..."
  std::string colour;   // "#rrggbb" or "-"
};

// One icon of the sheet, its size in pixels at ratio 1.
struct Icon {
  std::string name;
  IconRule rule;
  int n = 0;  // the number that "{n}" matched
  int width = 0;
  int height = 0;
};

// Where one icon sits, in pixels at ratio 1.
struct Placement {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
};

struct SheetLayout {
  int width = 0, height = 0;
  std::vector<Placement> icons;  // in name order
};

// Reads the table: one rule a line, fields separated by tabs or spaces;
// blank lines and lines beginning with "#" are skipped. A malformed line
// is an error naming its number.
Result<std::vector<IconRule>> ParseIconTable(std::string_view text);

// The icon for each name, with the first rule that matches it and its
// size. Fails for a name that no rule matches, for an unknown source, or
// for a drawing that cannot be read.
Result<std::vector<Icon>> ResolveIcons(const std::vector<std::string>& names,
                                       const std::vector<IconRule>& rules,
                                       const std::string& maki_dir,
                                       const std::string& own_dir);

// Packs the icons into rows, tallest first, a pixel apart.
SheetLayout Pack(const std::vector<Icon>& icons);

// The index of the sheet at ratio (1 or 2): every coordinate and size
// multiplied by ratio, "pixelRatio" set to it, names in byte order.
std::string SpriteIndex(const SheetLayout& layout, int ratio);

// Draws the icons at ratio into a PNG file at png_path.
Result<void> RenderSheet(const SheetLayout& layout,
                         const std::vector<Icon>& icons, int ratio,
                         const std::string& maki_dir,
                         const std::string& own_dir,
                         const std::string& png_path);

}  // namespace brm::mapgen

#endif  // BRM_SERVER_MAPGEN_SPRITES_H_
