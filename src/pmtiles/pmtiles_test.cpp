/*
 * Builds small archives in memory from a Layout, opens them through FromBytes or Open and checks
 * what Tile and Metadata give back. Most damaged archives differ from the good one of Simple in a
 * single setting, so the exact error text shows which check refused them. Some faults are found
 * when the archive is opened and others only when a tile or the metadata is asked for, and the
 * tests keep the two apart. MemorySource counts reads, which is how the caching of leaf
 * directories is made visible.
 */
#include "pmtiles/pmtiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/coding.h"
#include "base/files.h"
#include "base/unique_fd.h"
#include "pmtiles/testing/writer.h"

namespace brm::pmtiles {
namespace {

using testing::Build;
using testing::EncodeDirectory;
using testing::Gzip;
using testing::Layout;

// Bytes in memory that count the reads made of them.
class MemorySource : public ReaderAt {
 public:
  explicit MemorySource(std::string b) : bytes_(std::move(b)) {}
  Result<size_t> ReadAt(uint64_t offset, std::span<char> buf) const override {
    reads_++;
    return bytes_.ReadAt(offset, buf);
  }
  // Mutable because ReadAt is const, and atomic because a Reader may call ReadAt from several
  // threads at once.
  mutable std::atomic<int> reads_{0};

 private:
  StringReaderAt bytes_;
};

Result<std::unique_ptr<Reader>> FromBytes(const std::string& b) {
  return NewReader(std::make_shared<MemorySource>(b),
                   static_cast<int64_t>(b.size()));
}

// One tile run at z0 plus tiles 1..4 at z1, all in the root directory.
Layout Simple() {
  Layout l;
  l.data = "AAAABBBBBB";
  // The second entry has run length 3, so ids 1, 2 and 3 share the six bytes at offset 4, and id 4
  // has no tile.
  l.root = EncodeDirectory({{0, 0, 4, 1}, {1, 4, 6, 3}});
  l.metadata = R"({"name":"test"})";
  return l;
}

TEST(ZxyToIDTest, MatchesTheSpecificationExamples) {
  struct Case {
    uint8_t z;
    uint32_t x, y;
    uint64_t id;
  };
  const Case cases[] = {{0, 0, 0, 0},
                        {1, 0, 0, 1},
                        {1, 0, 1, 2},
                        {1, 1, 1, 3},
                        {1, 1, 0, 4},
                        {2, 0, 0, 5},
                        {12, 3423, 1763, 19078479}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZxyToID(c.z, c.x, c.y), c.id)
        << int(c.z) << "/" << c.x << "/" << c.y;
  }
  // Every id of a zoom is used exactly once.
  std::vector<bool> seen(64);
  // Zooms 0 to 2 take 1 + 4 + 16 = 21 ids, so zoom 3 starts at 21. There are 64 coordinate pairs
  // for 64 slots, so a repeated id would leave the count below 64.
  for (uint32_t x = 0; x < 8; ++x)
    for (uint32_t y = 0; y < 8; ++y) seen[ZxyToID(3, x, y) - 21] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 64);
  // The first id of zoom 31 is the sum of 4^i for i below 31, which is (4^31 - 1) / 3. It needs
  // more than 32 bits, so narrow arithmetic would show here.
  EXPECT_EQ(ZxyToID(31, 0, 0), ((uint64_t{1} << 62) - 1) / 3);
}

TEST(HeaderTest, ChecksAndErrors) {
  auto bad = [](const std::string& b) { return FromBytes(b).error(); };
  // One byte short of the 127 that a header takes.
  Error short_file = bad(std::string(126, 'x'));
  EXPECT_TRUE(short_file == ErrInvalid);
  std::string wrong_magic = Build(Simple());
  wrong_magic[0] = 'Q';
  EXPECT_TRUE(bad(wrong_magic) == ErrInvalid);

  Layout v2 = Simple();
  v2.version = 2;
  Error version = bad(Build(v2));
  EXPECT_EQ(version.text(),
            "pmtiles: version 2 is not supported (only version 3)");
  // A version error stays outside ErrInvalid, so a caller can tell an unsupported archive from a
  // damaged one.
  EXPECT_FALSE(Is(version, ErrInvalid));

  Layout z = Simple();
  z.min_zoom = 0;
  // 31 is the highest zoom accepted; the next case goes one past it.
  z.max_zoom = 31;
  EXPECT_TRUE(FromBytes(Build(z)).ok());
  z.max_zoom = 32;
  EXPECT_EQ(bad(Build(z)).text(),
            "pmtiles: not a valid PMTiles v3 archive: zoom range 0-32");
  z.min_zoom = 5;
  z.max_zoom = 4;
  EXPECT_TRUE(Is(bad(Build(z)), ErrInvalid));

  auto h = ParseHeader(Build(Simple()));
  ASSERT_TRUE(h.ok());
  // The header stores ten-millionths of a degree: -1800000000 becomes -180 and 850000000 becomes
  // 85.
  EXPECT_DOUBLE_EQ(h->MinLon, -180);
  EXPECT_DOUBLE_EQ(h->MaxLat, 85);
  EXPECT_TRUE(h->Clustered);
}

TEST(HeaderTest, SectionsMustFitTheFile) {
  Layout l = Simple();
  EXPECT_TRUE(FromBytes(Build(l)).ok());  // data ends exactly at the end
  // Changes only the length written in the header, so the data section claims to end one byte
  // after the file does.
  l.data_length_delta = 1;
  Error e = FromBytes(Build(l)).error();
  EXPECT_EQ(e.text(),
            "pmtiles: not a valid PMTiles v3 archive: a section runs past the "
            "end of the file");
  EXPECT_TRUE(Is(e, ErrInvalid));
}

TEST(HeaderTest, UnsupportedInternalCompressionNamesRootAndPath) {
  Layout l = Simple();
  // Build gzips only for code 2, so the root is stored raw here. The refusal must come from the
  // code in the header, not from a failed inflate.
  l.internal_compression = 4;
  char tmpl[] = "/tmp/brm-pmtiles-XXXXXX";
  // mkstemp fills in the name and creates the file; the temporary UniqueFd closes the descriptor
  // at once, since only the name is needed.
  ASSERT_TRUE(UniqueFd(mkstemp(tmpl)).valid());
  ASSERT_TRUE(
      WriteFileAtomic(tmpl, Build(l), {.mode = 0644, .dir_mode = 0}).ok());
  auto r = Open(tmpl);
  // Removed before the checks, because a failing ASSERT returns from the test and would leave the
  // file behind.
  unlink(tmpl);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            std::string(tmpl) +
                ": root directory: pmtiles: internal compression 4 is not "
                "supported (use gzip)");
  EXPECT_FALSE(Is(r.error(), ErrInvalid));
  EXPECT_TRUE(Is(Open("/nonexistent.pmtiles").error(), ErrNotExist));
}

TEST(DirectoryTest, DecodeRulesAndErrors) {
  std::string claims3;
  AppendVarint(&claims3, 3);
  // An entry takes at least four one-byte varints, so three entries need 13 bytes with the count,
  // and these are 9. Two entries need exactly 9, which the next case shows to be accepted.
  claims3 += std::string(8, '\x01');
  EXPECT_EQ(DecodeDirectory(claims3).error().text(),
            "pmtiles: not a valid PMTiles v3 archive: directory claims 3 "
            "entries in 9 bytes");
  // 9 one-byte varints claiming 2 entries: count, 2 ids, 2 runs, 2 lengths, 2
  // offsets.
  auto two =
      DecodeDirectory(std::string("\x02\x01\x01\x01\x01\x05\x05\x01\x00", 9));
  ASSERT_TRUE(two.ok()) << two.error().text();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].TileID, 2u);
  // A stored offset of 0 means right after the previous entry; other values are the offset plus
  // one. So 1 gives offset 0, and the 0 that follows gives 0 + 5 = 5.
  EXPECT_EQ((*two)[1].Offset, 5u);

  auto offsets = DecodeDirectory(EncodeDirectory(
      {{0, 0, 10, 1}, {1, 10, 20, 1}, {2, 30, 30, 1}}, /*contiguous=*/true));
  ASSERT_TRUE(offsets.ok());
  EXPECT_EQ((*offsets)[1].Offset, 10u);
  EXPECT_EQ((*offsets)[2].Offset, 30u);

  struct Bad {
    std::string bytes;
    std::string suffix;
  };
  // A run length of 2^32 is one more than Entry's 32-bit RunLength can hold. Lengths are given
  // with the literals because they contain NUL bytes, where a plain C string would end.
  std::string huge_run = std::string("\x01\x00", 2);
  AppendVarint(&huge_run, uint64_t{1} << 32);
  huge_run += std::string("\x01\x01", 2);
  // In order: no count at all, an entry whose offset is missing, and a count that does not end
  // within ten bytes; the later cases break one field each. A first entry cannot use the stored
  // offset 0, as it has no predecessor to follow.
  const Bad cases[] = {
      {"", "truncated directory"},
      {std::string("\x01\x00\x01\x01", 4), "truncated directory"},
      {std::string(10, '\xff') + std::string(4, '\x00'), "truncated directory"},
      // A tile id delta of 65 bits, ended in its tenth byte: read without the
      // overflow check it would wrap to a plausible id and the entry decode.
      {"\x01" + std::string(9, '\xff') + "\x02" + "\x01\x01\x01",
       "truncated directory"},
      {huge_run, "run length too large"},
      {std::string("\x01\x00\x01\x00\x01", 5), "bad entry length 0"},
      {std::string("\x01\x00\x01\x01\x00", 5), "first entry has no offset"},
  };
  for (const auto& c : cases) {
    auto r = DecodeDirectory(c.bytes);
    ASSERT_FALSE(r.ok()) << c.suffix;
    EXPECT_EQ(r.error().text(),
              "pmtiles: not a valid PMTiles v3 archive: " + c.suffix);
    EXPECT_TRUE(Is(r.error(), ErrInvalid));
  }
}

TEST(TileTest, RunsZoomsAndMisses) {
  auto r = FromBytes(Build(Simple()));
  ASSERT_TRUE(r.ok()) << r.error().text();
  Reader& reader = **r;
  EXPECT_EQ(*reader.Tile(0, 0, 0), "AAAA");
  EXPECT_EQ(*reader.Tile(1, 0, 0), "BBBBBB");  // id 1, start of the run
  EXPECT_EQ(*reader.Tile(1, 1, 1), "BBBBBB");  // id 3, inside the run
  EXPECT_EQ(*reader.Tile(1, 1, 0), "");        // id 4, just after the run
  EXPECT_EQ(*reader.Tile(1, 2, 0), "");        // x = 2^z
  EXPECT_EQ(*reader.Tile(20, 0, 0), "");       // above MaxZoom
  EXPECT_EQ(*reader.Metadata(), R"({"name":"test"})");

  Layout none = Simple();
  // Build writes a metadata length of 0 for an empty string instead of compressing nothing.
  none.metadata.clear();
  EXPECT_EQ(*(*FromBytes(Build(none)))->Metadata(), "{}");
  EXPECT_TRUE((*r)->Close().ok());

  Layout below = Simple();
  // The root still has an entry for id 0, so the empty result comes from the zoom range and not
  // from a failed lookup.
  below.min_zoom = 1;
  EXPECT_EQ(*(*FromBytes(Build(below)))->Tile(0, 0, 0), "");
}

TEST(TileTest, TileOutsideTheDataSectionFails) {
  Layout l = Simple();
  // Bytes 8 to 12 of a 10-byte section. The archive still opens, since a tile's range is checked
  // only when it is asked for.
  l.root = EncodeDirectory({{0, 8, 4, 1}});
  auto r = FromBytes(Build(l));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(
      (*r)->Tile(0, 0, 0).error().text(),
      "pmtiles: not a valid PMTiles v3 archive: tile outside the data section");
}

// Builds an archive whose tile for id 0 sits under `levels` leaf directories.
std::string Nested(int levels) {
  Layout l;
  l.data = "TILE";
  std::string leaves;
  std::string inner = Gzip(EncodeDirectory({{0, 0, 4, 1}}));
  // Leaves are laid out deepest first so each pointer knows its target.
  std::vector<std::string> dirs{inner};
  uint64_t offset = 0;
  for (int i = 1; i < levels; ++i) {
    offset += dirs.back().size();
    // The start of the directory pushed last: offset has just grown to the end of that directory,
    // and its size is taken off again.
    uint64_t target = offset - dirs.back().size();
    dirs.push_back(Gzip(EncodeDirectory(
        {{0, target, static_cast<uint32_t>(dirs.back().size()), 0}})));
  }
  for (const auto& d : dirs) leaves += d;
  uint64_t top = leaves.size() - dirs.back().size();
  l.leaves = leaves;
  l.root =
      EncodeDirectory({{0, top, static_cast<uint32_t>(dirs.back().size()), 0}});
  return Build(l);
}

TEST(TileTest, ThreeLevelsOfLeavesServeAFourthFails) {
  auto three = FromBytes(Nested(3));
  ASSERT_TRUE(three.ok()) << three.error().text();
  EXPECT_EQ(*(*three)->Tile(0, 0, 0), "TILE");
  auto four = FromBytes(Nested(4));
  // Opening decodes only the root, so the excess depth shows up first in the lookup.
  ASSERT_TRUE(four.ok());
  EXPECT_EQ(
      (*four)->Tile(0, 0, 0).error().text(),
      "pmtiles: not a valid PMTiles v3 archive: directories nest too deeply");
}

TEST(TileTest, LeafCacheClearsAtTheSixtyFifthDirectory) {
  // 65 leaves, one per z1..z3 tile id 1..65, each a one-entry directory.
  Layout l;
  l.max_zoom = 4;
  std::vector<Entry> root;
  for (uint64_t id = 1; id <= 65; ++id) {
    std::string leaf = Gzip(EncodeDirectory({{id, 0, 4, 1}}));
    // The offset is relative to the leaf section and is taken before the leaf is appended. Run
    // length 0 makes the entry a pointer.
    root.push_back(
        {id, l.leaves.size(), static_cast<uint32_t>(leaf.size()), 0});
    l.leaves += leaf;
  }
  l.data = "DATA";
  l.root = EncodeDirectory(root);
  // Made by hand instead of through FromBytes, so that the test keeps hold of the read counter.
  auto src = std::make_shared<MemorySource>(Build(l));
  auto r = NewReader(src, static_cast<int64_t>(Build(l).size()));
  ASSERT_TRUE(r.ok());
  // Tile ids 1..20 are zoom 1 and 2; 21..65 zoom 3. Walk them by id order.
  std::vector<std::tuple<uint8_t, uint32_t, uint32_t>> order(66);
  for (uint8_t z = 1; z <= 3; ++z)
    for (uint32_t x = 0; x < (1u << z); ++x)
      for (uint32_t y = 0; y < (1u << z); ++y) {
        uint64_t id = ZxyToID(z, x, y);
        // Zoom 3 runs on to id 84, but only ids up to 65 have a leaf.
        if (id <= 65) order[id] = {z, x, y};
      }
  // Fills the cache to exactly its limit of 64 directories.
  for (uint64_t id = 1; id <= 64; ++id) {
    auto [z, x, y] = order[id];
    ASSERT_EQ(*(*r)->Tile(z, x, y), "DATA");
  }
  int before = src->reads_;
  auto [z1, x1, y1] = order[1];
  ASSERT_EQ(*(*r)->Tile(z1, x1, y1), "DATA");
  EXPECT_EQ(src->reads_ - before, 1)
      << "a cached leaf needs only the tile read";
  auto [z65, x65, y65] = order[65];
  ASSERT_EQ(*(*r)->Tile(z65, x65, y65), "DATA");  // 65th leaf: cache cleared
  before = src->reads_;
  ASSERT_EQ(*(*r)->Tile(z1, x1, y1), "DATA");
  EXPECT_EQ(src->reads_ - before, 2) << "leaf 1 must have left the cache";
  // Leaf 65 is still there, so the cache is cleared before the new leaf goes in, not after.
  before = src->reads_;
  ASSERT_EQ(*(*r)->Tile(z65, x65, y65), "DATA");
  EXPECT_EQ(src->reads_ - before, 1);
}

TEST(MetadataTest, ExpansionIsCapped) {
  Layout l = Simple();
  // One byte over the cap of 16777216. Spaces compress to very little, so the stored section is
  // small and only the inflated size can trip the check.
  l.metadata = std::string(16777217, ' ');
  auto r = FromBytes(Build(l));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->Metadata().error().text(),
            "pmtiles: not a valid PMTiles v3 archive: data expands past "
            "16777216 bytes");
}

TEST(ReaderTest, DamagedGzipRootIsAnErrorAndConcurrentTilesAgree) {
  Layout l = Simple();
  std::string bytes = Build(l);
  // The root follows the header directly and its gzip header takes 10 bytes, so byte 12 lies in
  // the compressed data.
  bytes[kHeaderSize + 12] ^= 0x55;  // inside the gzip root
  auto bad = FromBytes(bytes);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), ErrInvalid));
  EXPECT_EQ(bad.error().text().rfind("root directory: ", 0), 0u);

  auto r = FromBytes(Nested(3));
  ASSERT_TRUE(r.ok());
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // All threads start on an empty leaf cache, so several can miss the same leaf at once; 8 threads
  // of 200 lookups make 1600.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) good += *(*r)->Tile(0, 0, 0) == "TILE";
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 1600);
}

TEST(ReaderTest, HostileBytesNeverCrash) {
  std::string base = Build(Simple());
  for (size_t at = 0; at < base.size(); ++at) {
    // Puts each value at each position in turn. Archives that still open are also read, because
    // damage outside the root may matter only then; the results are dropped, as the test only has
    // to reach its end.
    for (unsigned char v : {0x00, 0xff, 0x80}) {
      std::string b = base;
      b[at] = static_cast<char>(v);
      auto r = FromBytes(b);
      if (!r.ok()) continue;
      for (uint8_t z = 0; z < 3; ++z) (void)(*r)->Tile(z, 0, 0);
      (void)(*r)->Metadata();
    }
  }
  // Cuts the file at each shorter length, down to no bytes.
  for (size_t n = 0; n < base.size(); ++n) (void)FromBytes(base.substr(0, n));
}

}  // namespace
}  // namespace brm::pmtiles
