/*
 * Checks how the data folder is chosen, mostly with invented environments so that the results do
 * not depend on the machine running the tests. Env() turns a map into an EnvLookup, which
 * DataRoot() and DefaultDataFor() take in place of the process environment; the last test confirms
 * that Prepare() leaves a named folder uncreated.
 */
#include "config/dataroot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "base/path.h"
#include "config/config.h"

namespace brm::config {
namespace {

// The lambda owns its map, so the lookup stays valid after the arguments are gone. A name not in
// the map reads as empty, as ProcessEnv() does for an unset variable.
EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(DataRootTest, FlagThenVariablesInOrderThenDefault) {
  auto all = Env({{"BRINDLEMARSH_DATA", "/b"},
                  {"QUORVANE_DATA", "/q"},
                  {"TESSMOOR_DATA", "/t"},
                  {"WYNDREL_DATA", "/w"}});
  EXPECT_EQ(DataRoot("/flag/", all), "/flag/");  // used as given
  EXPECT_EQ(DataRoot("", all), "/b");
  EXPECT_EQ(DataRoot("", Env({{"BRINDLEMARSH_DATA", ""},
                              {"TESSMOOR_DATA", "/t"},
                              {"WYNDREL_DATA", "/w"}})),
            "/t");
  EXPECT_EQ(
      DataRoot("", Env({{"BRINDLEMARSH_DATA", ""}, {"WYNDREL_DATA", "rel/w"}})),
      "rel/w");
  // The fallback is the cached default of the real process, not one worked out from the empty map.
  EXPECT_EQ(DataRoot("", Env({})), DefaultData());
}

TEST(DefaultDataForTest, EachPlatform) {
  const std::string sep = "/";
  // Joins by the running platform's rules, as the code under test does, so the expected paths use
  // the same separator.
  auto j = [&](std::initializer_list<std::string_view> parts) {
    return JoinPath(parts);
  };
  struct Case {
    const char* platform;
    std::map<std::string, std::string> env;
    const char* home;
    std::string want;
  } cases[] = {
      {"windows",
       {{"LOCALAPPDATA", "/lad"}},
       "/h",
       j({"/lad", "Brindlemarsh"})},
      {"windows", {}, "/h", j({"/h", "AppData", "Local", "Brindlemarsh"})},
      {"darwin",
       {{"XDG_DATA_HOME", "/x"}},
       "/h",
       j({"/h", "Library", "Application Support", "Brindlemarsh"})},
      {"linux", {{"XDG_DATA_HOME", "/x/"}}, "/h", "/x" + sep + "brindlemarsh"},
      {"linux",
       {{"XDG_DATA_HOME", "rel/x"}},
       "/h",
       j({"/h", ".local", "share", "brindlemarsh"})},
      {"freebsd", {}, "/h", j({"/h", ".local", "share", "brindlemarsh"})},
      // No home folder: the path is relative.
      {"linux", {}, "", j({".local", "share", "brindlemarsh"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultDataFor(c.platform, Env(c.env), c.home), c.want)
        << c.platform << " home=" << c.home;
  }
#ifndef _WIN32
  // Written-out paths back up the table, whose expectations mostly come from the same JoinPath as
  // the code under test.
  EXPECT_EQ(DefaultDataFor("linux", Env({}), "/home/ann"),
            "/home/ann/.local/share/brindlemarsh");
  EXPECT_EQ(DefaultDataFor("windows", Env({}), "/home/ann"),
            "/home/ann/AppData/Local/Brindlemarsh");
#endif
}

TEST(PrepareTest, OnlyTheDefaultFolderIsMade) {
  // Prepare() reports success without making the folder, so its absence first shows up as an error
  // from Load().
  std::string other = ::testing::TempDir() + "brm-prepare-other/sub";
  ASSERT_TRUE(Prepare(other).ok());
  struct stat st {};
  EXPECT_NE(::stat(other.c_str(), &st), 0);
  Result<Config> c = Load(other);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text(),
            "data folder \"" + other +
                "\" is missing; create it or set --data / BRINDLEMARSH_DATA");
}

}  // namespace
}  // namespace brm::config
