// Map files for the tests of the maps folder and the map routes: small
// PMTiles archives written where a test wants them.
#ifndef BRM_SERVER_TESTING_MAP_FILES_H_
#define BRM_SERVER_TESTING_MAP_FILES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "pmtiles/testing/writer.h"

namespace brm::server::testing {

struct MapFile {
  uint8_t tile_type = 1;         // MVT
  uint8_t tile_compression = 1;  // none
  uint8_t min_zoom = 0, max_zoom = 14;
  std::string metadata;  // JSON, or empty for none
  // West, south, east, north in degrees.
  double bounds[4] = {-10, 35, 5, 45};
  std::vector<pmtiles::testing::TileBytes> tiles;
};

// Shorthands for the tests' archives.
inline MapFile OfType(uint8_t tile_type, std::string metadata = "") {
  MapFile f;
  f.tile_type = tile_type;
  f.metadata = std::move(metadata);
  return f;
}
inline MapFile WithMetadata(std::string metadata) {
  return OfType(1, std::move(metadata));
}
inline MapFile Covering(double west, double south, double east, double north,
                        uint8_t tile_type = 1) {
  MapFile f = OfType(tile_type);
  f.bounds[0] = west;
  f.bounds[1] = south;
  f.bounds[2] = east;
  f.bounds[3] = north;
  return f;
}
inline MapFile WithTile(uint8_t z, uint32_t x, uint32_t y, std::string bytes,
                        uint8_t tile_compression = 1) {
  MapFile f;
  f.tile_compression = tile_compression;
  pmtiles::testing::TileBytes t;
  t.z = z;
  t.x = x;
  t.y = y;
  t.bytes = std::move(bytes);
  f.tiles.push_back(std::move(t));
  return f;
}

// The bytes of an archive as described.
inline std::string MapBytes(const MapFile& f) {
  pmtiles::testing::Layout l;
  l.tile_type = f.tile_type;
  l.tile_compression = f.tile_compression;
  l.min_zoom = f.min_zoom;
  l.max_zoom = f.max_zoom;
  l.metadata = f.metadata;
  auto e7 = [](double d) { return static_cast<int32_t>(d * 1e7); };
  l.min_lon_e7 = e7(f.bounds[0]);
  l.min_lat_e7 = e7(f.bounds[1]);
  l.max_lon_e7 = e7(f.bounds[2]);
  l.max_lat_e7 = e7(f.bounds[3]);
  return pmtiles::testing::BuildTiles(l, f.tiles);
}

// Writes the archive to dir/<file>; the test fails on a write error.
inline void WriteMap(const std::string& dir, const std::string& file,
                     const MapFile& f) {
  (void)MakeDirs(dir, 0755);
  auto written = WriteFileAtomic(dir + "/" + file, MapBytes(f), {.mode = 0644});
  if (!written.ok()) ADD_FAILURE() << written.error().text();
}

}  // namespace brm::server::testing

#endif  // BRM_SERVER_TESTING_MAP_FILES_H_
