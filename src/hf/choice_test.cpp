/*
 * Pins down how a file is judged for a device, which file of a list is recommended, and the exact
 * JSON text of the records. The judging tests build their files with one helper and pass plain
 * numbers for memory, overhead and free space, so they need neither a network nor a real device.
 * Boundary values appear on both sides of the limits, and sizes near the ends of int64 show that
 * sums and differences do not wrap.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "hf/hf.h"

namespace brm::hf {
namespace {

using ::testing::HasSubstr;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kGB = 1000000000;

// The default digest gets a file past the checksum test; pass "" to reach "no_hash". The label is
// derived from the name, so a test chooses it by naming the file.
File F(std::string name, int64_t size, std::string sha = std::string(64, 'a')) {
  return {name, Quant(name), size, sha};
}

TEST(CheckTest, TheFirstTestThatHoldsDecides) {
  struct Case {
    File file;
    int64_t memory, overhead, free;
    std::string state, reason;
  };
  // Members are file, memory, overhead, free, state and reason, in that order. Memory 0 and free
  // -1 switch their tests off, so a row can aim at one branch.
  const Case cases[] = {
      // Unknown memory and space: any single file with a checksum is fine.
      {F("m.gguf", 5 * kGB), 0, kGB, -1, "ok", ""},
      // A split set is refused before the missing checksum is looked at.
      {F("m-00001-of-00002.gguf", 1, ""), 0, 0, -1, "multipart",
       "This model comes in several files. Brindlemarsh downloads single-file "
       "models only."},
      {F("m.gguf", 1, ""), 0, 0, -1, "no_hash",
       "Hugging Face gives no checksum for this file."},
      {F("m.gguf", 4 * kGB), 4 * kGB, kGB, -1, "too_big",
       "Needs about 5.0 GB; this device has 4.0 GB."},
      // Exactly enough memory is enough.
      {F("m.gguf", 4 * kGB), 5 * kGB, kGB, -1, "ok", ""},
      {F("m.gguf", 3 * kGB), 0, kGB, 2 * kGB, "no_space",
       "Needs 3.0 GB, 2.0 GB free."},
      {F("m.gguf", 3 * kGB), 0, kGB, 3 * kGB, "ok", ""},
      {F("m.gguf", 300000000), 0, 0, 0, "no_space", "Needs 300 MB, 0 MB free."},
      // A size near the top of the range does not wrap into a small need.
      {F("m.gguf", kMax - 5), 8 * kGB, kGB, -1, "too_big",
       "Needs about 9223372036.9 GB; this device has 8.0 GB."},
  };
  for (const Case& c : cases) {
    Choice got = Check(c.file, c.memory, c.overhead, c.free, {});
    // Nearly every row uses the same file name, so the size is printed too to tell which one
    // failed.
    EXPECT_EQ(got.state, c.state) << c.file.file << " " << c.file.size;
    EXPECT_EQ(got.reason, c.reason) << c.file.file << " " << c.file.size;
    EXPECT_EQ(got.file.file, c.file.file);
  }
  // The need itself is held at the top of the range, not just the verdict; an ordinary sum stays
  // exact.
  EXPECT_EQ(Check(F("m.gguf", kMax), 0, kGB, -1, {}).need, kMax);
  EXPECT_EQ(Check(F("m.gguf", 7), 0, 3, -1, {}).need, 10);
}

TEST(CheckTest, APartialDownloadCountsTowardsTheSpace) {
  std::string asked;
  auto partial = [&](std::string_view name) -> int64_t {
    asked = std::string(name);
    return 2 * kGB;
  };
  // 3 GB less the 2 GB already there leaves 1 GB, exactly what is free, so the file fits.
  Choice c = Check(F("big.gguf", 3 * kGB), 0, kGB, kGB, partial);
  EXPECT_EQ(c.state, "ok");
  EXPECT_EQ(asked, "big.gguf");
  // One byte less is too little. The text says 1000 MB because 999999999 is below the 10^9 bytes
  // where Size() changes to GB, and rounds up.
  c = Check(F("big.gguf", 3 * kGB), 0, kGB, kGB - 1, partial);
  EXPECT_EQ(c.state, "no_space");
  EXPECT_EQ(c.reason, "Needs 1.0 GB, 1000 MB free.");
  // A partial count far below zero must not wrap the remaining size.
  auto broken = [](std::string_view) {
    return std::numeric_limits<int64_t>::min();
  };
  // Held at the highest int64, the remainder exceeds the 10 GB free; wrapped, it would be negative
  // and pass.
  EXPECT_EQ(Check(F("m.gguf", kGB), 0, 0, 10 * kGB, broken).state, "no_space");
}

TEST(PlanTest, RecommendsTheFirstFittingQ4KMElseTheLargest) {
  // Gives the index of the recommended choice, or -1 for none, and fails the test if a second one
  // is flagged.
  auto recommended = [](const std::vector<Choice>& plan) {
    int at = -1;
    for (size_t i = 0; i < plan.size(); ++i) {
      if (plan[i].recommended) {
        EXPECT_EQ(at, -1) << "two recommended";
        at = static_cast<int>(i);
      }
    }
    return at;
  };
  std::vector<File> files{F("a.gguf", 1), F("b.gguf", 3), F("c.gguf", 3)};
  EXPECT_EQ(recommended(Plan(files, 0, 0, -1, {})), 1);
  files.push_back(F("d-Q4_K_M.gguf", 2));
  // The label outranks size: the new file of 2 bytes wins over those of 3.
  EXPECT_EQ(recommended(Plan(files, 0, 0, -1, {})), 3);
  // A Q4_K_M that does not fit is passed over for the first of the largest.
  files.back().size = 100;
  // At 100 bytes against a memory of 50 it becomes "too_big", so the choice falls back to size.
  EXPECT_EQ(recommended(Plan(files, 50, 0, -1, {})), 1);
  // Nothing fits: nothing is recommended, and every file is judged.
  std::vector<Choice> none = Plan(files, 0, 0, 0, {});
  EXPECT_EQ(recommended(none), -1);
  // Stops the test on a mismatch, since the loop below indexes both lists together.
  ASSERT_EQ(none.size(), files.size());
  for (size_t i = 0; i < none.size(); ++i) {
    EXPECT_EQ(none[i].file.file, files[i].file);
    EXPECT_EQ(none[i].state, "no_space");
  }
  EXPECT_TRUE(Plan({}, 0, 0, -1, {}).empty());
}

TEST(JSONTest, ChoiceAndRepoMembers) {
  Choice c = Check(F("m-Q8_0.gguf", 10), 0, 5, -1, {});
  // The need is 10 + 5. Name and reason are empty and so left out, while recommended is written
  // even when false.
  EXPECT_EQ(json::Dump(ToJSON(c)),
            R"({"file":"m-Q8_0.gguf","quant":"Q8_0","size":10,"sha256":")" +
                std::string(64, 'a') +
                R"(","need":15,"state":"ok","recommended":false})");
  c.name = "M Q8_0";
  c.reason = "r";
  EXPECT_THAT(
      json::Dump(ToJSON(c)),
      HasSubstr(R"("name":"M Q8_0","need":15,"state":"ok","reason":"r")"));
  // The repository holds a file, yet the expected text has no trace of it, nor of the two empty
  // licence members.
  Repo r{"o/n", "o", "MIT", "", "", true, {F("x.gguf", 1)}};
  EXPECT_EQ(json::Dump(ToJSON(r)),
            R"({"repo":"o/n","maker":"o","licence":"MIT","gated":true})");
  Result hit{"o/n", "o", 5, 2, false, true, ""};
  EXPECT_EQ(
      json::Dump(ToJSON(hit)),
      R"({"id":"o/n","author":"o","downloads":5,"likes":2,"gated":false,"private":true})");
}

}  // namespace
}  // namespace brm::hf
