// End-to-end tests of the program's entry: flags, usage, exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cmd/brindlemarsh/testing/run.h"

namespace brm::cli {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::RunResult;

// Gives each test a new, empty home folder. The default data folder lies under HOME, so tests
// neither touch the user's own data nor see what another test left behind.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/brm-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // Runs with a private home so the default data folder is ours.
  RunResult Go(const std::vector<std::string>& args,
               std::map<std::string, std::string> env = {}) {
    // emplace keeps an entry that is already there, so a test that passes its own HOME wins over
    // the private one.
    env.emplace("HOME", home_);
    return testing::Run(BRINDLEMARSH_BIN, args, env);
  }
  std::string DefaultData() const {
    return home_ + "/.local/share/brindlemarsh";
  }

  std::string home_;
};

TEST_F(ProgramTest, VersionFlagAndWord) {
  RunResult r = Go({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "brindlemarsh 1.0.6\n");
  EXPECT_EQ(r.err, "");
  r = Go({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "brindlemarsh 1.0.6\n");
}

TEST_F(ProgramTest, UsageTextIsExact) {
  RunResult r = Go({});
  // A missing command is a usage error with status 2; asking for help prints the same text to
  // standard error but succeeds.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(
      r.err,
      StartsWith(
          "Brindlemarsh: offline AI and knowledge that works with no "
          "network.\n\nUsage: brindlemarsh [--data DIR] <command> "
          "[arguments]\n\nUse it in the terminal:\n  ask \"question\"        "
          "Answer one question from the library, with sources.\n"
          "                        --model NAME picks a model; --no-library "
          "skips search.\n"));
  EXPECT_THAT(
      r.err,
      HasSubstr(
          "\n  index [--all | FILE]  Build the full-text index for one or "
          "every ZIM.\n"));
  EXPECT_THAT(
      r.err,
      HasSubstr(
          "\n  version               Print the version.\n\nThe data folder"));
  EXPECT_THAT(r.err, EndsWith("It is --data, else\n$BRINDLEMARSH_DATA, else " +
                              DefaultData() + ".\n"));
}

TEST_F(ProgramTest, HelpFormsSucceed) {
  // After "--" the "-h" is no longer parsed as a flag, yet it must still be taken as a request for
  // help.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"help"},
                                               {"-h"},
                                               {"--help"},
                                               {"--", "-h"},
                                               {"-help"}}) {
    RunResult r = Go(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_THAT(r.err, StartsWith("Brindlemarsh: offline AI")) << args[0];
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(ProgramTest, UnknownCommandAndFlagErrors) {
  RunResult r = Go({"Search"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(
      r.err,
      StartsWith("unknown command \"Search\"\n\nBrindlemarsh: offline AI"));
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--nope", "packs"}, "flag provided but not defined: -nope"},
      {{"--data"}, "flag needs an argument: -data"},
      {{"--version=maybe"},
       "invalid boolean value \"maybe\" for -version: parse error"},
      {{"---data", "x"}, "bad flag syntax: ---data"},
  };
  for (const auto& c : cases) {
    r = Go(c.args);
    EXPECT_EQ(r.status, 2) << c.first_line;
    // A flag error is followed directly by the usage text, while the unknown command above has a
    // blank line in between.
    EXPECT_THAT(r.err, StartsWith(c.first_line + "\nBrindlemarsh: offline AI"))
        << r.err;
  }
}

TEST_F(ProgramTest, DefaultFolderIsMadeOnlyWhenItIsTheDefault) {
  RunResult r = Go({"version"});
  ASSERT_EQ(r.status, 0);
  struct stat st {};
  ASSERT_EQ(stat(DefaultData().c_str(), &st), 0);
  // The mask drops the file type bits. The default folder must be open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A named folder is never made.
  std::string named = home_ + "/elsewhere";
  r = Go({"--data", named, "version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(stat(named.c_str(), &st), 0);
  // A folder named by the environment variable counts as named too, just like one given with
  // --data.
  r = Go({"version"}, {{"BRINDLEMARSH_DATA", named}});
  EXPECT_NE(stat(named.c_str(), &st), 0);
}

TEST_F(ProgramTest, UncreatableDefaultFolderFailsCommandsButNotTheFlag) {
  // A file where the data folder's parent should be.
  std::filesystem::create_directories(home_ + "/.local");
  // Opening the stream creates an empty file, so .local/share is not a folder and nothing can be
  // made beneath it.
  ASSERT_TRUE(std::ofstream(home_ + "/.local/share").good());
  // The flag is answered without the data folder, but the command word needs the folder first and
  // so fails.
  RunResult r = Go({"--version"});
  EXPECT_EQ(r.status, 0);
  r = Go({"version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("brindlemarsh: "));
  // Exactly one newline means a single error line, without the usage text after it.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

}  // namespace
}  // namespace brm::cli
