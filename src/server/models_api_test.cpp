/*
 * Requests GET /api/models from a running server and checks the rows it answers, on the desktop
 * and in a host. Models() turns an answer into JSON after checking its status and cache header.
 * The desktop tests put a fake model server behind the URL given to Start, and the first one
 * changes config.json and the key file between requests, because the online row is decided anew
 * each time. The host test starts the server with an App that has a host name, so its rows come
 * from the App's own devices and store.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "base/files.h"
#include "ollama/testing/fake_ollama.h"
#include "server/testing/pages_fixture.h"

namespace brm::server {
namespace {

using ::testing::HasSubstr;

json::Value Models(const testing::Answer& a) {
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.headers.Value("Cache-Control"), "no-store");
  auto v = json::Parse(a.body);
  EXPECT_TRUE(v.ok()) << a.body;
  return v.ok() ? *v : json::Value();
}

class ModelsApiTest : public testing::PagesTest {};

TEST_F(ModelsApiTest, DesktopListsTheCatalogueThenTheOnlineModel) {
  ollama::testing::FakeOllama fake;
  fake.AddModel("granite4.2:3b");
  Start({}, fake.URL());
  std::atomic<int> imports = 0;
  PageSources sources;
  // A set import_waiting is called in place of Server::ImportWaiting, so the test counts the calls
  // and no real import begins.
  sources.import_waiting = [&] { ++imports; };
  srv_->SetPageSources(sources);
  handler_ = srv_->Handler();

  json::Value v = Models(Get("/api/models"));
  EXPECT_FALSE(v.contains("error"));
  ASSERT_GT(v["models"].size(), 1u);
  EXPECT_EQ(v["models"][0]["ollama"], "granite4.2:3b");
  EXPECT_EQ(v["models"][0]["usable"], true);
  // Compared before the later requests, each of which would raise the count again.
  EXPECT_EQ(imports, 1) << "the model list starts waiting imports";
  for (const auto& m : v["models"]) EXPECT_NE(m["id"], "online");

  // Online AI turned on with a key: one more row, last.
  ASSERT_TRUE(WriteFileAtomic(tmp_.File("config.json"),
                              R"({"online": {"enabled": true}})")
                  .ok());
  ASSERT_TRUE(WriteFileAtomic(tmp_.File("keys/anthropic"), "sk-test\n").ok());
  json::Value on = Models(Get("/api/models"));
  ASSERT_EQ(on["models"].size(), v["models"].size() + 1);
  const json::Value& last = on["models"].back();
  EXPECT_EQ(last["id"], "online");
  EXPECT_EQ(last["online"], true);
  EXPECT_EQ(last["role"], "chat");
  EXPECT_EQ(last["usable"], true);
  // rfind with position 0 can match only at the start, so 0 means the label begins with the
  // prefix.
  EXPECT_EQ(last["label"].get<std::string>().rfind("Online: ", 0), 0u);
  EXPECT_FALSE(last["ollama"].get<std::string>().empty());

  // On without a key: no online row.
  ASSERT_TRUE(WriteFileAtomic(tmp_.File("keys/anthropic"), "\n").ok());
  // The setting is still on here; a key file that holds only a newline counts as no key.
  EXPECT_EQ(Models(Get("/api/models"))["models"].size(), v["models"].size());
}

TEST_F(ModelsApiTest, AModelServerThatIsDownIsNamed) {
  // Declared outside the block so that the address outlives the fake server that had it.
  std::string url;
  {
    ollama::testing::FakeOllama gone;
    url = gone.URL();
  }
  Start({}, url);
  json::Value v = Models(Get("/api/models"));
  EXPECT_EQ(v["error"], "Ollama is not reachable on " + url);
  // The catalogue does not depend on the model server: its rows still come, only none of them is
  // installed.
  ASSERT_FALSE(v["models"].empty());
  for (const auto& m : v["models"]) EXPECT_EQ(m["installed"], false);
}

// Implements both interfaces because SourceOf finds the second by dynamic_cast; a device without
// it would get an empty source.
class FakeDevice final : public DeviceModel, public DeviceModelSource {
 public:
  Result<void> Chat(const Context&, const std::vector<ollama::Message>&,
                    const ollama::TokenFn&) override {
    return Ok();
  }
  bool Online() const override { return false; }
  std::string Label() const override { return "Phone model"; }
  std::string Model() const override { return "tiny-1b"; }
  std::string Source() const override { return "builtin"; }
};

class FakeStore final : public DeviceStore {
 public:
  Result<void> Get(const std::string&) override { return Ok(); }
  std::vector<DeviceOffer> Offers() override {
    DeviceOffer o;
    o.id = "m1";
    o.label = "Model one";
    o.size = 10;
    o.state = "ready";
    return {o};
  }
};

TEST_F(ModelsApiTest, InTheAppTheHostsModelsNoticeAndOffers) {
  App app;
  app.host = "app.local";
  app.chat_notice = "Get a model first.";
  Start(app);
  host_ = "app.local";
  // Without a store there is no "offers" member at all, while "models" is present even when empty.
  EXPECT_EQ(Get("/api/models").body,
            "{\"models\":[],\"notice\":\"Get a model first.\"}\n");

  app.devices = [] {
    return std::vector<std::shared_ptr<DeviceModel>>{
        std::make_shared<FakeDevice>()};
  };
  app.store = std::make_shared<FakeStore>();
  Start(app);
  json::Value v = Models(Get("/api/models"));
  // The notice text is still set in app, yet the answer leaves it out now that there is a device
  // model.
  EXPECT_FALSE(v.contains("notice"));
  ASSERT_EQ(v["models"].size(), 1u);
  const json::Value& m = v["models"][0];
  EXPECT_EQ(m["id"], "device");
  EXPECT_EQ(m["ollama"], "tiny-1b");
  EXPECT_EQ(m["label"], "Phone model");
  EXPECT_EQ(m["source"], "builtin");
  EXPECT_EQ(m["usable"], true);
  EXPECT_EQ(m["role"], "chat");
  ASSERT_EQ(v["offers"].size(), 1u);
  EXPECT_EQ(v["offers"][0]["id"], "m1");
}

}  // namespace
}  // namespace brm::server
