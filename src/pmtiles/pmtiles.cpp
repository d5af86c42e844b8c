#include "pmtiles/pmtiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"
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

uint64_t U64(std::string_view b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

double Degrees(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return static_cast<double>(static_cast<int32_t>(v)) / 10000000.0;
}

uint8_t U8(std::string_view b, size_t at) {
  return static_cast<unsigned char>(b[at]);
}

class FileSource : public Source {
 public:
  FileSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Result<std::string> ReadAt(uint64_t offset, size_t n) const override {
    std::string buf(n, '\0');
    BRM_RETURN_IF_ERROR(ReadFullAt(fd_, buf.data(), n, offset, path_));
    return buf;
  }

 private:
  int fd_;
  std::string path_;
};

// Gzip with concatenated members allowed, stopping past cap bytes.
Result<std::string> Gunzip(std::string_view in, uint64_t cap) {
  z_stream zs{};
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
    if (out.size() + produced > cap) {
      inflateEnd(&zs);
      return Errorf("%w: data expands past %d bytes", ErrInvalid, cap);
    }
    out.append(buf, produced);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      // Another member follows.
      inflateReset(&zs);
      header_read = false;
      continue;
    }
    if (rc == Z_OK) continue;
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

Result<std::string> Decompress(std::string bytes, uint8_t code, uint64_t cap) {
  if (code == 1) return bytes;
  if (code == 2) return Gunzip(bytes, cap);
  return Errorf("pmtiles: internal compression %d is not supported (use gzip)",
                code);
}

class Varints {
 public:
  explicit Varints(std::string_view b) : b_(b) {}
  bool Next(uint64_t* v) {
    uint64_t x = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= b_.size()) return false;
      auto c = static_cast<unsigned char>(b_[pos_++]);
      if (shift == 63 && c > 1) return false;  // overflows 64 bits
      x |= static_cast<uint64_t>(c & 0x7F) << shift;
      if (c < 0x80) {
        *v = x;
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

Result<std::vector<Entry>> ReadDir(const Source& r, const Header& h,
                                   uint64_t offset, uint64_t length) {
  if (length > kMaxDirectory)
    return Errorf("%w: directory of %d bytes", ErrInvalid, length);
  BRM_ASSIGN_OR_RETURN(std::string raw,
                       r.ReadAt(offset, static_cast<size_t>(length)));
  BRM_ASSIGN_OR_RETURN(
      std::string dir,
      Decompress(std::move(raw), h.InternalCompression, kMaxDirectory));
  return DecodeDirectory(dir);
}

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
  if (U8(b, 7) != 3) {
    return Errorf("pmtiles: version %d is not supported (only version 3)",
                  U8(b, 7));
  }
  Header h;
  h.RootOffset = U64(b, 8);
  h.RootLength = U64(b, 16);
  h.MetadataOffset = U64(b, 24);
  h.MetadataLength = U64(b, 32);
  h.LeafOffset = U64(b, 40);
  h.LeafLength = U64(b, 48);
  h.DataOffset = U64(b, 56);
  h.DataLength = U64(b, 64);
  h.AddressedTiles = U64(b, 72);
  h.TileEntries = U64(b, 80);
  h.TileContents = U64(b, 88);
  h.Clustered = U8(b, 96) == 1;
  h.InternalCompression = U8(b, 97);
  h.TileCompression = U8(b, 98);
  h.TileType = U8(b, 99);
  h.MinZoom = U8(b, 100);
  h.MaxZoom = U8(b, 101);
  h.MinLon = Degrees(b, 102);
  h.MinLat = Degrees(b, 106);
  h.MaxLon = Degrees(b, 110);
  h.MaxLat = Degrees(b, 114);
  h.CenterZoom = U8(b, 118);
  h.CenterLon = Degrees(b, 119);
  h.CenterLat = Degrees(b, 123);
  if (h.MaxZoom < h.MinZoom || h.MaxZoom > 31) {
    return Errorf("%w: zoom range %d-%d", ErrInvalid, h.MinZoom, h.MaxZoom);
  }
  return h;
}

Result<std::vector<Entry>> DecodeDirectory(std::string_view bytes) {
  Varints in(bytes);
  auto truncated = [] { return Errorf("%w: truncated directory", ErrInvalid); };
  uint64_t n;
  if (!in.Next(&n)) return truncated();
  if (n > bytes.size() / 4) {
    return Errorf("%w: directory claims %d entries in %d bytes", ErrInvalid, n,
                  bytes.size());
  }
  std::vector<Entry> entries(static_cast<size_t>(n));
  uint64_t id = 0;
  for (auto& e : entries) {
    uint64_t delta;
    if (!in.Next(&delta)) return truncated();
    id += delta;
    e.TileID = id;
  }
  for (auto& e : entries) {
    uint64_t run;
    if (!in.Next(&run)) return truncated();
    if (run > UINT32_MAX) return Errorf("%w: run length too large", ErrInvalid);
    e.RunLength = static_cast<uint32_t>(run);
  }
  for (auto& e : entries) {
    uint64_t len;
    if (!in.Next(&len)) return truncated();
    if (len == 0 || len > UINT32_MAX)
      return Errorf("%w: bad entry length %d", ErrInvalid, len);
    e.Length = static_cast<uint32_t>(len);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    uint64_t v;
    if (!in.Next(&v)) return truncated();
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
  uint64_t acc = ((uint64_t{1} << (2 * z)) - 1) / 3;
  uint64_t tx = x, ty = y;
  uint64_t d = 0;
  for (uint64_t s = z == 0 ? 0 : uint64_t{1} << (z - 1); s > 0; s >>= 1) {
    uint64_t rx = (tx & s) ? 1 : 0;
    uint64_t ry = (ty & s) ? 1 : 0;
    d += s * s * ((3 * rx) ^ ry);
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

Reader::Reader(std::shared_ptr<Source> r, Header h)
    : r_(std::move(r)), header_(h) {}

Reader::~Reader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<Reader>> NewReader(std::shared_ptr<Source> src,
                                          int64_t size) {
  if (size < static_cast<int64_t>(kHeaderSize)) return ErrInvalid;
  BRM_ASSIGN_OR_RETURN(std::string head, src->ReadAt(0, kHeaderSize));
  BRM_ASSIGN_OR_RETURN(Header h, ParseHeader(head));
  const auto usize = static_cast<uint64_t>(size);
  const std::pair<uint64_t, uint64_t> sections[] = {
      {h.RootOffset, h.RootLength},
      {h.MetadataOffset, h.MetadataLength},
      {h.LeafOffset, h.LeafLength},
      {h.DataOffset, h.DataLength},
  };
  for (const auto& [off, len] : sections) {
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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::PathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int saved = errno;
    ::close(fd);
    return Error::PathError("stat", path, saved);
  }
  auto reader = NewReader(std::make_shared<FileSource>(fd, path), st.st_size);
  if (!reader.ok()) {
    ::close(fd);
    return Errorf("%s: %w", path, reader.error());
  }
  (*reader)->fd_ = fd;
  return reader;
}

Result<void> Reader::Close() {
  if (fd_ < 0) return Ok();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Error::Syscall("close", errno);
  return Ok();
}

Result<std::shared_ptr<const std::vector<Entry>>> Reader::Leaf(
    uint64_t offset, uint64_t length) {
  {
    std::lock_guard<std::mutex> lock(mu_);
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
  std::lock_guard<std::mutex> lock(mu_);
  const auto count = static_cast<int64_t>(shared->size());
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
  if (z < 32 && (uint64_t{x} >> z != 0 || uint64_t{y} >> z != 0))
    return std::string();
  uint64_t id = ZxyToID(z, x, y);
  std::shared_ptr<const std::vector<Entry>>
      held;  // keeps a leaf alive while used
  const std::vector<Entry>* dir = &root_;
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
      return r_->ReadAt(header_.DataOffset + e->Offset, e->Length);
    }
    BRM_ASSIGN_OR_RETURN(held, Leaf(e->Offset, e->Length));
    dir = held.get();
  }
  return Errorf("%w: directories nest too deeply", ErrInvalid);
}

Result<std::string> Reader::Metadata() const {
  if (header_.MetadataLength == 0) return std::string("{}");
  if (header_.MetadataLength > kMaxDirectory) {
    return Errorf("%w: metadata of %d bytes", ErrInvalid,
                  header_.MetadataLength);
  }
  BRM_ASSIGN_OR_RETURN(std::string raw,
                       r_->ReadAt(header_.MetadataOffset,
                                  static_cast<size_t>(header_.MetadataLength)));
  return Decompress(std::move(raw), header_.InternalCompression, kMaxDirectory);
}

}  // namespace brm::pmtiles
