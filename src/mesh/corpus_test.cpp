// Runs every committed fuzz seed through the frame decoders and a client,
// so the ordinary and sanitizer builds check them without libFuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "mesh/fuzz/pipeline.h"

namespace brm::mesh {
namespace {

TEST(MeshFuzzCorpusTest, EverySeedRuns) {
  const std::filesystem::path dir = "fuzz/corpus";
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  size_t seeds = 0;
  fuzz::PipelineCounts all;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    Result<std::string> seed = ReadFile(entry.path().string());
    ASSERT_TRUE(seed.ok()) << seed.error().text();
    fuzz::PipelineCounts n = fuzz::RunPipeline(*seed);
    ++seeds;
    all.frames += n.frames;
    all.started = all.started || n.started;
    all.contacts += n.contacts;
    all.channels += n.channels;
    all.received += n.received;
    all.sent += n.sent;
  }
  // The seeds are meant to carry a client through its start-up, its pushes
  // and its sends; a corpus that stops doing so has lost its value.
  EXPECT_GE(seeds, 10u);
  EXPECT_TRUE(all.started);
  EXPECT_GT(all.contacts, 0u);
  EXPECT_GT(all.channels, 0u);
  EXPECT_GT(all.received, 0u);
  EXPECT_GT(all.sent, 0u);
}

TEST(MeshFuzzCorpusTest, TheFullStartUpSeed) {
  Result<std::string> seed = ReadFile("fuzz/corpus/start_full");
  ASSERT_TRUE(seed.ok());
  fuzz::PipelineCounts n = fuzz::RunPipeline(*seed);
  EXPECT_TRUE(n.started);
  EXPECT_EQ(n.contacts, 3u);  // two listed, one pushed as new
  EXPECT_EQ(n.channels, 2u);
  EXPECT_EQ(n.received, 4u);
  EXPECT_EQ(n.sent, 2u);
}

}  // namespace
}  // namespace brm::mesh
