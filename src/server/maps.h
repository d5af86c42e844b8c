// The installed maps: which PMTiles archives lie in the maps folder,
// whether each can be shown, and under which title, kind, zoom range and
// bounds; which terrain maps lie under a road map; and the map routes of
// the web application (the maps page, the style, tiles, glyphs and
// sprites, and the map offers of a phone host).
//
// The server keeps no list of its own: InstalledMaps reads the folder
// afresh at every call (one file status per map, and through the reader
// cache one more), so a map that the command line adds or replaces while
// the server runs shows at the next request.
//
//   for (const MapInfo& m : InstalledMaps(cfg.MapDir(), cat)) ...
//
// Thread safety: every function may be called from any thread; the
// readers come from the process's one MapCache.
#ifndef BRM_SERVER_MAPS_H_
#define BRM_SERVER_MAPS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "catalog/catalog.h"
#include "httpserver/mux.h"
#include "pmtiles/pmtiles.h"
#include "server/map_cache.h"
#include "server/pages.h"
#include "server/templates.h"

namespace brm::server {

class Server;

using catalog::MapKind;

// The kinds in display order (road 0, road-light 1, overview 2, terrain 3).
int MapKindOrder(MapKind kind);
// "Road map (full)", "Road map (light)", "Main roads and highways",
// "Terrain and contours".
std::string_view MapKindLabel(MapKind kind);

// One installed map file as the pages see it.
struct MapInfo {
  std::string name;         // the file's base name less ".pmtiles"
  std::string title;        // the display title
  std::string description;  // the archive metadata's, else empty
  std::string attribution;  // the archive metadata's (HTML), else empty
  // Empty when the map can be shown; otherwise the sentence shown instead.
  std::string problem;
  std::string region;  // the name less its kind suffix
  MapKind kind = MapKind::kRoad;
  int64_t size = 0;  // file bytes; 0 when the file cannot be examined
  uint8_t min_zoom = 0, max_zoom = 0;
  // West, south, east and north with five decimals, joined by ",".
  std::string bounds_text;
  // The installed terrain maps whose bounds overlap this map's.
  std::vector<std::string> terrain;
  // West, south, east, north in degrees.
  std::array<double, 4> bounds{};
  pmtiles::TileFormat tile_type = pmtiles::TileFormat::kUnknown;

  std::string_view KindLabel() const { return MapKindLabel(kind); }
  // The page form: "Name", "Title", "Description", "Problem", "Region",
  // "Kind", "KindLabel", "Size", "MinZoom", "MaxZoom", "Bounds" and
  // "HasTerrain".
  Data ToData() const;
};

// The region and kind of a map name: a name ending in "-light",
// "-terrain" or "-highways" (and longer than that ending) is the rest of
// the name of kind road-light, terrain or overview; any other is itself,
// of kind road.
struct NameParts {
  std::string region;
  MapKind kind = MapKind::kRoad;
};
NameParts SplitName(std::string_view name);

// True iff the archive holds Terrarium elevation tiles: PNG or WebP tiles,
// and either the name's kind is terrain or the metadata (in lower case)
// mentions "mapterhorn" or "terrarium".
bool IsTerrainDEM(std::string_view name, std::string_view metadata,
                  const pmtiles::Header& header);

// Every "*.pmtiles" file of map_dir (names beginning with "." left out),
// sorted by region and then kind order, each with its problem if any and,
// for maps that are not terrain, the terrain maps under it. Titles missing
// from the archive come from the catalogue's maps. A folder that cannot
// be listed gives no maps.
std::vector<MapInfo> InstalledMaps(const std::string& map_dir,
                                   const catalog::Catalog& cat,
                                   MapCache& cache = MapCache::Process());

// The installed maps as the settings page and the used-space sum take
// them (Server::InstalledMaps): every listed map, a map with a problem too, as
// its file still takes space and can be deleted.
std::vector<MapRow> MapRows(const std::string& map_dir,
                            const catalog::Catalog& cat);

// The reader of the installed map name: ErrNotExist for a name that fails
// ValidMapName, else the cache's reader of map_dir/<name>.pmtiles.
Result<std::shared_ptr<pmtiles::Reader>> MapReader(
    const std::string& map_dir, std::string_view name,
    MapCache& cache = MapCache::Process());

// Registers the map routes on mux: GET /maps, the style, tiles, glyphs
// and sprites under /maps/, and GET and POST /api/device-maps. srv must
// outlive mux.
void MapRoutes(const Server& srv, httpserver::Mux& mux);

}  // namespace brm::server

#endif  // BRM_SERVER_MAPS_H_
