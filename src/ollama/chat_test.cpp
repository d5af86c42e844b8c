/*
 * Runs the client's chat call against a fake model server and checks which pieces reach the token
 * callback and what error, if any, comes back. The fixture points one client at the fake's URL; a
 * test typically queues an answer or a script of raw lines, starts the chat, then compares pieces_
 * with what was streamed. Pieces delivered before a failure stay delivered, so several failing
 * cases check the pieces as well as the error. Other tests fix the request body, the line length
 * limit and cancelling in mid-stream.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "base/testing/notification.h"
#include "httpclient/lines.h"
#include "ollama/client.h"
#include "ollama/testing/fake_ollama.h"

namespace brm::ollama {
namespace {

using testing::ChatScript;
using testing::FakeOllama;

constexpr char kModel[] = "granite4.2:3b";

class ChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.AddModel(kModel);
    Result<Client> c = New(fake_.URL());
    // A fatal assertion leaves SetUp here, so value() is never taken from a failed Result.
    ASSERT_TRUE(c.ok()) << c.error().text();
    client_.emplace(std::move(c).value());
  }

  // Runs a chat; pieces collects what reached the callback.
  Result<void> Chat(const Context& ctx = Context::Background()) {
    // Pieces are appended and never cleared here, so a test that chats more than once must empty
    // pieces_ itself.
    return client_->Chat(ctx, kModel, {{"user", "How do I boil water?"}},
                         [&](std::string_view piece) -> Result<void> {
                           pieces_.emplace_back(piece);
                           return Ok();
                         });
  }

  // Sets the raw lines of the next chat; complete = false makes the fake break the stream off
  // after them.
  void Script(std::vector<std::string> lines, bool complete = true) {
    ChatScript s;
    s.lines = std::move(lines);
    s.complete = complete;
    fake_.SetChatScript(std::move(s));
  }

  // Declared before client_, so it is destroyed after it and the server outlives the client that
  // talks to it.
  FakeOllama fake_;
  std::optional<Client> client_;
  std::vector<std::string> pieces_;
};

TEST_F(ChatTest, StreamsPiecesInOrderAndSendsTheConversation) {
  fake_.SetAnswer({"Bring ", "it to ", "a rolling boil."});
  std::vector<Message> messages = {{"system", "Answer briefly."},
                                   {"user", "How do I boil water?"}};
  Result<void> r = client_->Chat(Context::Background(), kModel, messages,
                                 [&](std::string_view p) -> Result<void> {
                                   pieces_.emplace_back(p);
                                   return Ok();
                                 });
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(pieces_,
            (std::vector<std::string>{"Bring ", "it to ", "a rolling boil."}));

  auto reqs = fake_.RequestsTo("/api/chat");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].content_type, "application/json");
  // The body is compared as text, so the order of members counts: Chat must keep inserting model,
  // messages, stream, and role before content.
  EXPECT_EQ(reqs[0].body,
            "{\"model\":\"granite4.2:3b\",\"messages\":[{\"role\":\"system\","
            "\"content\":\"Answer briefly.\"},{\"role\":\"user\",\"content\":"
            "\"How do I boil water?\"}],\"stream\":true}");
}

// Each row is one way a stream can end. A chat succeeds with or without a done line. Failing rows
// show that a line is parsed and decoded whole, and its error member looked at, before its content
// is delivered: the "model crashed" line also carries "x", which never reaches pieces_.
TEST_F(ChatTest, StreamEndings) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool complete;
    std::vector<std::string> want_pieces;
    const char* want_error;  // nullptr: success; else a prefix
  } cases[] = {
      {"content on the done line",
       {FakeOllama::ChatLine(kModel, "a"), FakeOllama::DoneLine(kModel, "b")},
       true,
       {"a", "b"},
       nullptr},
      {"lines after done are not read",
       {FakeOllama::DoneLine(kModel, "a"), "garbage"},
       true,
       {"a"},
       nullptr},
      {"no done line",
       {FakeOllama::ChatLine(kModel, "a")},
       true,
       {"a"},
       nullptr},
      {"last line without a newline is read",
       {FakeOllama::ChatLine(kModel, "a") + "\n" +
        FakeOllama::ChatLine(kModel, "b") + "\r"},
       true,
       {"a", "b"},
       nullptr},
      {"error line delivers nothing of itself",
       {FakeOllama::ChatLine(kModel, "a"),
        "{\"error\":\"model crashed\",\"message\":{\"content\":\"x\"}}"},
       true,
       {"a"},
       "ollama: model crashed"},
      {"empty line",
       {FakeOllama::ChatLine(kModel, "a"), ""},
       true,
       {"a"},
       "json: "},
      {"line that is not JSON", {"{\"message\":"}, true, {}, "json: "},
      {"wrong type",
       {"{\"done\":\"yes\"}"},
       true,
       {},
       "json: cannot unmarshal string into field done of type bool"},
  };
  for (const Case& c : cases) {
    // All rows share one fixture, so pieces left from the row before would spoil the comparison.
    pieces_.clear();
    Script(c.lines, c.complete);
    Result<void> r = Chat();
    EXPECT_EQ(pieces_, c.want_pieces) << c.name;
    if (c.want_error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      // rfind from position 0 can match only at the start, so this is a prefix test; "json: "
      // accepts whatever detail the parser adds.
      EXPECT_EQ(r.error().text().rfind(c.want_error, 0), 0u)
          << c.name << ": " << r.error().text();
    }
  }
}

// Both lines arrive whole and are delivered, yet the chat fails: a broken transfer is not taken
// for a stream that merely lacks a done line.
TEST_F(ChatTest, StreamThatBreaksOffMidwayIsAnError) {
  Script({FakeOllama::ChatLine(kModel, "a"), FakeOllama::ChatLine(kModel, "b")},
         /*complete=*/false);
  Result<void> r = Chat();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(pieces_, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ChatTest, LineLongerThanFourMiBEndsTheChat) {
  // The content alone is 4 MiB, so the JSON around it pushes the line over the limit. The piece
  // before it is kept, and the done line after it is not reached.
  std::string huge = FakeOllama::ChatLine(kModel, std::string(4 << 20, 'x'));
  Script(
      {FakeOllama::ChatLine(kModel, "a"), huge, FakeOllama::DoneLine(kModel)});
  Result<void> r = Chat();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), httpclient::ErrLineTooLong)) << r.error().text();
  EXPECT_EQ(pieces_, std::vector<std::string>{"a"});
}

TEST_F(ChatTest, LineJustUnderTheLimitPasses) {
  std::string prefix = FakeOllama::ChatLine(kModel, "");
  // ChatLine with n content bytes is prefix.size() + n bytes long.
  size_t n = (4u << 20) - prefix.size();
  // The line comes to exactly 4 << 20 = 4194304 bytes, JSON wrapper included, which fixes the
  // limit as inclusive: a line of that length is still accepted.
  Script({FakeOllama::ChatLine(kModel, std::string(n, 'y')),
          FakeOllama::DoneLine(kModel)});
  Result<void> r = Chat();
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(pieces_.size(), 1u);
  EXPECT_EQ(pieces_[0].size(), n);
}

TEST_F(ChatTest, CallbackErrorEndsTheChatUnchanged) {
  const Error stop = Error::Sentinel("browser went away");
  fake_.SetAnswer({"a", "b", "c"});
  int calls = 0;
  Result<void> r = client_->Chat(Context::Background(), kModel, {{"user", "q"}},
                                 [&](std::string_view) -> Result<void> {
                                   // The second piece is refused, so "c" must not be offered:
                                   // calls stays at 2. The error must compare equal to stop
                                   // itself, which would fail if the client wrapped it.
                                   if (++calls == 2) return stop;
                                   return Ok();
                                 });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error() == stop);
  EXPECT_EQ(calls, 2);
}

TEST_F(ChatTest, MissingModelIsAStatusError) {
  // The callback plays no part here: on a status outside 2xx the body goes into the error text
  // instead of to the chat's line reader.
  Result<void> r =
      client_->Chat(Context::Background(), "nope:1b", {{"user", "q"}},
                    [](std::string_view) { return Ok(); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "ollama: POST /api/chat: 404 Not Found: {\"error\":\"model "
            "\\\"nope:1b\\\" not found, try pulling it first\"}");
}

TEST_F(ChatTest, CancellingWhileTheAnswerStreams) {
  ChatScript s;
  for (int i = 0; i < 50; ++i)
    s.lines.push_back(FakeOllama::ChatLine(kModel, "."));
  s.delay = std::chrono::milliseconds(100);
  fake_.SetChatScript(s);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The user stops it once the answer has begun to arrive.
  testutil::Notification answering;
  std::thread stopper([&cancel = cancel, &answering] {
    // The wait is bounded so that the thread still ends, and join returns, if no piece ever
    // arrives.
    answering.WaitFor(std::chrono::seconds(30));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Result<void> r =
      client_->Chat(ctx, kModel, {{"user", "How do I boil water?"}},
                    [&](std::string_view piece) -> Result<void> {
                      pieces_.emplace_back(piece);
                      answering.Notify();
                      return Ok();
                    });
  // Join comes before the assertions: a fatal one returns from the test, and destroying a thread
  // that is still joinable ends the process.
  stopper.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_GE(pieces_.size(), 1u);
  EXPECT_LT(pieces_.size(), 50u);
}

}  // namespace
}  // namespace brm::ollama
