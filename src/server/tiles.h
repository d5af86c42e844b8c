// Map tiles, glyph ranges and the sprite sheet: the map data that the
// browser's map library fetches after the style.
//
// Tiles come from the map's PMTiles archive through the reader cache and
// go out in the archive's own compression whenever the browser takes it
// ("Content-Encoding"); only a gzip tile for a browser that refuses gzip is
// inflated here, to at most kMaxInflated bytes. Glyphs and sprites are
// files built into the program (web/mapassets); nothing leaves the server.
//
// Thread safety: every function is pure or reads shared, immutable data.
#ifndef BRM_SERVER_TILES_H_
#define BRM_SERVER_TILES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "embed/embed.h"
#include "httpserver/request.h"
#include "httpserver/response.h"
#include "pmtiles/pmtiles.h"

namespace brm::server {

// The most bytes a gzip tile may inflate to.
inline constexpr size_t kMaxInflated = 8 << 20;

// One row of the tile-type table.
struct TileType {
  std::string_view extension;     // ".mvt"
  std::string_view content_type;  // "application/vnd.mapbox-vector-tile"
};

// The row of a PMTiles tile type (MVT, PNG, JPEG, WebP, AVIF); nullopt for
// any other, whose tiles cannot be fetched.
std::optional<TileType> TileTypeOf(pmtiles::TileFormat type);

// Whether the request's first "Accept-Encoding" field accepts coding
// (compared without regard to case). An element whose parameters give a
// weight of zero ("q=0", or "q=0." and up to three zeros, spaces ignored)
// refuses it; "*" stands only for itself.
bool AcceptsEncoding(const httpserver::Request& r, std::string_view coding);

// GET /maps/{name}/{z}/{x}/{y}<ext>: the tile from reader (already found
// by the map's name), or 204 when the archive has none.
void ServeTile(httpserver::ResponseWriter& w, const httpserver::Request& r,
               std::string_view name, pmtiles::Reader& reader);

// GET /maps/assets/fonts/{stack}/{range}: the first font of the stack that
// has the range, from the tree's fonts/<font>/<range>.
void ServeGlyphs(httpserver::ResponseWriter& w, const httpserver::Request& r,
                 const embed::Tree& assets);

// GET /maps/assets/sprites/{file}: dark.png, dark@2x.png, dark.json or
// dark@2x.json from the tree's sprites/.
void ServeSprite(httpserver::ResponseWriter& w, const httpserver::Request& r,
                 const embed::Tree& assets);

}  // namespace brm::server

#endif  // BRM_SERVER_TILES_H_
