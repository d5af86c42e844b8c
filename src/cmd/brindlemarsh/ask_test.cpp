// End-to-end tests of ask and search --rerank: the real program over the
// built-in field guide, answering through the fake model server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "assist/internal.h"
#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "cmd/brindlemarsh/testing/run.h"
#include "cmd/brindlemarsh/testing/terminal.h"
#include "ollama/testing/fake_ollama.h"

namespace brm::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::RunResult;
using ::testing::StartsWith;

constexpr char kChat[] = "granite4.2:3b";  // the catalogue's first chat model
constexpr char kEmbed[] = "granite-embedding:278m";
// Must match the status text in Session::Answer byte for byte. The last three bytes are the UTF-8
// form of U+2026, a single ellipsis character.
constexpr char kSearching[] = "Searching the library\xE2\x80\xA6";

// Gives a test its own data folder and its own fake model server. SetUp writes the fake's URL to
// config.json, the file where the spawned program looks for its settings; a test that needs
// another server calls WriteConfig again before its next run.
class AskTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteConfig(fake_.URL()); }
  void WriteConfig(const std::string& ollama) {
    ASSERT_TRUE(WriteFileAtomic(dir_.File("config.json"),
                                "{\"ollama\": \"" + ollama + "\"}\n")
                    .ok());
  }
  // Runs the program on this data folder, into pipes or on a console.
  RunResult Go(const std::vector<std::string>& args,
               std::map<std::string, std::string> env = {},
               bool console = false) {
    // The data folder goes ahead of the command name, so it stays apart from the words of the
    // question that follow.
    std::vector<std::string> full{"--data", dir_.path()};
    full.insert(full.end(), args.begin(), args.end());
    // emplace adds HOME when the test's own map lacks it and leaves an existing entry alone.
    env.emplace("HOME", dir_.path());
    return console ? testing::RunOnConsole(BRINDLEMARSH_BIN, full, env)
                   : testing::Run(BRINDLEMARSH_BIN, full, env);
  }
  RunResult OnConsole(const std::vector<std::string>& args,
                      std::map<std::string, std::string> env = {}) {
    return Go(args, std::move(env), true);
  }
  // The messages of the n-th chat request the fake received.
  json::Value ChatMessages(size_t n = 0) {
    auto chats = fake_.RequestsTo("/api/chat");
    EXPECT_GT(chats.size(), n);
    // EXPECT_GT records a failure but goes on, and ASSERT cannot be used in a function that
    // returns a value. This return keeps chats[n] in range.
    if (chats.size() <= n) return json::Value();
    auto body = json::Parse(chats[n].body);
    EXPECT_TRUE(body.ok());
    return body.ok() ? (*body)["messages"] : json::Value();
  }

  testutil::TempDir dir_;
  ollama::testing::FakeOllama fake_;
};

// The question arrives as separate arguments, which AskCmd joins with spaces; the last check on
// the messages expects it back as one sentence.
TEST_F(AskTest, AnswersFromTheLibraryWithNumberedSources) {
  fake_.AddModel(kChat);
  fake_.SetAnswer({"Cool the burn ", "under running water [1]."});
  RunResult r = Go({"ask", "how", "do", "I", "treat", "a", "burn?"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Into a pipe the styling is off, so Answer ends the status with a newline instead of erasing
  // it. The blank line before the sources is the newline after the answer plus the one that opens
  // the source list.
  EXPECT_THAT(r.out, StartsWith(std::string(kSearching) +
                                "\nCool the burn under running water [1].\n"
                                "\n[1] "));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
  // One line per source: "[n] title  link".
  std::vector<std::string> lines = Split(r.out, "\n");
  int sources = 0;
  for (const std::string& line : lines) {
    // The answer's own "[1]" stands in the middle of its line, so this test passes over the answer
    // and the status and counts source lines alone.
    if (!line.starts_with("[")) continue;
    ++sources;
    EXPECT_THAT(line,
                MatchesRegex("\\[[1-4]\\] .+  http://127\\.0\\.0\\.1:8740/"
                             "content/brindlemarsh-field-guide/.+"));
  }
  EXPECT_GE(sources, 1);
  EXPECT_LE(sources, 4);

  json::Value messages = ChatMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["role"], "system");
  std::string system = messages[0]["content"];
  EXPECT_THAT(system, StartsWith("You are Brindlemarsh, an offline assistant"));
  EXPECT_THAT(system, HasSubstr("Library sources for the user's latest "
                                "question are below, numbered."));
  EXPECT_THAT(system, HasSubstr("\n\n[1] "));
  EXPECT_EQ(messages[1]["role"], "user");
  EXPECT_EQ(messages[1]["content"], "how do I treat a burn?");
  auto body = json::Parse(fake_.RequestsTo("/api/chat")[0].body);
  EXPECT_EQ((*body)["model"], kChat);
}

// Without the library there is no status line, so the whole output can be compared: the answer and
// the newline Answer writes after it.
TEST_F(AskTest, WithoutTheLibraryTheModelGetsTheBarePrompt) {
  fake_.AddModel(kChat);
  fake_.SetAnswer({"Hello."});
  RunResult r = Go({"ask", "--no-library", "hi there"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Hello.\n");
  std::string system = ChatMessages()[0]["content"];
  EXPECT_THAT(system, EndsWith("emergency services instead."));
  EXPECT_THAT(system, Not(HasSubstr("Library sources")));
}

// AskCmd drops the search when Books() is empty, even without --no-library. The missing status
// line in the output shows that this path was taken.
TEST_F(AskTest, AnEmptyLibraryIsNotSearched) {
  // A file where the zim folder belongs: no guide, no books.
  ASSERT_TRUE(WriteFileAtomic(dir_.File("zim"), "not a folder").ok());
  fake_.AddModel(kChat);
  fake_.SetAnswer({"From memory."});
  RunResult r = Go({"ask", "purify water"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "From memory.\n");
  // The field guide problem is reported on stderr, yet the command still succeeds with status 0.
  EXPECT_THAT(r.err, StartsWith("field guide: "));
}

TEST_F(AskTest, ModelChoiceFailuresAreOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first four rows fail in PickModel. The last is trimmed to an empty question and fails
  // before the session is opened. None of them gets as far as Answer, which writes the status
  // line, so stdout stays empty.
  const Case cases[] = {
      {{"ask", "q"},
       "brindlemarsh: no catalogue chat model is installed; run "
       "`brindlemarsh models`\n"},
      {{"ask", "--model", "granite4:350m-h", "q"},
       "brindlemarsh: model granite4:350m-h: not installed\n"},
      {{"ask", "--model", kEmbed, "q"},
       "brindlemarsh: model granite-embedding:278m is not in the catalogue for "
       "chat\n"},
      {{"ask", "--model", "llama9:1b", "q"},
       "brindlemarsh: model llama9:1b is not in the catalogue for chat\n"},
      {{"ask", "  "},
       "brindlemarsh: usage: brindlemarsh ask [--model NAME] [--no-library] "
       "\"question\"\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Go(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // This has to hold before the next run as well: ChatMessages() below reads request 0 and takes
  // it to be that run's.
  EXPECT_TRUE(fake_.RequestsTo("/api/chat").empty());
  // The model flag after the question is part of the question.
  fake_.AddModel(kChat);
  // Flag parsing stops at "q", the first argument that is not a flag. "--model x" therefore joins
  // the question, and the model falls back to the default.
  RunResult r = Go({"ask", "--no-library", "q", "--model", "x"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ChatMessages()[1]["content"], "q --model x");
}

TEST_F(AskTest, AStoppedModelServerIsSaidInOneLine) {
  // Replaces the config from SetUp with loopback port 1, where no server is expected to listen.
  WriteConfig("http://127.0.0.1:1");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ask", "q"},
        std::vector<std::string>{"chat"}}) {
    RunResult r = Go(args);
    EXPECT_EQ(r.status, 1);
    // PickModel asks the server before Answer prints its status, so ask fails with nothing on
    // stdout.
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("brindlemarsh: Ollama is not reachable: "));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(AskTest, AStreamThatBreaksLeavesThePartialAnswerAndNoSources) {
  fake_.AddModel(kChat);
  ollama::testing::ChatScript script;
  // Two pieces and no closing line: the program has shown real text by the time the stream fails.
  script.lines = {ollama::testing::FakeOllama::ChatLine(kChat, "Half an "),
                  ollama::testing::FakeOllama::ChatLine(kChat, "answer")};
  script.complete = false;
  fake_.SetChatScript(script);
  RunResult r = Go({"ask", "treat a burn"});
  EXPECT_EQ(r.status, 1);
  // Answer prints pieces as they come and adds its newline even after a failure. It then returns
  // the error before it reaches the source list.
  EXPECT_EQ(r.out, std::string(kSearching) + "\nHalf an answer\n");
  EXPECT_THAT(r.err, StartsWith("brindlemarsh: "));

  fake_.Fail("/api/chat", 500, R"({"error":"model runner crashed"})");
  r = Go({"ask", "--no-library", "q"});
  EXPECT_EQ(r.status, 1);
  // No piece arrived, so what is left is the newline Answer writes once the chat call returns.
  EXPECT_EQ(r.out, "\n");
  EXPECT_THAT(r.err, HasSubstr("model runner crashed"));
}

TEST_F(AskTest, ControlCharactersFromTheModelNeverReachTheTerminal) {
  fake_.AddModel(kChat);
  // The last piece is split into two literals because a hex escape takes as many hex digits as
  // follow; "\x9B2J" would swallow the 2. The bytes C2 9B are U+009B, the one-character form of
  // ESC [.
  fake_.SetAnswer({"\x1b[31mred\x07", "\r\nline\ttab",
                   "\xC2\x9B"
                   "2J"});
  RunResult r = OnConsole({"ask", "--no-library", "q"});
  ASSERT_EQ(r.status, 0) << r.out;
  // ESC, BEL, CR and U+009B are gone, while newline and tab stay. What remains of the sequences is
  // harmless text such as "[31m".
  EXPECT_EQ(r.out, "[31mred\nline\ttab2J\n");
}

TEST_F(AskTest, OnAConsoleTheStatusGivesWayAndSourcesAreStyled) {
  fake_.AddModel(kChat);
  fake_.SetAnswer({"Cool it."});
  RunResult r = OnConsole({"ask", "treat a burn"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The dimmed status is followed by a carriage return and an erase-to-end-of-line, so the answer
  // takes over the same row.
  EXPECT_THAT(r.out, StartsWith("\x1b[2m" + std::string(kSearching) +
                                "\x1b[0m\r\x1b[KCool it.\n\n"
                                "\x1b[38;5;111m[1]\x1b[0m "));
  EXPECT_THAT(r.out, HasSubstr("  \x1b[2mhttp://127.0.0.1:8740/content/"));

  // NO_COLOR on a console gives the same plain layout as a pipe: the status keeps its line and no
  // ESC byte is written.
  r = OnConsole({"ask", "treat a burn"}, {{"NO_COLOR", "1"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out,
              StartsWith(std::string(kSearching) + "\nCool it.\n\n[1] "));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// Fifty pieces with a delay keep the answer running while the key is typed. A Terminal is used
// because Run would return only after the program had ended.
TEST_F(AskTest, CtrlCEndsTheAnswer) {
  fake_.AddModel(kChat);
  ollama::testing::ChatScript script;
  for (int i = 0; i < 50; ++i)
    script.lines.push_back(
        ollama::testing::FakeOllama::ChatLine(kChat, "word "));
  script.lines.push_back(ollama::testing::FakeOllama::DoneLine(kChat));
  script.delay = std::chrono::milliseconds(100);
  fake_.SetChatScript(script);
  testing::Terminal t(BRINDLEMARSH_BIN,
                      {"--data", dir_.path(), "ask", "--no-library", "q"},
                      {{"HOME", dir_.path()}, {"NO_COLOR", "1"}});
  // Two pieces on the screen prove that the stream is under way before the interrupt is sent.
  ASSERT_TRUE(t.WaitFor("word word ")) << t.Output();
  t.Send("\x03");  // Ctrl-C
  RunResult r = t.Finish();
  EXPECT_EQ(r.status, 1) << r.out;
  // The error shows up in the terminal's output, on a line of its own thanks to the newline Answer
  // writes after a failed chat too.
  EXPECT_THAT(r.out, HasSubstr("\nbrindlemarsh: "));
  size_t words = 0;
  for (size_t at = r.out.find("word "); at != std::string::npos;
       at = r.out.find("word ", at + 1))
    ++words;
  EXPECT_LT(words, 50u);  // the answer stopped midway
}

// The titles of a search's output lines ("%2d. title  book").
std::vector<std::string> Titles(const std::string& out) {
  std::vector<std::string> titles;
  for (const std::string& line : Split(out, "\n")) {
    // "%2d." puts the dot at index 2 for ranks 1 to 99, and the length check keeps substr(4) in
    // range. From " 1. Water  Guide" the rest is "Water  Guide", which the last double space cuts
    // to "Water".
    if (line.size() < 4 || line[2] != '.') continue;
    std::string rest = line.substr(4);
    titles.push_back(rest.substr(0, rest.rfind("  ")));
  }
  return titles;
}

TEST_F(AskTest, SearchRerankOrdersByTheEmbeddings) {
  const std::vector<std::string> query{"search", "--rerank", "-n", "5",
                                       "water"};
  RunResult plain = Go({"search", "-n", "5", "water"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  std::vector<std::string> search_order = Titles(plain.out);
  // The loop below pairs search_order with the embedding inputs by index, so a short list has to
  // stop the test here.
  ASSERT_EQ(search_order.size(), 5u) << plain.out;

  // Without an embedding model, or with the model server down, the search
  // order stays.
  RunResult r = Go(query);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, plain.out);
  WriteConfig("http://127.0.0.1:1");
  r = Go(query);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, plain.out);
  WriteConfig(fake_.URL());
  // Neither fallback run sent an embedding request, so the single request counted below belongs to
  // the run with the model installed.
  EXPECT_TRUE(fake_.RequestsTo("/api/embed").empty());

  fake_.AddModel(kEmbed);
  r = Go(query);
  ASSERT_EQ(r.status, 0) << r.err;
  auto embeds = fake_.RequestsTo("/api/embed");
  ASSERT_EQ(embeds.size(), 1u);
  auto body = json::Parse(embeds[0].body);
  ASSERT_TRUE(body.ok());
  const json::Value& inputs = (*body)["input"];
  // One request carries the query at index 0 and the five hits after it, so input i belongs to hit
  // i - 1.
  ASSERT_EQ(inputs.size(), 6u);
  EXPECT_EQ(inputs[0], "water");
  // The hits go out in search order; the order printed is the order of
  // the fake's similarities.
  std::vector<std::pair<double, std::string>> scored;
  for (size_t i = 1; i < inputs.size(); ++i) {
    std::string input = inputs[i];
    EXPECT_THAT(input, StartsWith(search_order[i - 1] + ". "));
    // The cosine is negated so that an ascending sort puts the best match first: 0.2 and 0.9
    // become -0.2 and -0.9, and the second hit leads. The stable sort keeps equal scores in search
    // order.
    scored.emplace_back(-assist::internal::Cosine(fake_.EmbeddingOf("water"),
                                                  fake_.EmbeddingOf(input)),
                        search_order[i - 1]);
  }
  std::stable_sort(
      scored.begin(), scored.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> want;
  for (const auto& [score, title] : scored) want.push_back(title);
  EXPECT_EQ(Titles(r.out), want);
  EXPECT_NE(want, search_order);  // the fake's vectors do reorder these hits
  std::vector<std::string> sorted_plain = search_order, sorted_got = want;
  std::sort(sorted_plain.begin(), sorted_plain.end());
  std::sort(sorted_got.begin(), sorted_got.end());
  EXPECT_EQ(sorted_plain, sorted_got);  // the same hits, reordered
}

}  // namespace
}  // namespace brm::cli
