/*
 * Tries names on both sides of the map name rule, among them its length limit.
 */
#include "server/mapname.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brm::server {
namespace {

TEST(ValidMapNameTest, Rule) {
  for (const std::string& ok :
       std::vector<std::string>{"a", "florida", "florida-terrain", "us_east.v2",
                                "-x", "Assets", std::string(100, 'z')}) {
    EXPECT_TRUE(ValidMapName(ok)) << ok;
  }
  // The explicit length 3 keeps the zero byte in the string; otherwise it would be "a", a valid
  // name.
  for (const std::string& bad : std::vector<std::string>{
           "", "assets", ".hidden", "has space", "a/b", "caf\xC3\xA9",
           std::string(101, 'z'), std::string("a\0b", 3), "x\n"}) {
    EXPECT_FALSE(ValidMapName(bad)) << bad;
  }
}

}  // namespace
}  // namespace brm::server
