// brm_glyphgen: writes the glyph ranges of one font for the map's labels.
//
//   brm_glyphgen FONT.ttf "Noto Sans Regular" OUTDIR 0-255 256-511 ...
//
// Each range becomes OUTDIR/<first>-<last>.pbf. Runs at build time; an
// error names the font and stops the build.
#include <cstdio>
#include <string>

#include "base/files.h"
#include "base/format.h"
#include "server/mapgen/glyphs.h"

namespace {

brm::Result<void> Run(int argc, char** argv) {
  if (argc < 5) {
    return brm::Error(
        "usage: brm_glyphgen FONT NAME OUTDIR FIRST-LAST [FIRST-LAST...]");
  }
  const std::string font_path = argv[1];
  const std::string name = argv[2];
  const std::string out_dir = argv[3];
  BRM_ASSIGN_OR_RETURN(auto font, brm::mapgen::GlyphFont::Open(font_path));
  for (int i = 4; i < argc; ++i) {
    unsigned first = 0, last = 0;
    char tail = 0;
    if (std::sscanf(argv[i], "%u-%u%c", &first, &last, &tail) != 2 ||
        first > last || last > 65535) {
      return brm::Errorf("glyphs: bad range %q", argv[i]);
    }
    BRM_ASSIGN_OR_RETURN(auto glyphs, font->Range(first, last));
    BRM_RETURN_IF_ERROR(brm::WriteFileAtomic(
        brm::Sprintf("%s/%d-%d.pbf", out_dir, first, last),
        brm::mapgen::EncodeRange(name, first, last, glyphs),
        {.mode = 0644, .dir_mode = 0755}));
  }
  return brm::Ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (auto r = Run(argc, argv); !r.ok()) {
    std::fprintf(stderr, "brm_glyphgen: %s\n", r.error().text().c_str());
    return 1;
  }
  return 0;
}
