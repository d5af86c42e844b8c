// Fuzzes the reading of a map file: any bytes, taken as a whole PMTiles
// archive, must give a reader or an error, and a reader must answer every
// tile and the metadata with bytes or an error, within the reader's caps.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/reader_at.h"
#include "pmtiles/pmtiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brm;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // The directory decoder on its own, as a leaf reaches it.
  if (auto dir = pmtiles::DecodeDirectory(bytes); dir.ok()) {
    for (const pmtiles::Entry& e : *dir) {
      if (e.Length == 0) std::abort();
    }
  }
  auto src = std::make_shared<StringReaderAt>(bytes);
  auto reader = pmtiles::NewReader(src, src->size());
  if (!reader.ok()) return 0;
  const pmtiles::Header& h = (*reader)->header();
  if (h.MaxZoom < h.MinZoom || h.MaxZoom > 31) std::abort();
  // Every tile of zooms 0 to 3 and a few deeper ones reach the root, the
  // leaves and the tile data.
  for (uint8_t z = 0; z <= 3; ++z) {
    for (uint32_t x = 0; x < (1u << z); ++x) {
      for (uint32_t y = 0; y < (1u << z); ++y) (void)(*reader)->Tile(z, x, y);
    }
  }
  (void)(*reader)->Tile(h.MaxZoom, 0, 0);
  (void)(*reader)->Tile(31, 0x7FFFFFFF, 0x7FFFFFFF);
  (void)(*reader)->Metadata();
  (void)(*reader)->Close();
  return 0;
}
