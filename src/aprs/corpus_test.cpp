// Runs every committed fuzz seed through the receive path, so the ordinary
// and sanitizer builds check them without libFuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "aprs/fuzz/pipeline.h"
#include "base/files.h"

namespace brm::aprs {
namespace {

TEST(FuzzCorpusTest, EverySeedRuns) {
  const std::filesystem::path dir = "fuzz/corpus";
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  size_t seeds = 0, frames = 0, packets = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    Result<std::string> seed = ReadFile(entry.path().string());
    ASSERT_TRUE(seed.ok()) << seed.error().text();
    fuzz::PipelineCounts n = fuzz::RunPipeline(*seed);
    ++seeds;
    frames += n.frames;
    packets += n.packets;
  }
  // The seeds are meant to reach the parser both as KISS frames and as
  // monitor lines; a corpus that stops doing so has lost its value.
  EXPECT_GE(seeds, 10u);
  EXPECT_GT(frames, 0u);
  EXPECT_GT(packets, 0u);
}

}  // namespace
}  // namespace brm::aprs
