// Damaged archives: every byte flipped and every length cut off. Whatever
// the damage, opening and reading must end in a value or an error, never a
// crash, hang or runaway allocation; and Verify must notice every change.
// Meant to run under the sanitizers as well.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "zim/archive.h"
#include "zim/testing/builder.h"

namespace brm::zim {
namespace {

using testing::Builder;

// Covers stored, XZ and Zstandard clusters, 64-bit offsets, parameters, redirects and a deleted
// entry, so damage can land in each kind of record. Keep it small: the tests below reopen and
// reread it several times for each byte.
std::string Sample() {
  Builder b;
  b.Version(6, 1)
      .ClusterInfo(1)
      .Add('C', "index", "Home", "text/html", "<h1>Home</h1>")
      .Add('C', "style.css", "", "text/css", "body{}")
      .ClusterInfo(4)
      .Add('C', "water", "Water", "text/html", std::string(300, 'w'))
      .Add('C', "fire", "Fire", "text/html", "<p>fire</p>", "params")
      .ClusterInfo(5)
      .Add('C', "shelter", "Shelter", "text/html", std::string(200, 's'))
      .Add('M', "Title", "", "text/plain", "Sample")
      .ClusterInfo(0x15)
      .Add('C', "food", "Food", "text/html", "<p>food</p>")
      .Add('M', "Language", "", "text/plain", "eng")
      .Redirect('C', "home", "Home page", 'C', "index")
      .Redirect('W', "mainPage", "", 'C', "index")
      .Special('C', "gone", 0xFFFD)
      .MainPage('C', "index")
      .FrontListing('C');
  return b.Build();
}

// Exercises every read path; returns how many operations succeeded so that
// the work cannot be optimised away.
int ReadEverything(const Archive& a) {
  int ok = 0;
  const uint32_t n = a.header().entry_count;
  // Goes two past the end to try numbers that must be refused. The cap of 64 matters because a
  // damaged header can claim billions of entries.
  for (uint32_t i = 0; i < n + 2 && i < 64; ++i) {
    auto e = a.EntryAt(i);
    // Failures are expected on damaged input and simply skipped; only a crash or a hang would be
    // wrong here.
    if (!e.ok()) continue;
    ++ok;
    if (a.Resolve(*e).ok()) ++ok;
    auto c = a.Content(*e);
    if (c.ok()) ok += static_cast<int>(c->size() > 0);
    if (a.Find(e->ns, e->path).ok()) ++ok;
  }
  for (const char* p : {"index", "water", "food", "nothing"}) {
    if (a.Find('C', p).ok()) ++ok;
  }
  if (a.MainPage().ok()) ++ok;
  ok += static_cast<int>(a.Metadata("Title").size());
  for (const char* q : {"h", "W", "fo", "s"}) {
    ok += static_cast<int>(a.SuggestTitles(q, 5).matches.size());
  }
  return ok;
}

// Hands the error back instead of recording a failure, since refusing to open is an accepted
// outcome for damaged bytes.
Result<std::unique_ptr<Archive>> OpenBytes(const std::string& bytes) {
  return NewArchive(std::make_unique<StringReaderAt>(bytes),
                    static_cast<int64_t>(bytes.size()));
}

// The baseline for the tests below: if Verify rejected even the intact sample, or ReadEverything
// did nothing, their expectations would hold without proving anything.
TEST(CorruptionTest, TheSampleIsSound) {
  auto a = OpenBytes(Sample());
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE((*a)->Verify().ok());
  EXPECT_GT(ReadEverything(**a), 20);
  for (const char* p :
       {"index", "style.css", "water", "fire", "shelter", "food"}) {
    EXPECT_TRUE((*a)->Content(*(*a)->Find('C', p)).ok()) << p;
  }
}

TEST(CorruptionTest, FlippedBytes) {
  const std::string good = Sample();
  for (size_t at = 0; at < good.size(); ++at) {
    // Flips the lowest bit, the highest bit and all eight. No mask is zero, so the byte really
    // changes; 0x04 ^ 0x01 = 0x05, for example, turns an XZ cluster into a Zstandard one.
    for (unsigned char mask : {0x01, 0x80, 0xFF}) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ mask);
      auto a = OpenBytes(bad);
      if (!a.ok()) continue;
      ReadEverything(**a);
      EXPECT_FALSE((*a)->Verify().ok())
          << "byte " << at << " mask " << int(mask);
    }
  }
}

TEST(CorruptionTest, LargeValuesInEveryWord) {
  // Offsets and counts replaced by values that overflow naive arithmetic.
  const std::string good = Sample();
  // The step of 2 also places values across field borders. The Verify check needs each write to
  // change something, so the sample must not already hold one of these values at a tried position.
  for (size_t at = 0; at + 8 <= good.size(); at += 2) {
    // The second value is 2^64 - 8, so adding 8 wraps to exactly 0; 2^63 turns negative when
    // converted to a signed 64-bit number.
    for (uint64_t v : {~uint64_t{0}, ~uint64_t{0} - 7, uint64_t{1} << 63,
                       uint64_t{0xFFFFFFFF}}) {
      std::string bad = good;
      testing::PutU64(bad, at, v);
      auto a = OpenBytes(bad);
      if (!a.ok()) continue;
      ReadEverything(**a);
      EXPECT_FALSE((*a)->Verify().ok()) << "at " << at;
    }
  }
}

TEST(CorruptionTest, TruncatedFiles) {
  const std::string good = Sample();
  for (size_t len = 0; len < good.size(); ++len) {
    auto a = OpenBytes(good.substr(0, len));
    if (!a.ok()) continue;
    ReadEverything(**a);
    EXPECT_FALSE((*a)->Verify().ok()) << "length " << len;
  }
}

TEST(CorruptionTest, FileThatShrinksAfterOpening) {
  const std::string good = Sample();
  std::string path = testing::WriteTemp("shrink.zim", good);
  auto a = Open(path);
  ASSERT_TRUE(a.ok());
  // 200 bytes keep the 80-byte header, but the archive was opened at full length and still holds
  // positions past the new end.
  ASSERT_EQ(::truncate(path.c_str(), 200), 0);
  ReadEverything(**a);
  auto v = (*a)->Verify();
  ASSERT_FALSE(v.ok());
  // Matches the error's identity, so wording added around it does not matter.
  EXPECT_TRUE(Is(v.error(), ErrUnexpectedEOF)) << v.error().text();
}

}  // namespace
}  // namespace brm::zim
