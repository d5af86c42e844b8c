/*
 * Checks the online AI client end to end against a fake provider reached over loopback. Settings
 * and a stored key make a client, Chat sends the request and hands on the streamed text, and the
 * tests compare what the fake recorded with what the caller received. A failure is judged by its
 * exact message, which people read, and by its short reason, which is compared separately. Scripts
 * with timed pieces drive the streaming and time limit tests. Labels, the disclosure text and the
 * errors of New are checked without sending anything.
 */
#include "online/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/json.h"
#include "httpclient/testing/server.h"
#include "online/errors.h"
#include "online/testing/fake_provider.h"
#include "online/testing/loopback_transport.h"

namespace brm::online {
namespace {

using ollama::Message;
using ::testing::ElementsAre;
using testing::FakeProvider;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Piece;
using testing::Script;
using Ms = std::chrono::milliseconds;

// The fixture stores this one key under five provider ids, so a header or an error text can be
// searched for it whichever provider is used.
constexpr char kKey[] = "sk-test-4f1c9a7d2e";
// Starts with a full stop because it is appended straight to a message, as in "Online: Claude: the
// reply ended early" + kAdvice.
constexpr char kAdvice[] =
    ". Pick an offline model in the model selector to keep going without the "
    "internet.";

// A key store in memory, so that the tests touch no real one.
class FixedKeys : public Keys {
 public:
  Result<std::string> Get(std::string_view id) const override {
    auto it = keys_.find(std::string(id));
    // Hands back the shared sentinel itself, because NewReturnsItsStepsErrorsUnchanged recognises
    // it by identity with Is.
    if (it == keys_.end()) return ErrNoKey;
    return it->second;
  }
  Result<void> Set(std::string_view id, std::string_view key) const override {
    keys_[std::string(id)] = std::string(key);
    return Ok();
  }

 private:
  // Mutable because Set is const in the Keys interface. Nothing locks the map.
  mutable std::map<std::string, std::string> keys_;
};

// An empty model or base_url leaves the choice to the client: for example, Settings("") ends up as
// anthropic with claude-sonnet-5-5.
config::Online Settings(std::string provider, std::string model = "",
                        std::string base_url = "") {
  config::Online s;
  s.enabled = true;
  s.provider = std::move(provider);
  s.model = std::move(model);
  s.base_url = std::move(base_url);
  return s;
}

// One Chat: the pieces handed on and the result.
struct Answer {
  std::vector<std::string> tokens;
  Result<void> result;
};

// Holds the key store and the fake provider. GoogleTest builds a new fixture for each test, so
// scripts and recorded requests do not leak between tests, only between the steps of one test.
class ClientTest : public ::testing::Test {
 protected:
  ClientTest() {
    for (const char* id :
         {"anthropic", "protostar", "openai", "gemini", "mistral"}) {
      EXPECT_TRUE(keys_.Set(id, kKey).ok());
    }
  }

  // The settings must be ones that NewClient accepts, since the value is taken right after the
  // check. Tests of refused settings call New directly instead.
  Client Make(const config::Online& s, ClientOptions o) {
    auto c = NewClient(s, keys_, std::move(o));
    EXPECT_TRUE(c.ok()) << c.error().text();
    return std::move(c).value();
  }
  // The fake's own options lead the client to the fake server. Tests that change the transport or
  // the limits pass their options to the other overload.
  Client Make(const config::Online& s) { return Make(s, fake_.Options()); }

  // Runs one Chat and collects its pieces in order. The callback never fails, so an error in the
  // result comes from the client, the service or ctx.
  Answer Ask(Client& c, std::vector<Message> messages = {{"user", "Water?"}},
             const Context& ctx = Context::Background()) {
    Answer a{{}, Ok()};
    a.result = c.Chat(ctx, messages, [&](std::string_view t) -> Result<void> {
      // Copies the piece, because the view need not outlive the callback.
      a.tokens.emplace_back(t);
      return Ok();
    });
    // Each failure that passes through here is also checked for the key, so a new error case made
    // with Ask gets that check for free.
    if (!a.result.ok()) {
      EXPECT_THAT(a.result.error().text(), Not(HasSubstr(kKey)));
    }
    return a;
  }

  // The online Error of a, or a failure.
  static Error Online(const Answer& a) {
    // Uses EXPECT, as the ASSERT macros only work in functions that return void. The early returns
    // give an empty Error, so a null payload is never read.
    EXPECT_FALSE(a.result.ok());
    if (a.result.ok()) return {};
    const Error* e = AsError(a.result.error());
    EXPECT_NE(e, nullptr) << a.result.error().text();
    if (e == nullptr) return {};
    // The payload's msg and the error's text must agree, which NewError ensures by building both
    // from one string.
    EXPECT_EQ(e->msg, a.result.error().text());
    // Returns a copy, so Online(Ask(c)) stays valid after the temporary Answer that owns the
    // payload is gone.
    return *e;
  }

  FixedKeys keys_;
  FakeProvider fake_;
};

// Pins down the whole request. The system message moves to its own field, the assistant message
// before the first user message is dropped, and the two user messages in a row become one, joined
// by a blank line: "Water?\n\nBoiled?".
TEST_F(ClientTest, AnthropicRequestAndStreamedAnswer) {
  Client c = Make(Settings("anthropic", "claude-opus-5"));
  EXPECT_EQ(c.Label(), "Online: Claude");
  EXPECT_EQ(c.Model(), "claude-opus-5");
  EXPECT_TRUE(c.Online());
  Answer a = Ask(c, {{"system", "Rules."},
                     {"assistant", "Hi!"},
                     {"user", "Water?"},
                     {"user", "Boiled?"}});
  ASSERT_TRUE(a.result.ok()) << a.result.error().text();
  EXPECT_THAT(a.tokens, ElementsAre("Boil ", "the water ", "for one minute."));

  auto reqs = fake_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/messages");
  EXPECT_EQ(r.headers.Value("Host"), "api.anthropic.com");
  EXPECT_EQ(r.headers.Value("x-api-key"), kKey);
  EXPECT_EQ(r.headers.Value("anthropic-version"), "2026-10-21");
  EXPECT_EQ(r.headers.Value("anthropic-beta"),
            "server-side-fallback-2026-07-01");
  EXPECT_EQ(r.headers.Value("Accept"), "text/event-stream");
  EXPECT_EQ(r.headers.Value("Content-Type"), "application/json");
  EXPECT_FALSE(r.headers.Has("Authorization"));
  // Compared as text and not as parsed JSON, so the order of the fields counts too.
  EXPECT_EQ(r.body,
            R"({"model":"claude-opus-5","max_tokens":16000,"stream":true,)"
            R"("system":"Rules.","messages":[{"role":"user","content":)"
            R"("Water?\n\nBoiled?"}],"fallbacks":"default"})");
}

// Protostar takes the same message path as Anthropic but without the beta header and the fallbacks
// field, even for the same model. The trailing slash of the base URL must not double: "/api/"
// leads to "/api/v1/messages".
TEST_F(ClientTest, ProtostarNeverAsksForTheServerFallback) {
  Client c = Make(
      Settings("protostar", "claude-opus-5", "https://ai.example.org/api/"));
  ASSERT_TRUE(Ask(c).result.ok());
  auto r = fake_.Requests().at(0);
  EXPECT_EQ(r.path, "/api/v1/messages");
  EXPECT_EQ(r.headers.Value("Host"), "ai.example.org");
  EXPECT_FALSE(r.headers.Has("anthropic-beta"));
  EXPECT_THAT(r.body, Not(HasSubstr("fallbacks")));
  EXPECT_EQ(c.Label(), "Online: Protostar AI");
}

// These three share one request format and differ in host, path and default model. The settings
// name no model, so each row also fixes the provider's default.
TEST_F(ClientTest, OpenAIStyleProviders) {
  const struct {
    const char* provider;
    const char* host;
    const char* path;
    const char* model;
  } cases[] = {
      {"openai", "api.openai.com", "/v1/chat/completions", "gpt-6.2-astra"},
      {"gemini", "generativelanguage.googleapis.com",
       "/v1beta/openai/chat/completions", "gemini-4-hydrogen"},
      {"mistral", "api.mistral.ai", "/v1/chat/completions", "mistral-large-4"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.provider);
    // Drops the requests of the previous row, so that at(0) below is the one of this row.
    fake_.Clear();
    Client c = Make(Settings(tc.provider));
    EXPECT_EQ(c.Model(), tc.model);
    Answer a = Ask(c);
    ASSERT_TRUE(a.result.ok()) << a.result.error().text();
    EXPECT_THAT(a.tokens,
                ElementsAre("Boil ", "the water ", "for one minute."));
    auto r = fake_.Requests().at(0);
    EXPECT_EQ(r.path, tc.path);
    EXPECT_EQ(r.headers.Value("Host"), tc.host);
    EXPECT_EQ(r.headers.Value("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_FALSE(r.headers.Has("x-api-key"));
    EXPECT_EQ(r.body, std::string(R"({"model":")") + tc.model +
                          R"(","stream":true,"max_tokens":16000,"messages":)"
                          R"([{"role":"user","content":"Water?"}]})");
  }
}

// Maps statuses to reasons: 401 and 403 mean a refused key, 429 and 529 a busy service, and the
// other rows a general error that quotes the service's detail. The detail comes from
// error.message, or from a message at the top level, or from the status line when the body is
// empty.
TEST_F(ClientTest, RefusedRequestsByStatus) {
  // Shows that the detail is limited to 300 bytes, not characters: 299 letters and the first byte
  // of the two-byte character fill the limit, and the rest is left out.
  const std::string long_detail = std::string(299, 'd') + "\xc3\xa9 tail";
  const struct {
    int status;
    std::string body;
    const char* provider;
    std::string reason;
    std::string text;
  } cases[] = {
      {401, R"({"type":"error","error":{"type":"authentication_error"}})",
       "protostar", "the online API key was refused",
       "the API key was refused; run `brindlemarsh online set-key protostar`"},
      {403, "", "openai", "the online API key was refused",
       "the API key was refused; run `brindlemarsh online set-key openai`"},
      {429, "", "anthropic", "online AI is busy",
       "the service is busy; try again in a minute"},
      {529, "", "anthropic", "online AI is busy",
       "the service is busy; try again in a minute"},
      {503, R"({"error":{"message":"down"}})", "anthropic",
       "online AI returned an error", "the service returned 503 (down)"},
      {503, "", "anthropic", "online AI returned an error",
       "the service returned 503 (503 Service Unavailable)"},
      {400, R"({"message":"top level"})", "mistral",
       "online AI returned an error", "the service returned 400 (top level)"},
      {500, R"({"error":{"message":")" + long_detail + R"("}})", "anthropic",
       "online AI returned an error",
       "the service returned 500 (" + long_detail.substr(0, 300) + ")"},
      {400, std::string(R"({"error":{"message":"bad key )") + kKey + "\"}}",
       "openai", "online AI returned an error",
       "the service returned 400 (bad key [key])"},
  };
  // The last row echoes the key in the service's own message. The expected text has "[key]" in its
  // place, and Ask checks the whole error for it again.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.status);
    fake_.Fail(tc.status, tc.body);
    // Protostar has no default address, so New would refuse it without a base URL; the other
    // providers get an empty one.
    Client c = Make(Settings(tc.provider, "",
                             tc.provider == std::string("protostar")
                                 ? "https://ai.example.org"
                                 : ""));
    Answer a = Ask(c);
    Error e = Online(a);
    EXPECT_EQ(e.reason, tc.reason);
    EXPECT_EQ(e.msg, c.Label() + ": " + tc.text + kAdvice);
    // The body of a refused request must never reach the caller as answer text.
    EXPECT_TRUE(a.tokens.empty());
  }
}

// The fake checks the key as the service would: a wrong one is refused.
TEST_F(ClientTest, AWrongKeyIsRefusedByTheService) {
  fake_.SetKey("sk-the-right-one");
  Client c = Make(Settings("openai"));
  EXPECT_EQ(Online(Ask(c)).reason, "the online API key was refused");
  // The same client succeeds once the service accepts its key, so a refusal leaves no lasting mark
  // on the client.
  fake_.SetKey(kKey);
  EXPECT_TRUE(Ask(c).result.ok());
}

// Failures that come after a 200 answer has begun. Text received before the failure is still
// handed on, and the reason depends on how the stream ended. A refusal has an empty reason, so
// that no offline model answers in its place.
TEST_F(ClientTest, FailuresWhileStreaming) {
  const std::string text = FakeProvider::AnthropicText("Boil ");
  // The Split sizes cut the stream at arbitrary places, yet the text must still come out as the
  // single token "Boil ". A null text marks the row whose message contains a transport error that
  // is not fixed here.
  const struct {
    const char* name;
    Script script;
    std::vector<std::string> tokens;
    const char* reason;
    const char* text;
  } cases[] = {
      {"overloaded mid-stream",
       {FakeProvider::Split(
           text + FakeProvider::KeepAlive() +
               FakeProvider::AnthropicError("overloaded_error", "Overloaded"),
           9)},
       {"Boil "},
       "online AI is busy",
       "the service is overloaded; try again in a minute"},
      {"refusal",
       {FakeProvider::Split(text + FakeProvider::AnthropicStop("refusal"), 20)},
       {"Boil "},
       "",
       "the model declined to answer this question"},
      {"clean end without message_stop",
       {FakeProvider::Split(text, 5)},
       {"Boil "},
       "online AI ended the reply early",
       "the reply ended early"},
      {"connection broken midway",
       {FakeProvider::Split(text, 7), false},
       {"Boil "},
       "the connection to online AI broke",
       nullptr},
      {"unreadable payload",
       {{{"data: {nope\n\n", Ms(0)}}},
       {},
       "online AI sent an unreadable reply",
       "the service sent data Brindlemarsh could not read"},
  };
  // One client serves all rows, so a broken stream must not disturb the next Chat.
  Client c = Make(Settings("anthropic"));
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fake_.SetScript(tc.script);
    Answer a = Ask(c);
    Error e = Online(a);
    EXPECT_EQ(a.tokens, tc.tokens);
    EXPECT_EQ(e.reason, tc.reason);
    if (tc.text != nullptr) {
      EXPECT_EQ(e.msg, std::string("Online: Claude: ") + tc.text + kAdvice);
    } else {
      // Only the start is compared, since the cause in the parentheses comes from the transport.
      EXPECT_THAT(e.msg, HasSubstr("Online: Claude: the connection broke ("));
    }
  }
}

TEST_F(ClientTest, SilenceEndsTheAnswer) {
  // Keep-alive comments count as data; a longer pause does not.
  const std::string text = FakeProvider::AnthropicText("Boil ");
  // Each pause of 150 ms is below the 400 ms limit, but the three add up to 450 ms. The answer can
  // only succeed if the limit starts again with each piece, comments included.
  Script keeps{{{text, Ms(0)},
                {FakeProvider::KeepAlive(), Ms(150)},
                {FakeProvider::KeepAlive(), Ms(150)},
                {FakeProvider::AnthropicStop("end_turn"), Ms(150)}}};
  Client c = Make(Settings("anthropic"), fake_.Options(Ms(400)));
  fake_.SetScript(keeps);
  EXPECT_TRUE(Ask(c).result.ok());

  // The pause of 1500 ms is far above the 400 ms limit, so the client gives up before the stop
  // event arrives. The token already handed on stays with the caller.
  Script stalls{
      {{text, Ms(0)}, {FakeProvider::AnthropicStop("end_turn"), Ms(1500)}}};
  fake_.SetScript(stalls);
  Answer a = Ask(c);
  EXPECT_THAT(a.tokens, ElementsAre("Boil "));
  Error e = Online(a);
  EXPECT_EQ(e.reason, "online AI stopped responding");
  EXPECT_EQ(e.msg, std::string("Online: Claude: the service stopped "
                               "responding") +
                       kAdvice);

  // The limit of the whole answer ends a stream that keeps talking.
  Script endless;
  // The pieces would take 40 × 50 ms = 2000 ms, well beyond the 400 ms allowed for the whole
  // answer below.
  for (int i = 0; i < 40; ++i) endless.pieces.push_back({text, Ms(50)});
  fake_.SetScript(endless);
  // The silence limit of 60 s cannot be reached here, so only the limit of the whole answer can
  // end the stream.
  Client limited =
      Make(Settings("anthropic"), fake_.Options(Ms(60000), Ms(400)));
  a = Ask(limited);
  // More than one token shows that text was flowing when the limit struck, which tells this case
  // from a silent service.
  EXPECT_GT(a.tokens.size(), 1u);
  EXPECT_EQ(Online(a).reason, "online AI stopped responding");
}

TEST_F(ClientTest, UnreachableServices) {
  // A host that resolves to a private address only is never dialled.
  ClientOptions o = fake_.Options();
  o.transport =
      testing::LoopbackTransport(fake_.port(), "", {*ParseIP("10.1.2.3")});
  Client c = Make(Settings("anthropic"), o);
  Error e = Online(Ask(c));
  EXPECT_EQ(e.reason, "online AI was not reachable");
  // The text is built in layers: HostClient names the method and URL around the dial error, and
  // the client puts that in parentheses after its label.
  EXPECT_EQ(e.msg,
            "Online: Claude: could not reach the service (Post "
            "\"https://api.anthropic.com/v1/messages\": refusing to dial "
            "api.anthropic.com: it resolves to no public address)" +
                std::string(kAdvice));
  // No recorded request confirms that the refusal came before anything was sent.
  EXPECT_TRUE(fake_.Requests().empty());

  // A service that accepts the connection and never finishes the TLS
  // handshake: a time-out.
  httpclient::testing::SilentServer silent;
  // Starts again from the fake's options, since the transport above holds the private address.
  o = fake_.Options();
  o.transport = testing::LoopbackTransport(silent.port(), "");
  // Takes the real limits and shortens only the TLS handshake, from 4 s to 200 ms, so that this
  // limit fires first and the test stays quick.
  httpclient::Timeouts t = HostTimeouts();
  t.tls_handshake = Ms(200);
  // Must follow the assignment of the transport, which would otherwise overwrite the limits.
  o.transport.timeouts = t;
  Client slow = Make(Settings("anthropic"), o);
  e = Online(Ask(slow));
  EXPECT_EQ(e.reason, "online AI did not answer in time");
  EXPECT_THAT(e.msg, HasSubstr("could not reach the service (Post "
                               "\"https://api.anthropic.com/v1/messages\": "));
}

// A redirect is followed on the bound host and refused to any other, even to the host of another
// provider.
TEST_F(ClientTest, RedirectsStayOnTheHost) {
  Client c = Make(Settings("anthropic"));
  fake_.Redirect(307, "https://api.anthropic.com/v1/messages");
  ASSERT_TRUE(Ask(c).result.ok());
  ASSERT_EQ(fake_.Requests().size(), 2u);
  // A 307 asks for the same request again, so the body must survive the hop. After a 301, 302 or
  // 303 it would be gone.
  EXPECT_EQ(fake_.Requests()[1].body, fake_.Requests()[0].body);

  fake_.Clear();
  fake_.Redirect(307, "https://api.openai.com/v1/messages");
  Error e = Online(Ask(c));
  EXPECT_EQ(e.reason, "online AI was not reachable");
  EXPECT_THAT(e.msg, HasSubstr("refusing redirect to "
                               "https://api.openai.com/v1/messages"));
  // Only the first request was sent: the target's host is checked before the next hop.
  EXPECT_EQ(fake_.Requests().size(), 1u);
}

// Errors that the caller causes carry no online payload, so they cannot be mistaken for a failure
// of the service. Three are tried: a callback error, a cancelled context and a bad message list.
TEST_F(ClientTest, TheCallersOwnErrorsComeBackUnchanged) {
  Client c = Make(Settings("anthropic"));
  const brm::Error mine = brm::Error::Sentinel("the browser went away");
  auto r = c.Chat(Context::Background(), {{"user", "Water?"}},
                  [&](std::string_view) -> Result<void> { return mine; });
  ASSERT_FALSE(r.ok());
  // Compared by identity: wrapping the error in a new one would break callers that look for their
  // own.
  EXPECT_TRUE(r.error() == mine);

  // The rest of the answer comes well after the cancel.
  fake_.SetScript({{{FakeProvider::AnthropicText("Boil "), Ms(0)},
                    {FakeProvider::AnthropicText("it."), Ms(100)},
                    {FakeProvider::AnthropicStop("end_turn"), Ms(0)}}});
  // Named, not a structured binding: a lambda below captures the canceler.
  auto [ctx, canceler] = WithCancel(Context::Background());
  Canceler& cancel = canceler;
  const brm::Error stop = brm::Error::Sentinel("the user stopped it");
  int tokens = 0;
  r = c.Chat(ctx, {{"user", "Water?"}}, [&](std::string_view) -> Result<void> {
    // Cancels from inside the callback but still returns Ok, so the error that comes back must be
    // the one given to the context.
    if (++tokens == 1) cancel(stop);
    return Ok();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error() == stop);
  EXPECT_EQ(AsError(r.error()), nullptr);
  // The second text is due 100 ms after the cancel and must not be handed on.
  EXPECT_EQ(tokens, 1);

  fake_.Clear();
  r = c.Chat(Context::Background(), {{"user", "Hi"}, {"assistant", "Hello"}},
             [](std::string_view) { return Ok(); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "the last message must be from the user");
  EXPECT_EQ(AsError(r.error()), nullptr);
  // The message list is checked before anything is sent, so a bad one costs no request.
  EXPECT_TRUE(fake_.Requests().empty());
}

// Calls New without the fake's options, which is fine because no Chat follows. Each step that
// fails must return its error as it is, with no label and no advice.
TEST_F(ClientTest, NewReturnsItsStepsErrorsUnchanged) {
  config::Online off = Settings("anthropic");
  off.enabled = false;
  auto c = New(off, keys_);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text(), "online AI is off");

  c = New(Settings("anthropic", "bad model!"), keys_);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text(),
            "online.model \"bad model!\" is not a valid model name");

  c = New(Settings("protostar"), keys_);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text(),
            "online.base_url is required for the protostar provider");

  // An empty store makes the key lookup the step that fails, as the settings themselves are valid.
  FixedKeys none;
  c = New(Settings("openai"), none);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.error().Is(ErrNoKey));

  // An empty provider means anthropic, and an empty model its default.
  c = New(Settings(""), keys_);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c->provider(), "anthropic");
  EXPECT_EQ(c->Model(), "claude-sonnet-5-5");
}

// An id without a name of its own is shown as it is, such as "Online: acme".
TEST(LabelTest, ProviderLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Online: Claude"},
      {"anthropic", "Online: Claude"},
      {"protostar", "Online: Protostar AI"},
      {"openai", "Online: OpenAI"},
      {"gemini", "Online: Gemini"},
      {"mistral", "Online: Mistral"},
      {"acme", "Online: acme"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(Label(id), want) << id;
}

// Compares the full text, because it tells people what leaves their computer. Only the host and
// the provider's name vary.
TEST(DisclosureTest, NamesTheHostAndTheProvider) {
  const std::string head =
      "When you pick an online model, Brindlemarsh sends your question, the "
      "recent messages in this chat, and the library excerpts it found for "
      "the question (with their titles and book names) to ";
  const std::string middle =
      " over HTTPS. Nothing is sent for offline models. While online AI is "
      "on, new chats start with the online model; when it cannot be "
      "reached, Brindlemarsh answers with the offline model at once. "
      "Brindlemarsh sends no telemetry. The API key stays on this computer "
      "and is never shown in the browser. The provider is ";
  const std::string tail =
      ". Its terms, not Brindlemarsh's, govern what it keeps.";
  EXPECT_EQ(Disclosure(Settings("")),
            head + "api.anthropic.com" + middle + "Claude" + tail);
  EXPECT_EQ(
      Disclosure(Settings("gemini")),
      head + "generativelanguage.googleapis.com" + middle + "Gemini" + tail);
  // With no base URL there is no host to name, so its place stays empty.
  EXPECT_EQ(Disclosure(Settings("protostar")),
            head + middle + "Protostar AI" + tail);
  // The host keeps an explicit port, even 443, and loses the path.
  EXPECT_EQ(
      Disclosure(Settings("protostar", "", "https://ai.example.org:443/x")),
      head + "ai.example.org:443" + middle + "Protostar AI" + tail);
  // An address that is not https is shown whole and not cut down to its host.
  EXPECT_EQ(Disclosure(Settings("protostar", "", "http://10.0.0.1/x")),
            head + "http://10.0.0.1/x" + middle + "Protostar AI" + tail);
}

}  // namespace
}  // namespace brm::online
