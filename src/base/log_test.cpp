/*
 * Captures log lines through a sink to check the time prefix, the removal of control characters
 * and the one-line rule.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "re2/re2.h"

namespace brm {
namespace {

TEST(LogTest, OneCleanLineWithTheTimeOfDay) {
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  Logf("library: skipping %s: %v", "evil\x1b[2J\nname.zim",
       Error("bad\tthing\n"));
  LogLine("plain\n");
  // Reset before the assertions: a failing ASSERT returns at once, and the sink refers to the
  // local vector.
  SetLogSink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  std::string rest;
  ASSERT_TRUE(RE2::FullMatch(lines[0], R"(\d\d:\d\d:\d\d (.*)\n)", &rest))
      << lines[0];
  EXPECT_EQ(rest, "library: skipping evil[2J name.zim: bad thing");
  EXPECT_EQ(lines[1].substr(8), " plain\n");
}

}  // namespace
}  // namespace brm
