// Terminal session: wrapping, styling, and search and read on the real
// program over the built-in field guide.
#include "cmd/brindlemarsh/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/files.h"
#include "cmd/brindlemarsh/testing/run.h"

namespace brm::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(WrapTextTest, Rules) {
  const std::tuple<std::string, int, std::string> cases[] = {
      {"one two three", 7, "one two\nthree"},
      {"  lead   and  runs ", 80, "lead and runs"},
      {"a\n\nb\n\n\n", 80, "a\n\nb"},
      {"short " + std::string(12, 'x') + " end", 10,
       "short\n" + std::string(12, 'x') + "\nend"},
      {"caf\xC3\xA9 caf\xC3\xA9", 9,
       "caf\xC3\xA9 caf\xC3\xA9"},  // characters, not bytes
      {"", 10, ""},
  };
  for (const auto& [in, width, want] : cases)
    EXPECT_EQ(WrapText(in, width), want) << in;
}

TEST(StyleTest, EscapesOnlyWhenOn) {
  EXPECT_EQ(Style(true).Accent("[1]"), "\x1b[38;5;111m[1]\x1b[0m");
  EXPECT_EQ(Style(true).Dim("d"), "\x1b[2md\x1b[0m");
  EXPECT_EQ(Style(true).Bold("b"), "\x1b[1mb\x1b[0m");
  EXPECT_EQ(Style(false).Bold("b"), "b");
}

class TerminalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/brm-session-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = new std::string(tmpl);
    ASSERT_TRUE(WriteFileAtomic(*root_ + "/config.json", "{}\n").ok());
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf " + *root_).c_str());
    delete root_;
  }
  testing::RunResult Go(const std::vector<std::string>& args) {
    std::vector<std::string> full{"--data", *root_};
    full.insert(full.end(), args.begin(), args.end());
    return testing::Run(BRINDLEMARSH_BIN, full, {{"HOME", *root_}});
  }
  static std::string* root_;
};
std::string* TerminalTest::root_ = nullptr;

TEST_F(TerminalTest, SearchFindsGuidesWithoutEscapesInAPipe) {
  testing::RunResult r = Go({"search", "-n", "3", "carbon", "monoxide"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith(" 1. "));
  EXPECT_THAT(r.out, HasSubstr("  Brindlemarsh Field Guide\n    "));
  EXPECT_THAT(r.out, Not(HasSubstr(" 4. ")));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
  r = Go({"search", "zzqqxxyy"});
  EXPECT_EQ(r.out, "Nothing found for \"zzqqxxyy\".\n");
  // Flags after the words are words: "-n 1" limits nothing.
  r = Go({"search", "water", "-n", "1"});
  EXPECT_THAT(r.out, HasSubstr("\n 2. "));
  r = Go({"search", "  "});
  EXPECT_EQ(r.err,
            "brindlemarsh: usage: brindlemarsh search [--rerank] [-n 10] "
            "\"words\"\n");
}

TEST_F(TerminalTest, ReadPicksTheTitleWithoutRegardToCase) {
  testing::RunResult r =
      Go({"read", "knots:", "five", "that", "cover", "most", "jobs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(
      r.out,
      StartsWith(
          "Knots: five that cover most jobs\nBrindlemarsh Field Guide \xC2\xB7 "
          "http://127.0.0.1:8740/content/brindlemarsh-field-guide/knots\n\n"));
  EXPECT_THAT(r.out, HasSubstr("bowline"));
  r = Go({"read", "no", "such", "title", "zzqq"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "brindlemarsh: no article titled \"no such title zzqq\"; try "
            "`brindlemarsh search`\n");
  EXPECT_EQ(Go({"read"}).err,
            "brindlemarsh: usage: brindlemarsh read \"Article title\"\n");
}

TEST_F(TerminalTest, EmptyLibraryAndMissingSettings) {
  testing::RunResult r = testing::Run(
      BRINDLEMARSH_BIN, {"--data", "/nonexistent/brm", "search", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("brindlemarsh: "));
}

}  // namespace
}  // namespace brm::cli
