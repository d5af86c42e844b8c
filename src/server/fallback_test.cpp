#include "server/fallback.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "online/errors.h"
#include "server/server.h"

namespace brm::server {
namespace {

// An online model that sends its pieces and then ends with its result.
class ScriptedOnline final : public OnlineModel {
 public:
  ScriptedOnline(std::vector<std::string> pieces, Result<void> end)
      : pieces_(std::move(pieces)), end_(std::move(end)) {}
  Result<void> Chat(const Context&, const std::vector<ollama::Message>&,
                    const ollama::TokenFn& on_token) override {
    // A failing token callback ends the stream at once with the callback's error, and end_ is then
    // not returned. The last row relies on this: its scripted end is Ok(), yet the chat reports
    // "the browser went away".
    for (const std::string& p : pieces_) BRM_RETURN_IF_ERROR(on_token(p));
    return end_;
  }
  bool Online() const override { return true; }
  std::string Label() const override { return "Online: Test"; }
  std::string Model() const override { return "test-model"; }

 private:
  std::vector<std::string> pieces_;
  Result<void> end_;
};

// The offline model: answers "offline" and keeps the system message it got.
class Offline final : public assist::Provider {
 public:
  Result<void> Chat(const Context&, const std::vector<ollama::Message>& m,
                    const ollama::TokenFn& on_token) override {
    // Needs a non-empty list, which holds here because OfflineMessages keeps the number of
    // messages and the test sends two.
    system = m.front().content;
    return on_token("offline");
  }
  bool Online() const override { return false; }
  std::string system;
};

TEST(FallbackTest, OnlyAnEarlyOnlineFailureWithAReasonSwitches) {
  // The second argument is the reason Fallback reads. Left empty, as in the next error, it marks a
  // refusal that must not be passed to another model.
  const Error busy = online::NewError("Online: Test: busy.", "busy now");
  const Error declined = online::NewError("Online: Test: declined.", "");
  // Not an online error, so Fallback has no reason to read from it and reports its own fixed text.
  const Error broken("connection reset");
  const Error gone("the browser went away");
  const struct {
    const char* name;
    std::vector<std::string> online_pieces;
    Result<void> online_end;
    bool caller_fails = false;   // the caller's token callback fails
    bool request_ended = false;  // the request's context is done
    // When false the lookup fails with "no chat model", but the caller must still get the online
    // error.
    bool offline_exists = true;
    // Expected: whether the offline model is looked for, the switch's
    // reason (none: no switch), the text the caller saw, and the error
    // text (empty: success).
    bool asks_offline;
    std::optional<std::string> reason;
    std::string text;
    std::string error;
  } cases[] = {
      {"online answers",
       {"on", "line"},
       Ok(),
       false,
       false,
       true,
       false,
       std::nullopt,
       "online",
       ""},
      {"online reason before text",
       {},
       busy,
       false,
       false,
       true,
       true,
       "busy now",
       "offline",
       ""},
      {"another failure before text",
       {},
       broken,
       false,
       false,
       true,
       true,
       "online AI was not reachable",
       "offline",
       ""},
      {"failure after text",
       {"half"},
       busy,
       false,
       false,
       true,
       false,
       std::nullopt,
       "half",
       "Online: Test: busy."},
      {"the model declined",
       {},
       declined,
       false,
       false,
       true,
       false,
       std::nullopt,
       "",
       "Online: Test: declined."},
      {"the request ended",
       {},
       busy,
       false,
       true,
       true,
       false,
       std::nullopt,
       "",
       "Online: Test: busy."},
      {"no offline model",
       {},
       busy,
       false,
       false,
       false,
       true,
       std::nullopt,
       "",
       "Online: Test: busy."},
      // The first piece could not be written: it counts as sent.
      {"the caller's write failed",
       {"first"},
       Ok(),
       true,
       false,
       true,
       false,
       std::nullopt,
       "",
       "the browser went away"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto offline = std::make_shared<Offline>();
    int asked_offline = 0;
    std::optional<std::string> reason;
    std::string label;
    Fallback fb(
        std::make_shared<ScriptedOnline>(tc.online_pieces, tc.online_end),
        [&](const Context&) -> Result<OfflineChoice> {
          ++asked_offline;
          if (!tc.offline_exists) return Error("no chat model");
          return OfflineChoice{offline, "local-3b"};
        },
        "ONLINE", "OFFLINE",
        [&](std::string_view l, std::string_view r) {
          label = l;
          reason = std::string(r);
        });
    auto [ctx, cancel] = WithCancel(Context::Background());
    // Cancelled before the chat starts. The scripted model ignores its context and still returns
    // busy, so only Fallback's own check of the context prevents the switch.
    if (tc.request_ended) cancel();
    std::string text;
    Result<void> got =
        fb.Chat(ctx, {{"system", "ONLINE and the sources"}, {"user", "q"}},
                [&](std::string_view piece) -> Result<void> {
                  // Fails before the piece is added, so text stays empty even though Fallback
                  // already counts the piece as sent.
                  if (tc.caller_fails) return gone;
                  text += piece;
                  return Ok();
                });
    EXPECT_EQ(reason, tc.reason);
    EXPECT_EQ(text, tc.text);
    EXPECT_EQ(got.ok() ? "" : got.error().text(), tc.error);
    // Without a switch the offline model is not called and has no system message to compare. With
    // one, "ONLINE and the sources" must have lost only its "ONLINE" prefix.
    if (tc.reason) {
      EXPECT_EQ(label, "local-3b");
      EXPECT_EQ(offline->system, "OFFLINE and the sources");
    }
    // Checked apart from the reason because a lookup can happen without a switch: with no offline
    // model it runs once and reason stays unset.
    EXPECT_EQ(asked_offline, tc.asks_offline ? 1 : 0);
  }
}

}  // namespace
}  // namespace brm::server
