// End-to-end tests of the terminal chat: the real program, its standard
// input as a pipe or a console, answering through the fake model server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "catalog/catalog.h"
#include "cmd/brindlemarsh/testing/run.h"
#include "cmd/brindlemarsh/testing/terminal.h"
#include "ollama/testing/fake_ollama.h"

namespace brm::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunResult;
using ::testing::StartsWith;

// SetUp installs this one model on the fake server, so a chat started without --model settles on
// it. The catalogue also lists kOther, but a test must add it to the server before "/model" will
// accept it.
constexpr char kChat[] = "granite4.2:3b";
constexpr char kOther[] = "phi4-mini:3.8b";
// Both prompts are the unstyled text. With colours on, an escape sequence falls between the line
// feed and the word, so these constants match only piped output or a terminal run under NO_COLOR.
constexpr char kYou[] = "\nyou \xE2\x80\xBA ";
constexpr char kReply[] = "\nbrindlemarsh \xE2\x80\xBA ";

// Must stay in step with the format string in ChatCmd, which prints it at the start and again
// after "/new", "/library" and a successful "/model".
std::string Banner(const std::string& model, bool library) {
  return Sprintf(
      "Brindlemarsh chat \xC2\xB7 %s \xC2\xB7 library %s \xC2\xB7 /help for "
      "commands\n",
      model, library ? "on" : "off");
}

// "user: text" for every message but the system one.
std::vector<std::string> Turns(const json::Value& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    // The session supplies the system message and its text changes with the library switch, so
    // dropping it leaves just the turns that ChatCmd keeps in its history.
    if (m["role"] == "system") continue;
    out.push_back(m["role"].get<std::string>() + ": " +
                  m["content"].get<std::string>());
  }
  return out;
}

class ChatTest : public ::testing::Test {
 protected:
  // The program reads its server address from config.json in the data folder, so the file has to
  // be there before any test starts it.
  void SetUp() override {
    ASSERT_TRUE(WriteFileAtomic(dir_.File("config.json"),
                                "{\"ollama\": \"" + fake_.URL() + "\"}\n")
                    .ok());
    fake_.AddModel(kChat);
    // Each answer says what it was asked.
    fake_.SetAnswerFn([](const json::Value& req) {
      // The reply echoes the last message in two pieces, so a test that sees "you said first"
      // knows both that the pieces were joined and which question was sent last.
      const json::Value& m = req["messages"];
      return std::vector<std::string>{"you said ",
                                      m.back()["content"].get<std::string>()};
    });
  }
  std::vector<std::string> Args(std::vector<std::string> more) {
    // "--data" goes before the command name, while the chat's own flags, such as "--no-library",
    // follow it.
    std::vector<std::string> full{"--data", dir_.path(), "chat"};
    full.insert(full.end(), more.begin(), more.end());
    return full;
  }
  // Gives the program its whole input at once through a pipe, which suits tests that need no
  // change on the server midway. Those that do use a Terminal and wait for output between lines.
  RunResult Go(const std::string& input, std::vector<std::string> flags = {}) {
    return testing::Run(BRINDLEMARSH_BIN, Args(std::move(flags)),
                        {{"HOME", dir_.path()}}, input);
  }
  // The messages of each chat request in order of arrival, failed ones included. A body that does
  // not parse fails the test and is left out, which would shift the later indexes.
  std::vector<json::Value> Chats() {
    std::vector<json::Value> out;
    for (const auto& r : fake_.RequestsTo("/api/chat")) {
      auto body = json::Parse(r.body);
      EXPECT_TRUE(body.ok());
      if (body.ok()) out.push_back((*body)["messages"]);
    }
    return out;
  }

  testutil::TempDir dir_;
  ollama::testing::FakeOllama fake_;
};

// The first read returns zero bytes with nothing buffered, so Next gives nullopt and ChatCmd ends
// the open prompt line with a line feed and succeeds. The banner says the library is on although
// the test adds no book.
TEST_F(ChatTest, EndOfInputAtTheFirstPrompt) {
  RunResult r = Go("");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Banner(kChat, true) + kYou + "\n");
  EXPECT_EQ(r.err, "");
}

// A blank line just brings the prompt back. "/model" with no name, "/models all" and "/Help" match
// no command exactly and count as unknown. "/quit" returns without a closing line feed, so the
// output ends at the prompt, and the line after it never becomes a question.
TEST_F(ChatTest, SlashCommandsBetweenQuestions) {
  fake_.AddModel(kOther);
  RunResult r =
      Go("/help\n"
         "  \t \n"
         "/models\n"
         "/model granite4:350m-h\n"
         "/model    phi4-mini:3.8b  \n"
         "/model\n"
         "/models all\n"
         "/Help\n"
         "/library off\n"
         "/library on\n"
         "/quit\n"
         "not read\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto cat = catalog::Load();
  ASSERT_TRUE(cat.ok());
  std::string models;
  for (const catalog::Model& m : cat->models) {
    if (m.role != "chat") continue;
    // The list is printed before the switch to kOther, so the bullet belongs to kChat even though
    // both models are ready.
    bool ready = m.ollama == kChat || m.ollama == kOther;
    models +=
        Sprintf("%s%-24s %s\n", m.ollama == kChat ? "\xE2\x80\xA2 " : "  ",
                m.ollama, ready ? "ready" : "not installed");
  }
  const std::string unknown = "Unknown command. /help lists them.\n";
  EXPECT_EQ(r.out,
            Banner(kChat, true) + kYou +
                "/new  start over \xC2\xB7 /library on|off \xC2\xB7 /model "
                "NAME \xC2\xB7 /models \xC2\xB7 /quit\n" +
                kYou + kYou + models + kYou +
                "model granite4:350m-h: not installed\n" + kYou +
                Banner(kOther, true) + kYou + unknown + kYou + unknown + kYou +
                unknown + kYou + Banner(kOther, false) + kYou +
                Banner(kOther, true) + kYou);
  EXPECT_TRUE(fake_.RequestsTo("/api/chat").empty());
}

// The server must work while the chat picks its model and fail only afterwards, so this runs on a
// terminal where the test can step in between. The failure also has to last beyond the listing,
// since "/model" must meet it too.
TEST_F(ChatTest, ModelsWithTheServerGoneShowTheErrorAndTheList) {
  testing::Terminal t(BRINDLEMARSH_BIN, Args({}),
                      {{"HOME", dir_.path()}, {"NO_COLOR", "1"}});
  ASSERT_TRUE(t.WaitFor(kYou));
  fake_.Fail("/api/tags", 500, R"({"error":"gone away"})", -1);
  t.Send("/models\n");
  auto cat = catalog::Load();
  ASSERT_TRUE(cat.ok());
  std::string models;
  for (const catalog::Model& m : cat->models) {
    if (m.role != "chat") continue;
    models += Sprintf("%s%-24s not installed\n",
                      m.ollama == kChat ? "\xE2\x80\xA2 " : "  ", m.ollama);
  }
  ASSERT_TRUE(t.WaitFor("gone away\"}\n" + models + kYou)) << t.Output();
  t.Send("/model phi4-mini:3.8b\n");
  ASSERT_TRUE(t.WaitFor("Ollama is not reachable: ")) << t.Output();
  t.Send("\x04");  // Ctrl-D: the end of input
  RunResult r = t.Finish();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, EndsWith("gone away\"}\n" + std::string(kYou) + "\n"));
}

// The failure applies to one request, so "third" succeeds again. Four requests arrive, with the
// failed one at index 1, and the request after it must carry "first" and its answer but no
// "second".
TEST_F(ChatTest, AFailedTurnIsDroppedAndNewStartsOver) {
  testing::Terminal t(BRINDLEMARSH_BIN, Args({"--no-library"}),
                      {{"HOME", dir_.path()}, {"NO_COLOR", "1"}});
  ASSERT_TRUE(t.WaitFor(kYou));
  t.Send("first\n");
  ASSERT_TRUE(t.WaitFor("you said first\n"));
  fake_.Fail("/api/chat", 500, R"({"error":"model runner crashed"})");
  t.Send("second\n");
  ASSERT_TRUE(t.WaitFor("Error: ")) << t.Output();
  t.Send("third\n");
  ASSERT_TRUE(t.WaitFor("you said third\n")) << t.Output();
  t.Send("/new\nfourth\n");
  ASSERT_TRUE(t.WaitFor("you said fourth\n")) << t.Output();
  t.Send("\x04");
  RunResult r = t.Finish();
  EXPECT_EQ(r.status, 0) << r.out;
  // ChatCmd prints the reply prompt before it asks for the answer, so a failed turn still shows
  // it, with the error on the line below.
  EXPECT_THAT(r.out, HasSubstr(std::string(kReply) + "\nError: "));
  EXPECT_THAT(r.out, HasSubstr("model runner crashed\"}\n"));

  std::vector<json::Value> chats = Chats();
  ASSERT_EQ(chats.size(), 4u);
  EXPECT_THAT(Turns(chats[0]), ElementsAre("user: first"));
  EXPECT_THAT(
      Turns(chats[2]),
      ElementsAre("user: first", "assistant: you said first", "user: third"));
  EXPECT_THAT(Turns(chats[3]), ElementsAre("user: fourth"));
  EXPECT_EQ(chats[3][0]["role"], "system");
}

// The sources printed below the first answer are for the reader only: the history sent with the
// second question holds the bare answer, without the "[1]" list.
TEST_F(ChatTest, QuestionsUseTheLibraryUntilItIsTurnedOff) {
  RunResult r = Go("treat a burn\n/library off\ntreat a burn\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(std::string(kReply) +
                               "Searching the library\xE2\x80\xA6\n"
                               "you said treat a burn\n\n[1] "));
  EXPECT_THAT(r.out, EndsWith(Banner(kChat, false) + kYou + kReply +
                              "you said treat a burn\n" + kYou + "\n"));
  std::vector<json::Value> chats = Chats();
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_THAT(chats[0][0]["content"].get<std::string>(),
              HasSubstr("Library sources"));
  EXPECT_THAT(chats[1][0]["content"].get<std::string>(),
              Not(HasSubstr("Library sources")));
  // The earlier turn goes with the second question.
  EXPECT_THAT(Turns(chats[1]), ElementsAre("user: treat a burn",
                                           "assistant: you said treat a burn",
                                           "user: treat a burn"));
}

TEST_F(ChatTest, AnEmptyLibraryStaysOff) {
  // A plain file where the folder of books belongs leaves the library with no books, and then
  // "/library on" prints the banner but cannot turn it on.
  ASSERT_TRUE(WriteFileAtomic(dir_.File("zim"), "not a folder").ok());
  RunResult r = Go("/library on\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            Banner(kChat, false) + kYou + Banner(kChat, false) + kYou + "\n");
}

TEST_F(ChatTest, LinesEndAtLineFeedsAndMayBeLong) {
  // 102400 bytes against a read size of 65536, so the line takes at least two reads and the search
  // for its end must resume where it left off.
  const std::string big(100 << 10, 'x');  // past the first read
  RunResult r = Go("one\r\n" + big + "\n  last  ", {"--no-library"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<json::Value> chats = Chats();
  ASSERT_EQ(chats.size(), 3u);
  EXPECT_EQ(chats[0].back()["content"], "one");
  // A conversation's contents are cut to 32768 bytes.
  EXPECT_EQ(chats[1].back()["content"], std::string(32768, 'x'));
  EXPECT_EQ(chats[2].back()["content"], "last");
}

TEST_F(ChatTest, ALineOverOneMebibyteEndsTheChat) {
  // 1048575 bytes and the line feed fill the limit of 1048576 exactly, and the line feed is found
  // before the size is checked.
  RunResult fits = Go(std::string((1 << 20) - 1, 'x') + "\n", {"--no-library"});
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(fake_.RequestsTo("/api/chat").size(), 1u);

  // One byte more fills the buffer with no line feed in it, so the chat ends with an error. The
  // line after it is never asked, and the request count stays at 1.
  RunResult r = Go(std::string(1 << 20, 'x') + "\nnever\n", {"--no-library"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Banner(kChat, false) + kYou + "\n");
  EXPECT_EQ(r.err,
            "brindlemarsh: read standard input: line longer than 1 MiB\n");
  EXPECT_EQ(fake_.RequestsTo("/api/chat").size(), 1u);
}

TEST_F(ChatTest, CtrlCStopsTheAnswerAndTheChatGoesOn) {
  // Fifty slow pieces keep the answer streaming long enough for the interrupt to land in the
  // middle of it.
  ollama::testing::ChatScript script;
  for (int i = 0; i < 50; ++i)
    script.lines.push_back(
        ollama::testing::FakeOllama::ChatLine(kChat, "word "));
  script.lines.push_back(ollama::testing::FakeOllama::DoneLine(kChat));
  script.delay = std::chrono::milliseconds(100);
  fake_.SetChatScript(script);
  testing::Terminal t(BRINDLEMARSH_BIN, Args({"--no-library"}),
                      {{"HOME", dir_.path()}});
  // Colours are on here, so kYou would not match; the wait uses the prompt without its leading
  // line feed.
  ASSERT_TRUE(t.WaitFor("you \xE2\x80\xBA "));
  t.Send("tell me a story\n");
  ASSERT_TRUE(t.WaitFor("word word ")) << t.Output();
  t.Send("\x03");  // Ctrl-C
  ASSERT_TRUE(t.WaitFor("Error: ")) << t.Output();
  // Every later question fails the same way, and the chat still reads: the
  // help line comes only once the second question is done.
  t.Send("again\n/help\n");
  ASSERT_TRUE(t.WaitFor("/new  start over")) << t.Output();
  t.Send("/quit\n");
  RunResult r = t.Finish();
  EXPECT_EQ(r.status, 0) << r.out;
  // Styled on a console: the prompts in the accent colour, errors dim.
  EXPECT_THAT(
      r.out,
      StartsWith(
          "\x1b[2m" +
          Banner(kChat, false).substr(0, Banner(kChat, false).size() - 1) +
          "\x1b[0m\n\n\x1b[38;5;111myou \xE2\x80\xBA "
          "\x1b[0m"));
  // Collects each error from its dim escape onwards, since other text can share the line. One
  // comes from the interrupted answer and one from "again".
  std::vector<std::string> errors;
  for (const std::string& line : Split(r.out, "\n")) {
    size_t at = line.find("\x1b[2mError: ");
    if (at != std::string::npos) errors.push_back(line.substr(at));
  }
  ASSERT_EQ(errors.size(), 2u) << r.out;
  for (const std::string& e : errors)
    EXPECT_THAT(e, EndsWith("/api/chat\": interrupt\x1b[0m"));
  // The interrupt has already ended the run's context, so the second question fails without a
  // request reaching the server.
  EXPECT_EQ(fake_.RequestsTo("/api/chat").size(), 1u);
}

}  // namespace
}  // namespace brm::cli
