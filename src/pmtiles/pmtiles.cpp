/*
 * Reads tiles out of a PMTiles v3 archive, where directories map tile ids to byte ranges.
 * NewReader() parses the header, checks that the sections lie inside the file and loads the root
 * directory. Tile() then turns z/x/y into an id and walks from the root through leaf directories
 * until an entry covers it; a tile that is not there is an empty string, not an error. Leaves are
 * read on demand and cached under mu_. Lengths found in the file are checked against a cap before
 * they size a read.
 */
#include "pmtiles/pmtiles.h"

#include <zlib.h>

#include <cstring>

#include "base/coding.h"
#include "base/format.h"

namespace brm::pmtiles {

const Error ErrInvalid =
    Error::Sentinel("pmtiles: not a valid PMTiles v3 archive");

namespace {

constexpr uint64_t kMaxDirectory = 16777216;  // 16 MiB, before and after gzip
constexpr uint64_t kMaxTile = 33554432;       // 32 MiB
constexpr size_t kMaxLeafDirs = 64;
constexpr int64_t kMaxLeafEntries = 2097152;
constexpr int kMaxDepth = 4;  // the root and three levels of leaves

// A position in degrees: a signed 32-bit number of ten-millionths.
Result<double> GetDegrees(std::string_view* in) {
  BRM_ASSIGN_OR_RETURN(uint32_t v, GetU32(in));
  // The signed cast comes first: 0xFFFFFFFF has to become -1, hence -0.0000001 degrees, and not
  // 429.4967295.
  return static_cast<double>(static_cast<int32_t>(v)) / 10000000.0;
}

}  // namespace

Result<std::string> Gunzip(std::string_view in, uint64_t cap) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper. Once this succeeds, each way
  // out has to call inflateEnd().
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
    return Errorf("%w: %v", ErrInvalid, "gzip: init");
  std::string out;
  char buf[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  bool header_read = false;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t produced = sizeof buf - zs.avail_out;
    if (produced > 0) header_read = true;
    // Checked before the append, so out never grows past cap, however far a small input would
    // expand. The cap covers the sum of all members.
    if (out.size() + produced > cap) {
      inflateEnd(&zs);
      return Errorf("%w: data expands past %d bytes", ErrInvalid, cap);
    }
    out.append(buf, produced);
    if (rc == Z_STREAM_END) {
      // A gzip file may be several members in a row. inflateReset() keeps the input position, so
      // the next member goes on from there into the same out.
      if (zs.avail_in == 0) break;
      // Another member follows.
      inflateReset(&zs);
      header_read = false;
      continue;
    }
    if (rc == Z_OK) continue;
    // The output buffer is fresh in each round, so no progress with no input left means the data
    // stopped inside a member. Empty input ends here too.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      inflateEnd(&zs);
      return Errorf("%w: %v", ErrInvalid, "unexpected EOF");
    }
    std::string why = zs.msg != nullptr ? zs.msg : "invalid data";
    if (!header_read && (why == "incorrect header check" ||
                         why == "unknown compression method")) {
      why = "gzip: invalid header";
    } else {
      why = "gzip: " + why;
    }
    inflateEnd(&zs);
    return Errorf("%w: %v", ErrInvalid, why);
  }
  inflateEnd(&zs);
  return out;
}

namespace {

Result<std::string> Decompress(std::string bytes, Compression code,
                               uint64_t cap) {
  // cap is not applied to uncompressed bytes; the callers have already held the stored length
  // against the same limit.
  if (code == Compression::kNone) return bytes;
  if (code == Compression::kGzip) return Gunzip(bytes, cap);
  return Errorf("pmtiles: internal compression %d is not supported (use gzip)",
                static_cast<int>(code));
}

Result<std::vector<Entry>> ReadDir(const ReaderAt& r, const Header& h,
                                   uint64_t offset, uint64_t length) {
  if (length > kMaxDirectory)
    return Errorf("%w: directory of %d bytes", ErrInvalid, length);
  BRM_ASSIGN_OR_RETURN(std::string raw,
                       ReadStringAt(r, offset, static_cast<size_t>(length)));
  BRM_ASSIGN_OR_RETURN(
      std::string dir,
      Decompress(std::move(raw), h.InternalCompression, kMaxDirectory));
  return DecodeDirectory(dir);
}

// Needs dir sorted by TileID; the result points into dir. With entries at 5 (run 3) and 20 (run
// 0), id 7 finds the entry at 5 because 7 - 5 = 2 is below 3, while id 8 finds nothing. Id 25 gets
// the entry at 20: run 0 marks a leaf directory, which answers for the ids from its own up to the
// next entry's.
const Entry* Find(const std::vector<Entry>& dir, uint64_t id) {
  size_t lo = 0, hi = dir.size();  // first entry with TileID > id
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (dir[mid].TileID <= id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return nullptr;
  const Entry& e = dir[lo - 1];
  if (e.RunLength == 0 || id - e.TileID < e.RunLength) return &e;
  return nullptr;
}

}  // namespace

Result<Header> ParseHeader(std::string_view b) {
  if (b.size() < kHeaderSize || b.substr(0, 7) != "PMTiles") return ErrInvalid;
  std::string_view in = b.substr(7, kHeaderSize - 7);
  // Every field is inside the 127 bytes checked above, so no read below can
  // run short; the reads still say so if one did.
  auto read = [&]() -> Result<Header> {
    BRM_ASSIGN_OR_RETURN(uint8_t version, GetU8(&in));
    if (version != 3) {
      return Errorf("pmtiles: version %d is not supported (only version 3)",
                    version);
    }
    Header h;
    // Each read moves in forward, so the order here is the file layout: 7 magic bytes, 1 version,
    // 88 for these fields, 6 single bytes, 16 for the bounds and 9 for the center make 127.
    for (uint64_t* field :
         {&h.RootOffset, &h.RootLength, &h.MetadataOffset, &h.MetadataLength,
          &h.LeafOffset, &h.LeafLength, &h.DataOffset, &h.DataLength,
          &h.AddressedTiles, &h.TileEntries, &h.TileContents}) {
      BRM_ASSIGN_OR_RETURN(*field, GetU64(&in));
    }
    BRM_ASSIGN_OR_RETURN(uint8_t clustered, GetU8(&in));
    h.Clustered = clustered == 1;
    BRM_ASSIGN_OR_RETURN(uint8_t internal, GetU8(&in));
    h.InternalCompression = static_cast<Compression>(internal);
    BRM_ASSIGN_OR_RETURN(uint8_t tiles, GetU8(&in));
    h.TileCompression = static_cast<Compression>(tiles);
    BRM_ASSIGN_OR_RETURN(uint8_t type, GetU8(&in));
    h.TileType = static_cast<TileFormat>(type);
    BRM_ASSIGN_OR_RETURN(h.MinZoom, GetU8(&in));
    BRM_ASSIGN_OR_RETURN(h.MaxZoom, GetU8(&in));
    for (double* field : {&h.MinLon, &h.MinLat, &h.MaxLon, &h.MaxLat}) {
      BRM_ASSIGN_OR_RETURN(*field, GetDegrees(&in));
    }
    BRM_ASSIGN_OR_RETURN(h.CenterZoom, GetU8(&in));
    BRM_ASSIGN_OR_RETURN(h.CenterLon, GetDegrees(&in));
    BRM_ASSIGN_OR_RETURN(h.CenterLat, GetDegrees(&in));
    return h;
  };
  BRM_ASSIGN_OR_RETURN(Header h, read());
  // The limit of 31 also keeps the shift by 2 * z in ZxyToID() inside 64 bits.
  if (h.MaxZoom < h.MinZoom || h.MaxZoom > 31) {
    return Errorf("%w: zoom range %d-%d", ErrInvalid, h.MinZoom, h.MaxZoom);
  }
  return h;
}

Result<std::vector<Entry>> DecodeDirectory(std::string_view bytes) {
  std::string_view in = bytes;
  // A varint that the bytes end inside or that overflows 64 bits.
  auto next = [&in]() -> Result<uint64_t> {
    Result<uint64_t> v = GetVarint(&in);
    if (!v.ok()) return Errorf("%w: truncated directory", ErrInvalid);
    return v;
  };
  BRM_ASSIGN_OR_RETURN(uint64_t n, next());
  // An entry takes four varints of at least one byte each, so a larger count cannot be true.
  // Checking it first keeps a false count from sizing the vector.
  if (n > bytes.size() / 4) {
    return Errorf("%w: directory claims %d entries in %d bytes", ErrInvalid, n,
                  bytes.size());
  }
  std::vector<Entry> entries(static_cast<size_t>(n));
  uint64_t id = 0;
  // The directory is stored by column: id steps, run lengths, lengths, offsets. The bytes 2, 5 3,
  // 1 2, 10 20, 1 0 give ids 5 and 8, runs 1 and 2, and lengths 10 and 20. Offsets are stored plus
  // one, with 0 for "right after the previous entry", so they become 0 and 10.
  for (auto& e : entries) {
    BRM_ASSIGN_OR_RETURN(uint64_t delta, next());
    id += delta;
    e.TileID = id;
  }
  for (auto& e : entries) {
    BRM_ASSIGN_OR_RETURN(uint64_t run, next());
    if (run > UINT32_MAX) return Errorf("%w: run length too large", ErrInvalid);
    e.RunLength = static_cast<uint32_t>(run);
  }
  for (auto& e : entries) {
    BRM_ASSIGN_OR_RETURN(uint64_t len, next());
    if (len == 0 || len > UINT32_MAX)
      return Errorf("%w: bad entry length %d", ErrInvalid, len);
    e.Length = static_cast<uint32_t>(len);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    BRM_ASSIGN_OR_RETURN(uint64_t v, next());
    if (v > 0) {
      entries[i].Offset = v - 1;
    } else if (i == 0) {
      return Errorf("%w: first entry has no offset", ErrInvalid);
    } else {
      entries[i].Offset = entries[i - 1].Offset + entries[i - 1].Length;
    }
  }
  return entries;
}

uint64_t ZxyToID(uint8_t z, uint32_t x, uint32_t y) {
  // Counts the tiles of all lower zooms, where this zoom's ids begin: for z = 2, (16 - 1) / 3 = 5.
  // The caller keeps x and y below 2^z.
  uint64_t acc = ((uint64_t{1} << (2 * z)) - 1) / 3;
  uint64_t tx = x, ty = y;
  uint64_t d = 0;
  for (uint64_t s = z == 0 ? 0 : uint64_t{1} << (z - 1); s > 0; s >>= 1) {
    uint64_t rx = (tx & s) ? 1 : 0;
    uint64_t ry = (ty & s) ? 1 : 0;
    d += s * s * ((3 * rx) ^ ry);
    // Turns the quadrant so that the Hilbert curve runs on unbroken inside it. For z = 2, x = 3, y
    // = 0 the first round adds 4 * 3 = 12 and leaves (1, 0), the second adds 3, and the id is 5 +
    // 15 = 20.
    if (ry == 0) {
      if (rx == 1) {
        tx = s - 1 - (tx & (s - 1));
        ty = s - 1 - (ty & (s - 1));
      }
      std::swap(tx, ty);
    }
    tx &= s - 1;
    ty &= s - 1;
  }
  return acc + d;
}

Reader::Reader(std::shared_ptr<ReaderAt> r, Header h)
    : r_(std::move(r)), header_(h) {}

Reader::~Reader() = default;

Result<std::unique_ptr<Reader>> NewReader(std::shared_ptr<ReaderAt> src,
                                          int64_t size) {
  if (size < static_cast<int64_t>(kHeaderSize)) return ErrInvalid;
  BRM_ASSIGN_OR_RETURN(std::string head, ReadStringAt(*src, 0, kHeaderSize));
  BRM_ASSIGN_OR_RETURN(Header h, ParseHeader(head));
  const auto usize = static_cast<uint64_t>(size);
  const std::pair<uint64_t, uint64_t> sections[] = {
      {h.RootOffset, h.RootLength},
      {h.MetadataOffset, h.MetadataLength},
      {h.LeafOffset, h.LeafLength},
      {h.DataOffset, h.DataLength},
  };
  for (const auto& [off, len] : sections) {
    // Compared by subtraction because off + len could wrap around. In a file of 1000 bytes, offset
    // 900 with length 200 fails, as 200 exceeds 100.
    if (off > usize || len > usize - off) {
      return Errorf("%w: a section runs past the end of the file", ErrInvalid);
    }
  }
  std::unique_ptr<Reader> reader(new Reader(src, h));
  auto root = ReadDir(*src, h, h.RootOffset, h.RootLength);
  if (!root.ok()) return Errorf("root directory: %w", root.error());
  reader->root_ = std::move(*root);
  return reader;
}

Result<std::unique_ptr<Reader>> Open(const std::string& path) {
  BRM_ASSIGN_OR_RETURN(std::shared_ptr<FileReaderAt> file,
                       FileReaderAt::Open(path));
  BRM_ASSIGN_OR_RETURN(int64_t size, file->Size());
  auto reader = NewReader(file, size);
  if (!reader.ok()) return Errorf("%s: %w", path, reader.error());
  (*reader)->owns_file_ = true;
  return reader;
}

// Closes the source just for readers made by Open(); one given to NewReader() stays the caller's
// to close. A second call does nothing.
Result<void> Reader::Close() {
  if (!owns_file_) return Ok();
  owns_file_ = false;
  return r_->Close();
}

Result<std::shared_ptr<const std::vector<Entry>>> Reader::Leaf(
    uint64_t offset, uint64_t length) {
  {
    MutexLock lock(&mu_);
    auto it = leaves_.find(offset);
    if (it != leaves_.end()) return it->second;
  }
  if (offset > header_.LeafLength || length > header_.LeafLength - offset) {
    return Errorf("%w: leaf directory outside its section", ErrInvalid);
  }
  BRM_ASSIGN_OR_RETURN(
      std::vector<Entry> dir,
      ReadDir(*r_, header_, header_.LeafOffset + offset, length));
  auto shared = std::make_shared<const std::vector<Entry>>(std::move(dir));
  MutexLock lock(&mu_);
  const auto count = static_cast<int64_t>(shared->size());
  // The whole cache is emptied when a limit is hit. Callers still walking a leaf keep it through
  // their shared pointer.
  if (leaves_.size() >= kMaxLeafDirs ||
      leaf_entries_ + count > kMaxLeafEntries) {
    leaves_.clear();
    leaf_entries_ = 0;
  }
  leaves_[offset] = shared;
  leaf_entries_ += count;
  return shared;
}

Result<std::string> Reader::Tile(uint8_t z, uint32_t x, uint32_t y) {
  if (z < header_.MinZoom || z > header_.MaxZoom) return std::string();
  // Without this, x = 4 at zoom 2 would lose its high bit in ZxyToID() and get the tile of column
  // 0.
  if (z < 32 && (uint64_t{x} >> z != 0 || uint64_t{y} >> z != 0))
    return std::string();
  uint64_t id = ZxyToID(z, x, y);
  std::shared_ptr<const std::vector<Entry>>
      held;  // keeps a leaf alive while used
  const std::vector<Entry>* dir = &root_;
  // The bound also ends the walk when leaves point back at each other.
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const Entry* e = Find(*dir, id);
    if (e == nullptr) return std::string();
    if (e->RunLength > 0) {
      if (e->Offset > header_.DataLength ||
          e->Length > header_.DataLength - e->Offset) {
        return Errorf("%w: tile outside the data section", ErrInvalid);
      }
      if (e->Length > kMaxTile)
        return Errorf("%w: tile of %d bytes", ErrInvalid, e->Length);
      return ReadStringAt(*r_, header_.DataOffset + e->Offset, e->Length);
    }
    // Replacing held may free the directory that e points into, so e must not be used after this
    // line.
    BRM_ASSIGN_OR_RETURN(held, Leaf(e->Offset, e->Length));
    dir = held.get();
  }
  return Errorf("%w: directories nest too deeply", ErrInvalid);
}

Result<std::string> Reader::Metadata() const {
  // An archive without metadata reads as an empty JSON object, so callers can parse the result
  // either way.
  if (header_.MetadataLength == 0) return std::string("{}");
  if (header_.MetadataLength > kMaxDirectory) {
    return Errorf("%w: metadata of %d bytes", ErrInvalid,
                  header_.MetadataLength);
  }
  BRM_ASSIGN_OR_RETURN(
      std::string raw,
      ReadStringAt(*r_, header_.MetadataOffset,
                   static_cast<size_t>(header_.MetadataLength)));
  return Decompress(std::move(raw), header_.InternalCompression, kMaxDirectory);
}

}  // namespace brm::pmtiles
