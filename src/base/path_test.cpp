/*
 * Checks cleaning through a table of inputs and joining through single calls.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace brm {
namespace {

TEST(PathTest, CleanPath) {
  // In "a/../.." the first ".." removes a and the second finds nothing, so ".." remains. "..." and
  // "..b" are ordinary names.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"a//b/../c", "a/c"},
      {"a/./b/../c//d/", "a/c/d"},
      {"../a/..", ".."},
      {"../../a", "../../a"},
      {"a/../..", ".."},
      {"/../a", "/a"},
      {"/..", "/"},
      {"/", "/"},
      {"//a//", "/a"},
      {"a/b/c/../../..", "."},
      {"...", "..."},
      {"a/..b/.c", "a/..b/.c"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(PathTest, JoinPathSkipsEmptyElementsAndCleans) {
  EXPECT_EQ(JoinPath({"/a/", "b"}), "/a/b");
  EXPECT_EQ(JoinPath({"", "b"}), "b");
  EXPECT_EQ(JoinPath({"a", "", "b"}), "a/b");
  EXPECT_EQ(JoinPath({"a", ""}), "a");
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(JoinPath({"a/./b/../c", "d"}), "a/c/d");
  // Joined as "/../x" before cleaning, so the ".." goes at the root and x is kept.
  EXPECT_EQ(JoinPath({"/..", "x"}), "/x");
  EXPECT_EQ(JoinPath({"../a", "x"}), "../a/x");
  EXPECT_TRUE(IsAbsPath("/x"));
  EXPECT_FALSE(IsAbsPath("x/y"));
  EXPECT_FALSE(IsAbsPath(""));
}

}  // namespace
}  // namespace brm
