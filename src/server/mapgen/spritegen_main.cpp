// brm_spritegen: draws the map's sprite sheet at both densities.
//
//   brm_spritegen ICONS.txt TABLE.tsv MAKI_DIR OWN_DIR OUTDIR
//
// ICONS.txt lists the icon names the map layers can ask for, one a line;
// TABLE.tsv says where each image comes from (sprites.h). Writes
// OUTDIR/dark.png, dark.json, dark@2x.png and dark@2x.json. Runs at build
// time; a name without an image stops the build.
#include <cstdio>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "server/mapgen/sprites.h"

namespace {

brm::Result<void> Run(int argc, char** argv) {
  if (argc != 6) {
    return brm::Error(
        "usage: brm_spritegen ICONS.txt TABLE.tsv MAKI_DIR OWN_DIR OUTDIR");
  }
  BRM_ASSIGN_OR_RETURN(std::string names_text, brm::ReadFile(argv[1]));
  BRM_ASSIGN_OR_RETURN(std::string table_text, brm::ReadFile(argv[2]));
  const std::string maki = argv[3], own = argv[4], out = argv[5];
  std::vector<std::string> names;
  for (const std::string& line : brm::Split(names_text, "\n")) {
    std::string_view name = brm::TrimSpace(line);
    if (!name.empty()) names.emplace_back(name);
  }
  BRM_ASSIGN_OR_RETURN(auto rules, brm::mapgen::ParseIconTable(table_text));
  BRM_ASSIGN_OR_RETURN(auto icons,
                       brm::mapgen::ResolveIcons(names, rules, maki, own));
  const brm::mapgen::SheetLayout layout = brm::mapgen::Pack(icons);
  BRM_RETURN_IF_ERROR(brm::MakeDirs(out, 0755));
  for (int ratio : {1, 2}) {
    const std::string stem = out + (ratio == 1 ? "/dark" : "/dark@2x");
    BRM_RETURN_IF_ERROR(brm::mapgen::RenderSheet(layout, icons, ratio, maki,
                                                 own, stem + ".png"));
    BRM_RETURN_IF_ERROR(brm::WriteFileAtomic(
        stem + ".json", brm::mapgen::SpriteIndex(layout, ratio),
        {.mode = 0644, .dir_mode = 0755}));
  }
  return brm::Ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (auto r = Run(argc, argv); !r.ok()) {
    std::fprintf(stderr, "brm_spritegen: %s\n", r.error().text().c_str());
    return 1;
  }
  return 0;
}
