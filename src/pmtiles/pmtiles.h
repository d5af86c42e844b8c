// PMTiles version 3 map archives, read in place.
//
// A Reader decodes the header and the root directory once when it is made and
// then serves tiles with one positional read (a brm::ReaderAt) per directory
// or tile, so any number of threads may call Tile and Metadata at once. Leaf
// directories are kept in a small cache (at most 64 directories and about two
// million entries, cleared whole when full) guarded by its own mutex, which is
// never held during a read or a decode. Every allocation that the file
// decides is bounded before it is made. Close must not overlap running calls.
#ifndef BRM_PMTILES_PMTILES_H_
#define BRM_PMTILES_PMTILES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/reader_at.h"
#include "base/thread_annotations.h"

namespace brm::pmtiles {

// "pmtiles: not a valid PMTiles v3 archive"; most format errors wrap it.
extern const Error ErrInvalid;

inline constexpr size_t kHeaderSize = 127;

// The compression codes of the format. A header may hold any other value:
// it is kept as read, and refused only where it must be decompressed.
enum class Compression : uint8_t {
  kUnknown = 0,
  kNone = 1,
  kGzip = 2,
  kBrotli = 3,
  kZstd = 4,
};

// The tile type codes of the format, kept as read like Compression.
enum class TileFormat : uint8_t {
  kUnknown = 0,
  kMvt = 1,  // vector tiles, the only kind the map page shows
  kPng = 2,
  kJpeg = 3,
  kWebp = 4,
  kAvif = 5,
};

struct Header {
  uint64_t RootOffset = 0, RootLength = 0;
  uint64_t MetadataOffset = 0, MetadataLength = 0;
  uint64_t LeafOffset = 0, LeafLength = 0;
  uint64_t DataOffset = 0, DataLength = 0;
  uint64_t AddressedTiles = 0, TileEntries = 0, TileContents = 0;
  bool Clustered = false;
  Compression InternalCompression = Compression::kUnknown;
  Compression TileCompression = Compression::kUnknown;
  pmtiles::TileFormat TileType = pmtiles::TileFormat::kUnknown;
  uint8_t MinZoom = 0, MaxZoom = 0;
  double MinLon = 0, MinLat = 0, MaxLon = 0, MaxLat = 0;
  uint8_t CenterZoom = 0;
  double CenterLon = 0, CenterLat = 0;
};

struct Entry {
  uint64_t TileID = 0;
  uint64_t Offset = 0;
  uint32_t Length = 0;
  uint32_t RunLength = 0;  // 0: a pointer to a leaf directory
};

class Reader {
 public:
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The tile's bytes as stored (in Header.TileCompression); an empty result
  // with no error when there is no such tile.
  Result<std::string> Tile(uint8_t z, uint32_t x, uint32_t y) EXCLUDES(mu_);
  // The JSON metadata, decompressed; "{}" when the archive has none.
  Result<std::string> Metadata() const;
  // Closes the file when Open made this reader; otherwise does nothing.
  Result<void> Close();

  const Header& header() const { return header_; }

 private:
  friend Result<std::unique_ptr<Reader>> NewReader(std::shared_ptr<ReaderAt>,
                                                   int64_t);
  friend Result<std::unique_ptr<Reader>> Open(const std::string& path);
  Reader(std::shared_ptr<ReaderAt> r, Header h);
  Result<std::shared_ptr<const std::vector<Entry>>> Leaf(uint64_t offset,
                                                         uint64_t length)
      EXCLUDES(mu_);

  // Constant after construction.
  std::shared_ptr<ReaderAt> r_;
  bool owns_file_ = false;  // set only when Open opened the file
  Header header_;
  std::vector<Entry> root_;

  Mutex mu_;
  std::map<uint64_t, std::shared_ptr<const std::vector<Entry>>> leaves_
      GUARDED_BY(mu_);
  int64_t leaf_entries_ GUARDED_BY(mu_) = 0;
};

// Opens a map file read-only; the reader owns it.
Result<std::unique_ptr<Reader>> Open(const std::string& path);
// A reader over src, which it does not own beyond sharing it: its Close
// leaves src open.
Result<std::unique_ptr<Reader>> NewReader(std::shared_ptr<ReaderAt> src,
                                          int64_t size);
// Parses and checks the first 127 bytes.
Result<Header> ParseHeader(std::string_view bytes);
// Decodes one decompressed directory.
Result<std::vector<Entry>> DecodeDirectory(std::string_view bytes);
// A gzip stream inflated (concatenated members allowed), or an error
// wrapping ErrInvalid when it is damaged or gives more than cap bytes. The
// archive's directories and metadata use it, and so may a reader of gzip
// tiles.
Result<std::string> Gunzip(std::string_view in, uint64_t cap);
// The PMTiles v3 tile id of z/x/y (lower zooms first, then the Hilbert index).
uint64_t ZxyToID(uint8_t z, uint32_t x, uint32_t y);

}  // namespace brm::pmtiles

#endif  // BRM_PMTILES_PMTILES_H_
