// Runs every committed fuzz seed through the receive path, so the ordinary
// and sanitizer builds check them without libFuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "aprs/fuzz/pipeline.h"
#include "aprs/testing/hub_fixture.h"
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

// The same seeds through a hub with the gate open, each on a connection of
// its own: it counts exactly the frames a fresh decoder delivers, and its
// tables stay within their bounds.
class FuzzCorpusHubTest : public testing::HubFixture {};

TEST_F(FuzzCorpusHubTest, EverySeedRunsThroughTheHub) {
  Make();
  OpenAndConnect();
  int64_t frames = 0;
  for (const auto& entry : std::filesystem::directory_iterator("fuzz/corpus")) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    Result<std::string> seed = ReadFile(entry.path().string());
    ASSERT_TRUE(seed.ok());
    frames += static_cast<int64_t>(fuzz::RunPipeline(*seed).frames);
    hub_->Connected();  // each seed is a stream of its own
    hub_->Bytes(*seed);
    for (const std::string& line : Split(*seed, "\n")) hub_->Feed(line);
    clock_.Advance(std::chrono::seconds(5));
    hub_->Step();
  }
  EXPECT_EQ(hub_->Status().counters["frames"], frames);
  EXPECT_FALSE(hub_->Stations().empty());
  EXPECT_LE(hub_->Messages().size(), kMaxMessages);
}

}  // namespace
}  // namespace brm::aprs
