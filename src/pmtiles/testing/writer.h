// A small PMTiles v3 writer for tests: lays out header, directories,
// metadata and tile data exactly as given, including broken layouts.
#ifndef BRM_PMTILES_TESTING_WRITER_H_
#define BRM_PMTILES_TESTING_WRITER_H_

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/coding.h"
#include "pmtiles/pmtiles.h"

namespace brm::pmtiles::testing {

// Entries must be in TileID order; offsets are written as v+1 (no
// contiguity shortcut) unless contiguous is true.
inline std::string EncodeDirectory(const std::vector<Entry>& entries,
                                   bool contiguous = false) {
  std::string out;
  AppendVarint(&out, entries.size());
  uint64_t last = 0;
  for (const auto& e : entries) {
    AppendVarint(&out, e.TileID - last);
    last = e.TileID;
  }
  for (const auto& e : entries) AppendVarint(&out, e.RunLength);
  for (const auto& e : entries) AppendVarint(&out, e.Length);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (contiguous && i > 0 &&
        entries[i].Offset == entries[i - 1].Offset + entries[i - 1].Length) {
      AppendVarint(&out, 0);
    } else {
      AppendVarint(&out, entries[i].Offset + 1);
    }
  }
  return out;
}

inline std::string Gzip(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct Layout {
  uint8_t version = 3;
  uint8_t internal_compression = 2;  // gzip
  uint8_t tile_compression = 1;
  uint8_t tile_type = 1;
  uint8_t min_zoom = 0, max_zoom = 14;
  std::string root;      // encoded (not yet compressed) root directory
  std::string metadata;  // raw JSON (compressed like directories)
  std::string leaves;    // already compressed leaf section
  std::string data;      // tile data section
  bool compress =
      true;  // gzip root and metadata when internal compression is 2
  int64_t data_length_delta = 0;  // lie about the data section's length
  // The bounds in ten-millionths of a degree.
  int32_t min_lon_e7 = -1800000000, min_lat_e7 = -850000000;
  int32_t max_lon_e7 = 1800000000, max_lat_e7 = 850000000;
};

inline std::string Build(const Layout& l) {
  auto pack = [&](const std::string& s) {
    return l.compress && l.internal_compression == 2 ? Gzip(s) : s;
  };
  std::string root = pack(l.root);
  std::string meta = l.metadata.empty() ? "" : pack(l.metadata);
  std::string h(kHeaderSize, '\0');
  h.replace(0, 7, "PMTiles");
  h[7] = static_cast<char>(l.version);
  uint64_t off = kHeaderSize;
  StoreU64(h.data() + 8, off);
  StoreU64(h.data() + 16, root.size());
  off += root.size();
  StoreU64(h.data() + 24, off);
  StoreU64(h.data() + 32, meta.size());
  off += meta.size();
  StoreU64(h.data() + 40, off);
  StoreU64(h.data() + 48, l.leaves.size());
  off += l.leaves.size();
  StoreU64(h.data() + 56, off);
  StoreU64(h.data() + 64,
           static_cast<uint64_t>(static_cast<int64_t>(l.data.size()) +
                                 l.data_length_delta));
  h[96] = 1;
  h[97] = static_cast<char>(l.internal_compression);
  h[98] = static_cast<char>(l.tile_compression);
  h[99] = static_cast<char>(l.tile_type);
  h[100] = static_cast<char>(l.min_zoom);
  h[101] = static_cast<char>(l.max_zoom);
  StoreU32(h.data() + 102, static_cast<uint32_t>(l.min_lon_e7));
  StoreU32(h.data() + 106, static_cast<uint32_t>(l.min_lat_e7));
  StoreU32(h.data() + 110, static_cast<uint32_t>(l.max_lon_e7));
  StoreU32(h.data() + 114, static_cast<uint32_t>(l.max_lat_e7));
  return h + root + meta + l.leaves + l.data;
}

// One tile of an archive made by BuildTiles.
struct TileBytes {
  uint8_t z = 0;
  uint32_t x = 0, y = 0;
  std::string bytes;  // as stored, in the layout's tile compression
};

// A well-formed archive holding exactly these tiles in its root directory
// (layout's root and data are replaced).
inline std::string BuildTiles(Layout l, std::vector<TileBytes> tiles) {
  std::sort(tiles.begin(), tiles.end(), [](const auto& a, const auto& b) {
    return ZxyToID(a.z, a.x, a.y) < ZxyToID(b.z, b.x, b.y);
  });
  std::vector<Entry> entries;
  l.data.clear();
  for (const TileBytes& t : tiles) {
    entries.push_back({ZxyToID(t.z, t.x, t.y), l.data.size(),
                       static_cast<uint32_t>(t.bytes.size()), 1});
    l.data += t.bytes;
  }
  l.root = EncodeDirectory(entries);
  return Build(l);
}

}  // namespace brm::pmtiles::testing

#endif  // BRM_PMTILES_TESTING_WRITER_H_
