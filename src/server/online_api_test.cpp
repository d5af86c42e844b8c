/*
 * Exercises GET and POST /api/online against a server whose settings and keys are real files in a
 * temporary folder. State() reads the panel's JSON and Set() posts a change; both also check that
 * the test key does not show up in the answer. What a change did is judged twice, by the answer
 * and by SavedOnline(). The last test calls OnlineProblem directly, without a server.
 */
#include "server/online_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "online/client.h"
#include "online/errors.h"
#include "server/testing/chat_fixture.h"

namespace brm::server {
namespace {

using testing::Answer;
using ::testing::HasSubstr;
using ::testing::Not;

// Distinctive enough that finding it in an answer can only mean the key was passed on.
constexpr char kKey[] = "sk-secret-0123456789";

class OnlineAPITest : public testing::ChatTest {
 protected:
  json::Value State() {
    Answer a = Send("GET", "/api/online");
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.headers.Value("Cache-Control"), "no-store");
    EXPECT_THAT(a.body, Not(HasSubstr(kKey)));
    auto v = json::Parse(a.body);
    EXPECT_TRUE(v.ok()) << a.body;
    return v.ok() ? *v : json::Value();
  }
  // Does not check the status, since many callers expect a refusal; the body must be free of the
  // key either way.
  Answer Set(const json::Value& body) {
    Answer a = PostJSON("/api/online", body);
    EXPECT_THAT(a.body, Not(HasSubstr(kKey)));
    return a;
  }
};

TEST_F(OnlineAPITest, DefaultsAndProviderRows) {
  SetKey("mistral", kKey);
  Start();
  json::Value s = State();
  EXPECT_EQ(s["enabled"], false);
  EXPECT_EQ(s["provider"], "anthropic");
  // The expected model comes from resolving the provider's own defaults, so a new default model
  // needs no change here.
  EXPECT_EQ(s["model"], Online("anthropic", false).Resolved().model);
  EXPECT_EQ(s["label"], online::Label("anthropic"));
  // Online AI is off, and "ready" is reported only while it is on.
  EXPECT_FALSE(s.contains("ready"));
  ASSERT_EQ(s["providers"].size(), 5u);
  std::vector<std::string> ids;
  for (const json::Value& p : s["providers"]) {
    ids.push_back(p["id"].get<std::string>());
    // Only mistral was given a key, so the comparison expects true for its row and false for the
    // other four.
    EXPECT_EQ(p["has_key"], p["id"] == "mistral") << p["id"];
    EXPECT_EQ(p["label"], online::Label(p["id"].get<std::string>()));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"anthropic", "protostar", "openai",
                                           "gemini", "mistral"}));
  // Each row names the host that provider would reach.
  EXPECT_THAT(s["providers"][2]["disclosure"].get<std::string>(),
              HasSubstr("api.openai.com"));
  EXPECT_EQ(s["providers"][4]["default_model"],
            Online("mistral", false).Resolved().model);
}

TEST_F(OnlineAPITest, AKeyFileThatCannotBeReadCountsAsAKey) {
  // Reading a folder as a key file fails with an error other than "no key", which is the case
  // wanted here.
  ASSERT_TRUE(MakeDirs(tmp_.File("keys/openai"), 0700).ok());  // a folder
  Start();
  EXPECT_EQ(State()["providers"][2]["has_key"], true);
}

TEST_F(OnlineAPITest, TurningOnAndOff) {
  Start();
  Answer a = Set({{"enabled", true}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "confirm what online AI sends before turning it on\n");
  // The refusal comes before the config is loaded, so nothing was written.
  EXPECT_FALSE(SavedOnline().enabled);

  a = Set({{"enabled", true},
           {"acknowledged", true},
           {"provider", "openai"},
           {"model", "gpt-5-mini"}});
  ASSERT_EQ(a.status, 200) << a.body;
  json::Value s = json::Parse(a.body).value();
  EXPECT_EQ(s["enabled"], true);
  EXPECT_EQ(s["provider"], "openai");
  EXPECT_EQ(s["model"], "gpt-5-mini");
  // No key anywhere: not ready, and the sentence says how to store one.
  EXPECT_EQ(s["ready"], false);
  EXPECT_EQ(s["problem"],
            "no API key is stored: run `brindlemarsh online set-key openai` "
            "or set OPENAI_API_KEY");
  // Turning on is saved even though no key exists; a missing key shows in "ready" and "problem"
  // but does not refuse the change.
  EXPECT_TRUE(SavedOnline().enabled);
  EXPECT_EQ(SavedOnline().model, "gpt-5-mini");

  // The server is not restarted: the next request must find the new key by itself.
  SetKey("openai", kKey);
  s = State();
  EXPECT_EQ(s["ready"], true);
  EXPECT_FALSE(s.contains("problem"));

  // Off alone is taken without any check, and keeps the rest.
  a = Set({{"enabled", false}});
  ASSERT_EQ(a.status, 200) << a.body;
  config::Online off;
  off.provider = "openai";
  off.model = "gpt-5-mini";
  // Compares the settings as a whole, so a provider or model lost while turning off would show.
  EXPECT_EQ(SavedOnline(), off);
  EXPECT_FALSE(json::Parse(a.body).value().contains("ready"));
}

TEST_F(OnlineAPITest, AnotherProviderClearsModelAndBaseURL) {
  config::Online saved;
  saved.provider = "protostar";
  saved.model = "claude-custom";
  saved.base_url = "https://ai.example.org/v1";
  WriteConfig(saved);
  Start();
  // The same provider keeps the stored model and base URL.
  Answer a = Set(
      {{"enabled", true}, {"acknowledged", true}, {"provider", "protostar"}});
  ASSERT_EQ(a.status, 200) << a.body;
  // Only the switch may differ from what was stored, because naming the current provider clears
  // nothing.
  config::Online on = saved;
  on.enabled = true;
  EXPECT_EQ(SavedOnline(), on);

  // Another provider starts from its own defaults: away from protostar and
  // back again loses the base URL, which the check then asks for.
  a = Set({{"enabled", true}, {"acknowledged", true}, {"provider", "gemini"}});
  ASSERT_EQ(a.status, 200) << a.body;
  config::Online gemini;
  gemini.enabled = true;
  gemini.provider = "gemini";
  // The expected value has no model or base URL, which shows that protostar's were cleared and not
  // carried over.
  EXPECT_EQ(SavedOnline(), gemini);
  // The check runs although enabled is false, because a provider is named. Its base URL was
  // cleared by the step to gemini, so the change is refused and gemini stays saved.
  a = Set({{"enabled", false}, {"provider", "protostar"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "online.base_url is required for the protostar provider\n");
  EXPECT_EQ(SavedOnline(), gemini);

  a = Set({{"enabled", false}, {"provider", "nosuch"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_THAT(a.body, HasSubstr("online.provider \"nosuch\": use anthropic"));
}

// The content type is judged first, so valid JSON sent as text/plain gets 415, while a body that
// cannot be read or parsed gets 400. The last body has 10 + 4096 + 2 = 4108 bytes, over the limit
// of 4096.
TEST_F(OnlineAPITest, RefusedRequests) {
  Start();
  const struct {
    const char* name;
    std::string content_type;
    std::string body;
    int status;
    const char* text;
  } cases[] = {
      {"not JSON", "text/plain", R"({"enabled":false})", 415,
       "JSON body required"},
      {"not decodable", "application/json", "{", 400, "bad request"},
      {"wrong type", "application/json", R"({"enabled":"yes"})", 400,
       "bad request"},
      {"over 4096 bytes", "application/json",
       R"({"model":")" + std::string(4096, 'm') + R"("})", 400, "bad request"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Answer a = Send("POST", "/api/online", {{"Content-Type", tc.content_type}},
                    tc.body);
    EXPECT_EQ(a.status, tc.status);
    EXPECT_EQ(a.body, std::string(tc.text) + "\n");
  }
}

TEST_F(OnlineAPITest, AConfigThatCannotBeLoaded) {
  TurnOnline();
  Start();
  EXPECT_EQ(State()["enabled"], true);
  // Damages the file under the running server; the settings are read anew for each answer, so the
  // next State() already meets it.
  ASSERT_TRUE(WriteFileAtomic(tmp_.File("config.json"), "{nope").ok());
  // Online AI counts as off, with the last known provider.
  json::Value s = State();
  EXPECT_EQ(s["enabled"], false);
  EXPECT_EQ(s["provider"], "anthropic");
  // Even turning off fails here: the change is made on the loaded config, and there is none to
  // save back.
  Answer a = Set({{"enabled", false}});
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "could not save the setting\n");
}

TEST_F(OnlineAPITest, ASaveThatFailsAnswers500) {
  Start();
  // A folder where the save writes its temporary file.
  ASSERT_TRUE(MakeDirs(tmp_.File("config.json.tmp"), 0700).ok());
  // The config itself loads and the request is valid, so the 500 can come only from Save, which
  // cannot write over a folder.
  Answer a = Set({{"enabled", false}});
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "could not save the setting\n");
}

TEST_F(OnlineAPITest, InTheAppOnlineAIIsOff) {
  // Writes an enabled setting first, so that "off" below is due to the host and not to an empty
  // config.
  TurnOnline();
  App app;
  app.host = "app.local";
  host_ = "app.local";
  Start(app);
  json::Value s = State();
  EXPECT_EQ(s["enabled"], false);
  EXPECT_FALSE(s.contains("providers"));
  EXPECT_FALSE(s.contains("ready"));
  Answer a = Set({{"enabled", false}});
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "404 page not found\n");
  // The refused request asked to turn online AI off; the file still says on, so it was not
  // touched.
  EXPECT_TRUE(SavedOnline().enabled);
}

TEST(OnlineProblemTest, KeySentenceOrTheErrorsOwnText) {
  config::Online none;  // the provider resolves to anthropic
  // The text "wrapped" must not appear: the cause ErrNoKey alone selects the instruction.
  EXPECT_EQ(OnlineProblem(none, Error("wrapped", online::ErrNoKey)),
            "no API key is stored: run `brindlemarsh online set-key "
            "anthropic` or set ANTHROPIC_API_KEY");
  // An error without that cause is passed on word for word.
  EXPECT_EQ(OnlineProblem(none, Error("online.model \"x\" is bad")),
            "online.model \"x\" is bad");
}

}  // namespace
}  // namespace brm::server
