/*
 * Feeds hand-built byte streams to KissDecoder and compares the frames and drop reasons it
 * reports, then checks KissEncode's exact bytes and a round trip through both. The decoder tests
 * work through Harness, which collects both callbacks into vectors, so a test can also assert that
 * nothing else came out. Sync, escape and drop state last from one Feed to the next, so a test
 * takes a new Harness wherever it needs an unsynced decoder.
 */
#include "aprs/kiss.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brm::aprs {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The length comes from the list, so 0x00 bytes are kept.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// A decoder with the frames and counted reasons it produced.
struct Harness {
  std::vector<std::string> frames;
  std::vector<std::string> counts;
  // The callback holds this, so a Harness must stay where it was built. counts is declared first
  // and therefore outlives the decoder that writes to it.
  KissDecoder dec{[this](std::string_view r) { counts.emplace_back(r); }};

  void Feed(std::string_view chunk) {
    dec.Feed(chunk,
             [this](std::string_view body) { frames.emplace_back(body); });
  }
};

TEST(KissDecoderTest, IgnoresBytesBeforeFirstFrameEnd) {
  Harness h;
  h.Feed(Bytes({0x00, 'x', 'y', 0xC0, 0x00, 'a', 'b', 0xC0}));
  EXPECT_THAT(h.frames, ElementsAre("ab"));
  EXPECT_THAT(h.counts, IsEmpty());
}

TEST(KissDecoderTest, BackToBackFrameEndsAreSilent) {
  Harness h;
  h.Feed(Bytes({0xC0, 0xC0, 0xC0}));
  EXPECT_THAT(h.frames, IsEmpty());
  EXPECT_THAT(h.counts, IsEmpty());
}

TEST(KissDecoderTest, UnescapesAcrossChunks) {
  Harness h;
  std::string stream =
      Bytes({0xC0, 0x00, 'a', 0xDB, 0xDC, 'b', 0xDB, 0xDD, 0xC0});
  // One byte per chunk splits both escape pairs, so the pending escape has to survive between
  // calls.
  for (char c : stream) h.Feed(std::string(1, c));
  EXPECT_THAT(h.frames, ElementsAre(Bytes({'a', 0xC0, 'b', 0xDB})));
}

TEST(KissDecoderTest, EscapeBeforeFrameEndIsBadEscape) {
  Harness h;
  h.Feed(Bytes({0xC0, 0x00, 'a', 0xDB, 0xC0}));
  EXPECT_THAT(h.frames, IsEmpty());
  EXPECT_THAT(h.counts, ElementsAre("kiss_bad_escape"));
}

TEST(KissDecoderTest, BadEscapeDropsUntilNextFrameEnd) {
  Harness h;
  // The second DB lies in discarded bytes: it must neither count again nor swallow the C0, which
  // also opens the "ok" frame.
  h.Feed(Bytes(
      {0xC0, 0x00, 'a', 0xDB, 'q', 'b', 0xDB, 0xC0, 0x00, 'o', 'k', 0xC0}));
  EXPECT_THAT(h.counts, ElementsAre("kiss_bad_escape"));
  EXPECT_THAT(h.frames, ElementsAre("ok"));
}

TEST(KissDecoderTest, FrameLimitIncludesTypeByte) {
  Harness h;
  // 1 type byte + 1023 x = 1024, exactly the limit; the second stream has one x more.
  std::string full =
      Bytes({0xC0, 0x00}) + std::string(kKissMaxFrame - 1, 'x') + Bytes({0xC0});
  h.Feed(full);
  ASSERT_EQ(h.frames.size(), 1u);
  EXPECT_EQ(h.frames[0].size(), kKissMaxFrame - 1);
  EXPECT_THAT(h.counts, IsEmpty());

  Harness over;
  over.Feed(Bytes({0xC0, 0x00}) + std::string(kKissMaxFrame, 'x') +
            Bytes({0xC0, 0x00, 'n', 0xC0}));
  EXPECT_THAT(over.counts, ElementsAre("kiss_too_long"));
  EXPECT_THAT(over.frames, ElementsAre("n"));
}

TEST(KissDecoderTest, EndlessStreamCountsOnce) {
  Harness h;
  h.Feed(Bytes({0xC0, 0x00}));
  // The limit is passed in the second chunk (1 + 2000 > 1024); the later ones must add no count.
  for (int i = 0; i < 10; ++i) h.Feed(std::string(1000, 'x'));
  EXPECT_THAT(h.counts, ElementsAre("kiss_too_long"));
  EXPECT_THAT(h.frames, IsEmpty());
}

TEST(KissDecoderTest, TypeByte) {
  struct Case {
    int type;
    bool data;
  };
  // Data types here have the low four bits zero, whatever the high four hold.
  for (Case c : {Case{0x00, true}, Case{0x10, true}, Case{0xF0, true},
                 Case{0x01, false}, Case{0x06, false}, Case{0xFF, false}}) {
    SCOPED_TRACE(c.type);
    Harness h;
    h.Feed(Bytes({0xC0, c.type, 'z', 0xC0}));
    if (c.data) {
      EXPECT_THAT(h.frames, ElementsAre("z"));
      EXPECT_THAT(h.counts, IsEmpty());
    } else {
      EXPECT_THAT(h.frames, IsEmpty());
      EXPECT_THAT(h.counts, ElementsAre("kiss_other"));
    }
  }
}

TEST(KissDecoderTest, TypeByteAloneGivesEmptyBody) {
  Harness h;
  h.Feed(Bytes({0xC0, 0x00, 0xC0}));
  EXPECT_THAT(h.frames, ElementsAre(""));
}

TEST(KissDecoderTest, ResetForgetsSyncAndPartialFrame) {
  Harness h;
  h.Feed(Bytes({0xC0, 0x00, 'a', 'b'}));
  h.dec.Reset();
  // Not synced again: these bytes precede the first frame end.
  h.Feed(Bytes({'c', 0xC0, 0x00, 'd', 0xC0}));
  EXPECT_THAT(h.frames, ElementsAre("d"));
  EXPECT_THAT(h.counts, IsEmpty());
}

TEST(KissEncodeTest, EscapesAndFrames) {
  EXPECT_EQ(KissEncode(Bytes({'a', 0xC0, 0xDB, 'b'})),
            Bytes({0xC0, 0x00, 'a', 0xDB, 0xDC, 0xDB, 0xDD, 'b', 0xC0}));
  EXPECT_EQ(KissEncode(""), Bytes({0xC0, 0x00, 0xC0}));
}

TEST(KissEncodeTest, DecoderReadsWhatEncoderWrites) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  Harness h;
  h.Feed(KissEncode(all));
  EXPECT_THAT(h.frames, ElementsAre(all));
}

}  // namespace
}  // namespace brm::aprs
