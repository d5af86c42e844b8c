// The map style (version 8 of the MapLibre style format) with which the
// maps page draws one installed map: the map's own vector tiles under the
// built-in basemap layers, the elevation tiles of every terrain map under
// it as relief shading, and the list of those terrain sources that the
// page turns into contour lines. A terrain map shown by itself gets a
// background and its relief. Every URL points back to this server.
//
// Built at every request from a fresh listing and a fresh decoding of the
// layers; nothing is cached. Thread-safe: the functions are pure.
#ifndef BRM_SERVER_MAP_STYLE_H_
#define BRM_SERVER_MAP_STYLE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "server/maps.h"

namespace brm::server {

// The built-in layers file is missing or not a JSON list:
// "map style missing".
extern const Error ErrStyleMissing;

// The style of map (one of maps, without a problem) over the basemap
// layers (a JSON list of layer objects).
Result<json::Value> MapStyle(const MapInfo& map,
                             const std::vector<MapInfo>& maps,
                             std::string_view layers_json);

// An archive's attribution as it may enter a style: the map library shows
// a source's attribution as markup, so only text and links to http or
// https addresses are kept. Other tags go (their text stays, except that
// of scripts and styles), every text is escaped anew, and each kept link
// carries only its address.
std::string SafeAttribution(std::string_view html);

}  // namespace brm::server

#endif  // BRM_SERVER_MAP_STYLE_H_
