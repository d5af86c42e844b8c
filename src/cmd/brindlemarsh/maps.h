// The map commands: the catalogue's regional maps, and adding a PMTiles
// file to the maps folder under a valid map name.
#ifndef BRM_CMD_BRINDLEMARSH_MAPS_H_
#define BRM_CMD_BRINDLEMARSH_MAPS_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "catalog/catalog.h"
#include "config/config.h"

namespace brm::cli {

// `maps`: lists the catalogue's maps with the ones on disk.
Result<void> MapsCmd(const std::string& data);
// The listing itself, into out.
void ListMaps(std::string& out, const std::vector<catalog::MapPack>& maps,
              const std::string& map_dir);
// True iff path's extension is ".pmtiles" in any letter case.
bool IsMapFile(const std::string& path);
// Checks one map file and copies it into the maps folder.
Result<void> AddMap(const config::Config& cfg, const std::string& path);
// Copies source onto target through a temporary file in target's folder.
Result<void> CopyFile(const std::string& source, const std::string& target);

}  // namespace brm::cli

#endif  // BRM_CMD_BRINDLEMARSH_MAPS_H_
