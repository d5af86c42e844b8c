// The map name rule shared by the maps folder, the map routes and the
// command line's `add`: a map's file is <name>.pmtiles in the maps folder.
#ifndef BRM_SERVER_MAPNAME_H_
#define BRM_SERVER_MAPNAME_H_

#include <string_view>

namespace brm::server {

// True iff name is 1 to 100 ASCII letters, digits, ".", "_" or "-", does
// not begin with ".", and is not exactly "assets" (the map asset routes
// live under /maps/assets/). Thread-safe.
bool ValidMapName(std::string_view name);

}  // namespace brm::server

#endif  // BRM_SERVER_MAPNAME_H_
