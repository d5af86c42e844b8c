/*
 * Checks how clusters are located, decoded, split into blobs and cached, first through archive
 * lookups and at the end by calling the two decoders directly. The archive tests build bytes in
 * memory, open them, find an entry and compare its content or its error text. Where caching
 * matters, the bytes sit behind a reader that counts reads starting at chosen cluster positions,
 * so one more count means one more cluster load. Those positions come from the builder's layout,
 * which is read after Build().
 */
#include "zim/cluster.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <random>
#include <set>
#include <string>

#include "zim/archive.h"
#include "zim/decode.h"
#include "zim/testing/builder.h"

namespace brm::zim {
namespace {

using testing::Builder;
using testing::ClusterBody;
using testing::MakeCluster;
using testing::PutU32;

// Counts the reads that start at one of the given positions.
class CountingReader : public ReaderAt {
 public:
  CountingReader(std::string data, std::set<uint64_t> watched)
      : inner_(std::move(data)), watched_(std::move(watched)) {}
  // A read counts only when it starts exactly on a watched offset, so directory and pointer reads
  // elsewhere leave the count alone. The method is const, hence the mutable counter.
  Result<size_t> ReadAt(uint64_t off, std::span<char> buf) const override {
    if (watched_.count(off) > 0) ++hits_;
    return inner_.ReadAt(off, buf);
  }
  int hits() const { return hits_; }

 private:
  StringReaderAt inner_;
  std::set<uint64_t> watched_;
  mutable std::atomic<int> hits_{0};
};

// Returns null after recording a failure, because the ASSERT macros cannot be used in a function
// that returns a value. Callers have to test the pointer.
std::unique_ptr<Archive> OpenBytes(const std::string& bytes) {
  auto a = NewArchive(std::make_unique<StringReaderAt>(bytes),
                      static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().text());
  return a.ok() ? std::move(a).value() : nullptr;
}

// An archive whose only entry lives in blob `blob` of the given raw cluster.
std::string WithRawCluster(std::string raw, uint32_t blob = 0) {
  Builder b;
  uint32_t c = b.RawCluster(std::move(raw));
  b.AddAt('C', "x", "text/plain", c, blob);
  return b.Build();
}

// The archive is destroyed on return, so callers that look at the bytes rely on Bytes keeping its
// own hold on the data.
Result<Bytes> ContentOfX(const std::string& bytes) {
  auto a = OpenBytes(bytes);
  if (!a) return Error("open failed");
  return a->Content(*a->Find('C', "x"));
}

TEST(ClusterTest, Compressions) {
  const std::vector<std::string> blobs = {"first", "", "third blob"};
  // The low four bits pick the storage (0 and 1 plain, 4 XZ, 5 Zstandard) and 0x10 adds 64-bit
  // offsets; 0x15 is thus Zstandard with wide offsets. The empty middle blob covers two equal
  // neighbouring offsets.
  for (uint8_t info : {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15}) {
    for (uint32_t b = 0; b < blobs.size(); ++b) {
      auto c = ContentOfX(WithRawCluster(MakeCluster(info, blobs), b));
      ASSERT_TRUE(c.ok()) << int(info) << " " << c.error().text();
      EXPECT_EQ(c->view(), blobs[b]) << int(info);
    }
  }
}

TEST(ClusterTest, BadClustersFailWithTheirTexts) {
  // Byte 0 is the info byte, so offset n sits at 1 + 4n. Two blobs need three offsets, a 12-byte
  // table, and "ab", "cd" give 12, 14, 16.
  std::string bad_first = "\x01" + ClusterBody(false, {"ab", "cd"});
  PutU32(bad_first, 1, 10);  // not a multiple of 4
  std::string first_past = "\x01" + ClusterBody(false, {"ab"});
  // 400 is a multiple of 4, so this case fails on the body's length (10 bytes) and not on
  // alignment.
  PutU32(first_past, 1, 400);
  std::string first_zero = "\x01" + ClusterBody(false, {"ab"});
  PutU32(first_zero, 1, 0);
  std::string decreasing = "\x01" + ClusterBody(false, {"ab", "cd"});
  // Blob 0 itself still spans 12 to 14. The case asks for blob 0 and expects an error, which pins
  // down that the whole table is checked, not just the requested pair.
  PutU32(decreasing, 1 + 8, 11);  // third offset below the second (14)
  PutU32(decreasing, 1 + 4, 14);
  std::string beyond = "\x01" + ClusterBody(false, {"ab", "cd"});
  PutU32(beyond, 1 + 8, 1000);
  // The 8-byte offsets 16 and 18 read as 4-byte values 16, 0, 18, 0. The first passes the table
  // check, then 0 falls below 16, so the error concerns an offset and not the table.
  std::string ext_as_plain = "\x01" + ClusterBody(true, {"ab"});
  struct Case {
    const char* name;
    std::string raw;
    uint32_t blob;
    std::string want;
  };
  // The short bodies hold one byte less than needed or fewer: 2 bytes where an offset takes 4, and
  // 7 where it takes 8. The explicit length 3 keeps the trailing zero byte in the string. With two
  // blobs, number 2 is the first one out of range.
  const Case cases[] = {
      {"compression 2", "\x02" + ClusterBody(false, {"a"}), 0,
       "zim: cluster 0: unsupported compression 2"},
      {"compression 3", "\x03" + ClusterBody(false, {"a"}), 0,
       "zim: cluster 0: unsupported compression 3"},
      {"compression 15", "\x1f" + ClusterBody(true, {"a"}), 0,
       "zim: cluster 0: unsupported compression 15"},
      {"short body", std::string("\x01\x04\x00", 3), 0,
       "zim: cluster 0: empty cluster"},
      {"short extended", "\x11" + std::string(7, '\0'), 0,
       "zim: cluster 0: empty cluster"},
      {"first offset odd", bad_first, 0,
       "zim: cluster 0: bad blob offset table"},
      {"first offset past body", first_past, 0,
       "zim: cluster 0: bad blob offset table"},
      {"first offset zero", first_zero, 0,
       "zim: cluster 0: bad blob offset table"},
      {"decreasing", decreasing, 0, "zim: cluster 0: bad blob offset"},
      {"offset past body", beyond, 0, "zim: cluster 0: bad blob offset"},
      {"extended read as 4-byte", ext_as_plain, 0,
       "zim: cluster 0: bad blob offset"},
      {"blob = count", MakeCluster(1, {"a", "b"}), 2,
       "zim: blob 2 out of range"},
      {"blob far", MakeCluster(5, {"a"}), 0xFFFFFFFF,
       "zim: blob 4294967295 out of range"},
  };
  for (const Case& c : cases) {
    auto got = ContentOfX(WithRawCluster(c.raw, c.blob));
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().text(), c.want) << c.name;
  }
}

TEST(ClusterTest, CorruptCompressedBodies) {
  std::string xz = MakeCluster(4, {"hello world, hello world"});
  std::string zs = MakeCluster(5, {"hello world, hello world"});
  // The info byte stays intact in each case, so the failure comes from decoding the body.
  for (const std::string& raw :
       {xz.substr(0, xz.size() / 2), zs.substr(0, zs.size() - 3),
        std::string("\x04garbage"), std::string("\x05garbage")}) {
    auto got = ContentOfX(WithRawCluster(raw));
    ASSERT_FALSE(got.ok());
    // Only the prefix is compared, since the rest of the text depends on the decoder; rfind from
    // position 0 acts as a starts-with test.
    EXPECT_EQ(got.error().text().rfind("zim: cluster 0: ", 0), 0u)
        << got.error().text();
  }
}

TEST(ClusterTest, BoundsAndRange) {
  Builder b;
  b.Add('C', "a", "", "text/plain", "A")
      .NewCluster()
      .Add('C', "b", "", "text/plain", "B");
  // Only clusters 0 and 1 exist, so number 7 has no pointer to follow.
  b.AddAt('C', "c", "text/plain", 7, 0);
  std::string bytes = b.Build();
  auto a = OpenBytes(bytes);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Content(*a->Find('C', "c")).error().text(),
            "zim: cluster 7 out of range");

  // Reversed, empty, and past-the-file spans.
  const uint64_t ptrs = b.layout().cluster_ptr_pos;
  // The second cluster's pointer serves as the end of cluster 0, so overwriting the first two
  // pointers sets its span. Opening must still succeed: the bounds are judged when the content is
  // read.
  for (auto [start, end] : {std::pair<uint64_t, uint64_t>{50, 40},
                            {60, 60},
                            {60, bytes.size() + 1}}) {
    std::string bad = bytes;
    testing::PutU64(bad, ptrs, start);
    testing::PutU64(bad, ptrs + 8, end);
    auto ba = OpenBytes(bad);
    ASSERT_TRUE(ba);
    EXPECT_EQ(ba->Content(*ba->Find('C', "a")).error().text(),
              "zim: cluster 0 has bad bounds")
        << start << " " << end;
  }
}

TEST(ClusterTest, CacheKeepsSixteen) {
  Builder b;
  // Each page gets a cluster of its own. Starting the names at p10 keeps them all two digits long,
  // so path order matches number order.
  for (int i = 0; i < 17; ++i) {
    b.NewCluster().Add('C', "p" + std::to_string(10 + i), "", "text/plain",
                       "blob " + std::to_string(i));
  }
  std::string bytes = b.Build();
  std::set<uint64_t> spans(b.layout().clusters.begin(),
                           b.layout().clusters.end());
  auto reader = std::make_unique<CountingReader>(bytes, spans);
  // Taken before the reader is moved into the archive, which owns it from then on; the pointer is
  // good only while the archive lives.
  CountingReader* counter = reader.get();
  auto opened = NewArchive(std::move(reader), bytes.size());
  ASSERT_TRUE(opened.ok());
  Archive& a = **opened;
  auto read = [&](int i) {
    auto e = a.Find('C', "p" + std::to_string(10 + i));
    ASSERT_TRUE(e.ok());
    auto c = a.Content(*e);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->view(), "blob " + std::to_string(i));
  };
  for (int i = 0; i < 16; ++i) read(i);
  EXPECT_EQ(counter->hits(), 16);
  // These hits also refresh 0, 5, 15 and 3, which leaves cluster 1 as the least recently used.
  for (int i : {0, 5, 15, 3}) read(i);
  EXPECT_EQ(counter->hits(), 16);  // all still cached
  read(16);                        // evicts the least recent: 1
  EXPECT_EQ(counter->hits(), 17);
  // Cluster 0 was loaded first but touched again, so it must survive; eviction by load order would
  // have dropped it and raised the count to 18 here.
  read(0);
  EXPECT_EQ(counter->hits(), 17);
  read(1);
  EXPECT_EQ(counter->hits(), 18);
}

TEST(ClusterTest, SeventeenClustersThenTheFirstAgain) {
  Builder b;
  for (int i = 0; i < 17; ++i) {
    b.NewCluster().Add('C', "p" + std::to_string(10 + i), "", "text/plain",
                       "x");
  }
  std::string bytes = b.Build();
  // Only the first cluster is watched. It is loaded once in the loop, pushed out by the
  // seventeenth, and loaded again by the last read, making 2.
  auto reader = std::make_unique<CountingReader>(
      bytes, std::set<uint64_t>{b.layout().clusters[0]});
  CountingReader* counter = reader.get();
  auto a = std::move(NewArchive(std::move(reader), bytes.size())).value();
  for (int i = 0; i < 17; ++i) {
    ASSERT_TRUE(a->Content(*a->Find('C', "p" + std::to_string(10 + i))).ok());
  }
  ASSERT_TRUE(a->Content(*a->Find('C', "p10")).ok());
  EXPECT_EQ(counter->hits(), 2);
}

TEST(ClusterTest, FailedDecodeIsNotCached) {
  std::string raw = "\x02" + ClusterBody(false, {"a"});
  std::string bytes = WithRawCluster(raw);
  // WithRawCluster returns only bytes, so a second builder repeats its calls to learn where the
  // cluster lies. The two sequences must stay identical or the watched position will be wrong.
  Builder probe;
  probe.RawCluster(raw);
  probe.AddAt('C', "x", "text/plain", 0, 0);
  probe.Build();
  auto reader = std::make_unique<CountingReader>(
      bytes, std::set<uint64_t>{probe.layout().clusters[0]});
  CountingReader* counter = reader.get();
  auto a = std::move(NewArchive(std::move(reader), bytes.size())).value();
  auto e = a->Find('C', "x");
  EXPECT_FALSE(a->Content(*e).ok());
  EXPECT_FALSE(a->Content(*e).ok());
  // Each failed attempt went back to the file, so the failure was not remembered.
  EXPECT_EQ(counter->hits(), 2);
}

TEST(DecodeTest, LimitsOnDecodedSize) {
  std::string body(5000, 'z');
  // The decoders take the body alone, so the info byte is cut off.
  std::string xz = MakeCluster(4, {body}).substr(1);
  std::string zs = MakeCluster(5, {body}).substr(1);
  // Two 4-byte offsets plus 5000 bytes make 5008; a limit of 5008 passes and 5007 fails.
  const size_t exact = ClusterBody(false, {body}).size();
  auto x_ok = XzDecode(xz, exact);
  ASSERT_TRUE(x_ok.ok()) << x_ok.error().text();
  EXPECT_EQ(x_ok->size, exact);
  auto x_big = XzDecode(xz, exact - 1);
  ASSERT_FALSE(x_big.ok());
  EXPECT_EQ(x_big.error().text(), "cluster too large");

  auto z_ok = ZstdDecode(zs, exact);
  ASSERT_TRUE(z_ok.ok()) << z_ok.error().text();
  EXPECT_EQ(z_ok->view(), ClusterBody(false, {body}));
  EXPECT_FALSE(ZstdDecode(zs, exact - 1).ok());

  // Two concatenated frames decode as one body.
  std::string two = zs + zs;
  auto z_two = ZstdDecode(two, 4 * exact);
  ASSERT_TRUE(z_two.ok()) << z_two.error().text();
  EXPECT_EQ(z_two->size, 2 * exact);
}

// A Zstandard frame written as a stream, in pieces, as most ZIM writers
// write clusters: its header declares no decoded size.
std::string StreamedFrame(const std::string& in) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  // Neither loop below enlarges this buffer, so it has to hold the whole frame from the start.
  std::string out(ZSTD_compressBound(in.size()) + 64, '\0');
  ZSTD_outBuffer dst{out.data(), out.size(), 0};
  for (size_t at = 0; at < in.size(); at += 70000) {
    ZSTD_inBuffer src{in.data() + at, std::min<size_t>(70000, in.size() - at),
                      0};
    // One call may take only part of the piece, so it is repeated until the input is used up.
    while (src.pos < src.size) {
      EXPECT_FALSE(
          ZSTD_isError(ZSTD_compressStream2(c, &dst, &src, ZSTD_e_continue)));
    }
  }
  // The end is signalled apart from the data. Given everything in a first call with ZSTD_e_end,
  // the library would know the total and could record it in the header.
  ZSTD_inBuffer none{nullptr, 0, 0};
  while (ZSTD_compressStream2(c, &dst, &none, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(c);
  out.resize(dst.pos);
  return out;
}

TEST(DecodeTest, StreamedFramesOfManyBlocks) {
  // The fixed seed gives the same text on each run.
  std::mt19937 rng(9);
  std::string text;
  while (text.size() < 1500000) text += std::to_string(rng() % 100000) + " ";
  const std::string frame = StreamedFrame(text);
  // Confirms the premise: with a declared size the decoder would take a different path to its
  // buffer size.
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()),
            ZSTD_CONTENTSIZE_UNKNOWN);
  // Alone, twice, and followed by a frame that declares its size.
  const std::string declared = MakeCluster(5, {"tail"}).substr(1);
  const std::string tail = ClusterBody(false, {"tail"});
  for (const auto& [in, want] :
       std::vector<std::pair<std::string, std::string>>{
           {frame, text},
           {frame + frame, text + text},
           {frame + declared, text + tail}}) {
    SCOPED_TRACE(want.size());
    // Unknown sizes are bounded by whole blocks, at least 12 * 131072 = 1572864 bytes for this
    // text. That exceeds the exact limit, so ZstdDecode falls back to its first guess and the
    // growing buffer.
    auto exact = ZstdDecode(in, want.size());
    ASSERT_TRUE(exact.ok()) << exact.error().text();
    // A plain comparison keeps a failure from printing megabytes of text.
    EXPECT_TRUE(exact->view() == want);
    EXPECT_FALSE(ZstdDecode(in, want.size() - 1).ok());
  }
  // Cut short inside a block.
  EXPECT_FALSE(ZstdDecode(frame.substr(0, frame.size() / 2), 1 << 24).ok());
}

}  // namespace
}  // namespace brm::zim
