// A fixture for the tests of the chat and its online AI settings: a data
// folder of its own (with an indexed book when asked), the shared fake
// model server and the shared fake online provider, and the server over
// them, its online road led to the fake provider. Requests are answered in
// memory through the engine's Recorder, or over a real socket when a test
// needs the wire (Serve). Test-only; not thread-safe.
#ifndef BRM_SERVER_TESTING_CHAT_FIXTURE_H_
#define BRM_SERVER_TESTING_CHAT_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "catalog/catalog.h"
#include "config/config.h"
#include "httpserver/testing/local_server.h"
#include "index/build.h"
#include "index/path.h"
#include "library/library.h"
#include "ollama/client.h"
#include "ollama/testing/fake_ollama.h"
#include "online/keys.h"
#include "online/testing/fake_provider.h"
#include "server/server.h"
#include "server/testing/pages_fixture.h"  // Answer, SendTo
#include "zim/archive.h"
#include "zim/zimwriter/writer.h"

namespace brm::server::testing {

// An unpinned catalogue chat model: usable with any digest.
inline constexpr char kChatModel[] = "granite4.2:3b";

// The lines of a reply stream, each parsed; a line that is no JSON fails
// the test.
inline std::vector<json::Value> Lines(std::string_view body) {
  std::vector<json::Value> out;
  for (const std::string& line : Split(body, "\n")) {
    if (line.empty()) continue;
    auto v = json::Parse(line);
    EXPECT_TRUE(v.ok()) << line;
    if (v.ok()) out.push_back(std::move(v).value());
  }
  return out;
}

class ChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keys come from the key files of the data folder only.
    for (const char* id :
         {"anthropic", "protostar", "openai", "gemini", "mistral"}) {
      unsetenv(online::EnvVar(id).c_str());
    }
  }

  // Writes zim/<id>.zim, titled title, with the HTML pages (path, title,
  // body), and its full-text index.
  void AddBook(const std::string& id, const std::string& title,
               const std::vector<std::vector<std::string>>& pages) {
    std::vector<zimwriter::Item> items;
    for (const auto& p : pages) {
      items.push_back(zimwriter::Content('C', p[0], p[1], "text/html",
                                         "<html><body><h1>" + p[1] +
                                             "</h1><p>" + p[2] +
                                             "</p></body></html>"));
    }
    items.push_back(zimwriter::Metadata("Title", title));
    ASSERT_TRUE(MakeDirs(tmp_.File("zim"), 0755).ok());
    ASSERT_TRUE(MakeDirs(tmp_.File("index"), 0755).ok());
    const std::string path = tmp_.File("zim/" + id + ".zim");
    auto w = zimwriter::Write(path, items, {});
    ASSERT_TRUE(w.ok()) << w.error().text();
    auto a = zim::Open(path);
    ASSERT_TRUE(a.ok()) << a.error().text();
    auto built = index::Build(Context::Background(), **a,
                              index::Path(tmp_.File("index"), **a));
    ASSERT_TRUE(built.ok()) << built.error().text();
  }

  // config.json with the fake model server and these online settings.
  void WriteConfig(const config::Online& online = {}) {
    config::Config cfg;
    cfg.data = tmp_.path();
    cfg.ollama = ollama_.URL();
    cfg.online = online;
    ASSERT_TRUE(cfg.Save().ok());
  }

  // The settings as config.json holds them now.
  config::Online SavedOnline() {
    auto cfg = config::Load(tmp_.path());
    EXPECT_TRUE(cfg.ok()) << cfg.error().text();
    return cfg.ok() ? cfg->online : config::Online{};
  }

  // Stores key as the provider's key file.
  void SetKey(const std::string& provider, const std::string& key) {
    ASSERT_TRUE(online::NewStore(tmp_.File("keys")).Set(provider, key).ok());
  }

  // Online settings for provider, on or off, with its default model.
  static config::Online Online(const std::string& provider, bool enabled) {
    config::Online o;
    o.enabled = enabled;
    o.provider = provider;
    return o;
  }

  // Online AI on with the default anthropic model and a key.
  void TurnOnline() {
    WriteConfig(Online("anthropic", true));
    SetKey("anthropic", "sk-test-key");
  }

  // The default anthropic model, which online requests must name.
  static std::string OnlineModelName() {
    return Online("anthropic", true).Resolved().model;
  }

  // Loads config.json (writing the default one first when there is none),
  // opens the library and makes the server with the host options.
  void Start(App app = {}) {
    if (!Exists(tmp_.File("config.json"))) WriteConfig();
    auto cfg = config::Load(tmp_.path());
    ASSERT_TRUE(cfg.ok()) << cfg.error().text();
    auto lib = library::Open(tmp_.File("zim"), tmp_.File("index"));
    ASSERT_TRUE(lib.ok());
    auto cat = catalog::Load();
    ASSERT_TRUE(cat.ok()) << cat.error().text();
    auto oc = ollama::New(cfg->ollama);
    ASSERT_TRUE(oc.ok());
    Options options;
    options.online = online_.Options();
    auto srv = New(*cfg, *lib, *cat, *oc, std::move(options));
    ASSERT_TRUE(srv.ok()) << srv.error().text();
    srv_ = std::move(srv).value();
    srv_->SetApp(std::move(app));
    handler_ = srv_->Handler();
  }

  Answer Send(const std::string& method, const std::string& target,
              httpmsg::Headers headers = {}, std::string body = "") {
    return SendTo(handler_, host_, method, target, std::move(headers),
                  std::move(body));
  }

  // A POST of a JSON body.
  Answer PostJSON(const std::string& target, const json::Value& body) {
    return Send("POST", target, {{"Content-Type", "application/json"}},
                json::Dump(body));
  }

  // The chat request for one question.
  static json::Value Ask(const std::string& question,
                         const std::string& model = kChatModel,
                         bool library = false, bool online = false) {
    return {{"model", model},
            {"messages", {{{"role", "user"}, {"content", question}}}},
            {"library", library},
            {"online", online}};
  }

  // Serves the handler on a real socket of 127.0.0.1 (with the engine's
  // lanes), for tests that watch the wire.
  void Serve() {
    httpserver::ServerOptions options;
    options.handler = handler_;
    local_ =
        std::make_unique<httpserver::testing::LocalServer>(std::move(options));
  }

  testutil::TempDir tmp_;
  ollama::testing::FakeOllama ollama_;
  online::testing::FakeProvider online_;
  std::unique_ptr<Server> srv_;
  httpserver::Handler handler_;
  std::unique_ptr<httpserver::testing::LocalServer> local_;
  std::string host_ = "127.0.0.1:8740";
};

}  // namespace brm::server::testing

#endif  // BRM_SERVER_TESTING_CHAT_FIXTURE_H_
