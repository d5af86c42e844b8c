// Terminal session: wrapping, styling, and search and read on the real
// program over the built-in field guide.
#include "cmd/brindlemarsh/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/files.h"
#include "cmd/brindlemarsh/testing/run.h"
#include "zim/zimwriter/writer.h"

namespace brm::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Covers the greedy filling, collapsed blanks, kept empty lines inside the text and dropped ones
// at its end.
TEST(WrapTextTest, Rules) {
  // In the long-word row 5 + 1 + 12 = 18 is over 10, so the x's move to a line of their own, and
  // 12 + 1 + 3 = 16 moves "end" down too. The accented row is 4 + 1 + 4 = 9 characters and just
  // fits, while its 11 bytes would not.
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

// Builds Style directly, so neither a console nor NO_COLOR plays a part.
TEST(StyleTest, EscapesOnlyWhenOn) {
  EXPECT_EQ(Style(true).Accent("[1]"), "\x1b[38;5;111m[1]\x1b[0m");
  EXPECT_EQ(Style(true).Dim("d"), "\x1b[2md\x1b[0m");
  EXPECT_EQ(Style(true).Bold("b"), "\x1b[1mb\x1b[0m");
  EXPECT_EQ(Style(false).Bold("b"), "b");
}

// Runs the built program with its output in a pipe. The tests share one data folder, so what one
// run writes there is present for the next.
class TerminalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // literal.
    char tmpl[] = "/tmp/brm-session-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = new std::string(tmpl);
    ASSERT_TRUE(WriteFileAtomic(*root_ + "/config.json", "{}\n").ok());
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*root_);
    delete root_;
  }
  testing::RunResult Go(const std::vector<std::string>& args) {
    // The --data option goes before the command word, and HOME is set to the same folder, which
    // keeps the user's own home out of the run.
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
  // Starting at the first hit also shows that no "title matches" note came before it, so the guide
  // has a full-text index.
  EXPECT_THAT(r.out, StartsWith(" 1. "));
  // Two spaces stand before the book's title, and the snippet begins on the next line with its
  // indent of four.
  EXPECT_THAT(r.out, HasSubstr("  Brindlemarsh Field Guide\n    "));
  EXPECT_THAT(r.out, Not(HasSubstr(" 4. ")));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
  r = Go({"search", "zzqqxxyy"});
  EXPECT_EQ(r.out, "Nothing found for \"zzqqxxyy\".\n");
  // Flags after the words are words: "-n 1" limits nothing.
  r = Go({"search", "water", "-n", "1"});
  // A second hit would be missing if the limit of 1 had been taken.
  EXPECT_THAT(r.out, HasSubstr("\n 2. "));
  r = Go({"search", "  "});
  // The argument is blank but present: it is the trimmed query that counts, not the number of
  // words.
  EXPECT_EQ(r.err,
            "brindlemarsh: usage: brindlemarsh search [--rerank] [-n 10] "
            "\"words\"\n");
}

TEST_F(TerminalTest, ReadPicksTheTitleWithoutRegardToCase) {
  testing::RunResult r =
      Go({"read", "knots:", "five", "that", "cover", "most", "jobs"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The heading shows the stored title, not the words as typed. The link has http because the
  // settings, an empty object, leave LAN mode off.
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
  // Only the program's prefix is checked, not which step failed on the missing folder.
  testing::RunResult r = testing::Run(
      BRINDLEMARSH_BIN, {"--data", "/nonexistent/brm", "search", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("brindlemarsh: "));
}

// The program on a console: styling, and the pager for long pages.
class ConsoleTest : public ::testing::Test {
 protected:
  // Builds a small book with pages of known length and a script that stands as the pager, all in
  // one folder shared by the suite.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/brm-console-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = new std::string(tmpl);
    ASSERT_TRUE(WriteFileAtomic(*root_ + "/config.json", "{}\n").ok());
    // The book is written into this folder below, so it has to exist first.
    ASSERT_TRUE(MakeDirs(*root_ + "/zim", 0755).ok());
    // Each word fills a wrapped line of its own, so the page has the
    // title, the book line, a blank line and then one line per word.
    auto body = [](int words) {
      std::string html = "<html><body><p>";
      // Two such words would need 79 + 1 + 79 = 159 characters, far over the width of 80, so each
      // stays alone on its line.
      for (int i = 0; i < words; ++i)
        html += std::string(79, 'a' + i % 26) + " ";
      return html + "</p></body></html>";
    };
    auto item = [](std::string path, std::string title, std::string content) {
      return zimwriter::Content('C', std::move(path), std::move(title),
                                "text/html", std::move(content));
    };
    // With the three heading lines, 37 words make a page of exactly 40 lines and 36 words one of
    // 39, either side of the pager's limit. The book's title carries an escape sequence, so that
    // the tests can see it disarmed.
    std::vector<zimwriter::Item> items{
        item("p40", "Pager Probe Forty", body(37)),
        item("p39", "Pager Probe Thirty-nine", body(36)),
        item("big", "Pager Probe Big", body(4000)),
        item("cz", "case Probe zzz", body(1)),
        item("cp", "Case Probe", body(2)),
        zimwriter::Metadata("Title", "Probe \x1b[5mBook"),
    };
    zimwriter::Options opts;
    opts.main_page = "p40";
    ASSERT_TRUE(zimwriter::Write(*root_ + "/zim/probe.zim", items, opts).ok());
    // The pager records its arguments and what it was given.
    ASSERT_TRUE(WriteFileAtomic(*root_ + "/pager.sh",
                                "#!/bin/sh\necho \"$@\" > \"$(dirname "
                                "\"$0\")/pager-args\"\ncat > \"$(dirname "
                                "\"$0\")/paged\"\n",
                                {.mode = 0755})
                    .ok());
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*root_);
    delete root_;
  }
  // Clears what an earlier test's pager recorded, so that a file found afterwards was made by the
  // current one.
  void SetUp() override { Forget(); }
  static void Forget() {
    std::remove((*root_ + "/paged").c_str());
    std::remove((*root_ + "/pager-args").c_str());
  }
  testing::RunResult Go(const std::vector<std::string>& args,
                        std::map<std::string, std::string> env) {
    std::vector<std::string> full{"--data", *root_};
    full.insert(full.end(), args.begin(), args.end());
    // emplace does not replace an entry, so a test that passes its own HOME keeps it.
    env.emplace("HOME", *root_);
    return testing::RunOnConsole(BRINDLEMARSH_BIN, full, env);
  }
  static std::string Paged() {
    auto text = ReadFile(*root_ + "/paged");
    // An empty string stands for a pager that never ran as well as for one that was given nothing.
    return text.ok() ? *text : "";
  }
  static std::string* root_;
};
std::string* ConsoleTest::root_ = nullptr;

TEST_F(ConsoleTest, FortyLinesGoToThePagerThirtyNineAreWritten) {
  const std::string pager = *root_ + "/pager.sh";
  testing::RunResult r =
      Go({"read", "Pager Probe Forty"}, {{"PAGER", pager + "  -R\t--quiet"}});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string paged = Paged();
  EXPECT_EQ(std::count(paged.begin(), paged.end(), '\n'), 40);
  EXPECT_THAT(paged, HasSubstr("Pager Probe Forty"));
  // The script copies its input to a file and prints nothing, so the page must not show on the
  // console.
  EXPECT_THAT(r.out, Not(HasSubstr("Pager Probe Forty")));
  auto args = ReadFile(*root_ + "/pager-args");
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(*args, "-R --quiet\n");  // PAGER split at white space

  // Without this the page from the first run would still be there and the check for an empty one
  // would fail.
  Forget();
  r = Go({"read", "Pager Probe Thirty-nine"}, {{"PAGER", pager}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Paged(), "");
  // The page is the whole output, so its newlines can be counted exactly: 3 for the heading and 36
  // for the words.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 39);
  EXPECT_THAT(r.out, HasSubstr("Pager Probe Thirty-nine"));

  // Into a pipe a long page is written plainly, never paged.
  r = testing::Run(BRINDLEMARSH_BIN,
                   {"--data", *root_, "read", "Pager Probe Forty"},
                   {{"HOME", *root_}, {"PAGER", pager}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Paged(), "");
  // Only the escape byte is gone from the book's title; the rest of the sequence stays as harmless
  // visible text.
  EXPECT_THAT(r.out, StartsWith("Pager Probe Forty\nProbe [5mBook"));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST_F(ConsoleTest, APagerThatFailsOrQuitsEarly) {
  // A pager that cannot start, or fails, leaves the page to be written.
  for (const std::string& pager :
       {std::string("/nonexistent/pager"), std::string("false"),
        std::string(" \t ") + *root_ + "/pager.sh"}) {
    testing::RunResult r =
        Go({"read", "Pager Probe Forty"}, {{"PAGER", pager}});
    EXPECT_EQ(r.status, 0) << pager;
    if (pager.find("pager.sh") == std::string::npos) {
      // "false" does start but exits with a failure without showing anything, so it takes the same
      // way out as a missing program.
      EXPECT_THAT(r.out, HasSubstr("Pager Probe Forty")) << pager;
    } else {
      // The blanks before the path are dropped by the split, so the script still runs.
      EXPECT_THAT(Paged(), HasSubstr("Pager Probe Forty"));
    }
  }
  // A pager that ends without reading a long page is not a failure, and
  // the program is not killed by the closed pipe.
  testing::RunResult r = Go({"read", "Pager Probe Big"}, {{"PAGER", "true"}});
  // The page is about 4000 × 80 = 320000 bytes, more than a pipe usually holds, so "true" ends
  // while there is still text to write.
  EXPECT_EQ(r.status, 0);
  // "true" reports success, so the page is not written a second time.
  EXPECT_EQ(r.out, "");
}

TEST_F(ConsoleTest, StylingOnAConsoleOnlyAndNeverFromTheBook) {
  // This page has 39 lines, so it reaches the console directly and its escapes can be examined.
  testing::RunResult r = Go({"read", "pager probe thirty-nine"}, {});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, StartsWith("\x1b[1mPager Probe Thirty-nine\x1b[0m\n"
                                "\x1b[2mProbe [5mBook \xC2\xB7 "
                                "http://127.0.0.1:8740/content/probe/p39"
                                "\x1b[0m\n\n"));
  // The only sequences present are the program's own; the blink from the book's title has lost its
  // escape byte.
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b[5m")));
  r = Go({"read", "Pager Probe Thirty-nine"}, {{"NO_COLOR", "1"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, StartsWith("Pager Probe Thirty-nine\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
}

TEST_F(ConsoleTest, ReadPrefersTheTitleThatDiffersOnlyInCase) {
  // "case Probe zzz" is suggested first (it begins with the words as
  // typed); "Case Probe" equals them without regard to case.
  testing::RunResult r = Go({"read", "case", "Probe"}, {{"NO_COLOR", "1"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, StartsWith("Case Probe\n"));
}

}  // namespace
}  // namespace brm::cli
