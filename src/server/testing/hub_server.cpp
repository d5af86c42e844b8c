/*
 * Implements the fixture's helpers around one fake repository. The constructor fills the fake hub
 * and points the configuration at the fake model server, before a test can start the server.
 * Requests go straight to the handler in memory; Add builds on Post, and WaitModelState on ModelOf
 * and Models. Records and ModelFile bypass the endpoints and work from the data folder.
 */
#include "server/testing/hub_server.h"

#include "base/path.h"
#include "httpserver/testing/recorder.h"

namespace brm::server::testing {

namespace {

// A GGUF file of n bytes: the magic and a version, then filler made from
// seed so that two files never share a digest.
std::string GGUFBytes(size_t n, char seed) {
  std::string b = "GGUF\x03";
  // n must be at least 5, the length of the header, or the unsigned subtraction wraps. For n = 40
  // this appends 35 filler bytes.
  b.append(n - b.size(), seed);
  return b;
}

}  // namespace

std::string TinyQ4Bytes() { return GGUFBytes(40, '4'); }
std::string TinyQ8Bytes() { return GGUFBytes(60, '8'); }

HubServerTest::HubServerTest() {
  cfg_.ollama = ollama_.URL();
  hub_.AddRepo(
      {.id = kTinyRepo,
       .author = "maker",
       .card_data = {{"license", "apache-2.0"}},
       .downloads = 1234,
       .files = {{.name = kTinyQ8, .content = TinyQ8Bytes()},
                 {.name = kTinyQ4, .content = TinyQ4Bytes()},
                 {.name = "README.md", .content = "# Tiny", .lfs = false}}});
}

Answer HubServerTest::Post(const std::string& target, const std::string& body,
                           const std::string& content_type) {
  httpmsg::Headers headers{{"Host", "127.0.0.1:8740"},
                           {"Content-Length", std::to_string(body.size())}};
  // An empty content_type leaves the header out, so a test can send a body of undeclared type.
  if (!content_type.empty()) headers.Set("Content-Type", content_type);
  auto r = httpserver::Request::New("POST", target, headers, body);
  EXPECT_TRUE(r.ok()) << target;
  // EXPECT does not stop the test, so a request that could not be built returns a default Answer
  // instead of being dereferenced.
  if (!r.ok()) return {};
  r->set_remote("127.0.0.1", 50000);
  httpserver::testing::Recorder w;
  handler_(w, *r);
  return {w.status(), w.body(), w.sent_headers()};
}

// Sends acknowledged as true every time; a test of another value has to call Post itself.
Answer HubServerTest::Add(const std::string& repo, const std::string& file) {
  return Post("/api/hf/models",
              json::Dump(json::Value{
                  {"repo", repo}, {"file", file}, {"acknowledged", true}}));
}

json::Value HubServerTest::Models() {
  Answer a = Send("GET", "/api/hf/models");
  EXPECT_EQ(a.status, 200) << a.body;
  auto v = json::Parse(a.body);
  EXPECT_TRUE(v.ok()) << a.body;
  return v.ok() ? *v : json::Value();
}

json::Value HubServerTest::ModelOf(const std::string& id) {
  const json::Value all = Models();
  if (!all["models"].is_array()) return json::Value();
  for (const json::Value& m : all["models"]) {
    if (m["id"] == id) return m;
  }
  return json::Value();
}

bool HubServerTest::WaitModelState(const std::string& id,
                                   const std::string& state) {
  // Each check sends a fresh GET through ModelOf, so a failed request during the wait also fails
  // the test.
  return WaitUntil([&] { return ModelOf(id)["state"] == state; });
}

std::vector<usermodels::Record> HubServerTest::Records() {
  auto list = usermodels::Load(cfg_.data);
  EXPECT_TRUE(list.ok()) << list.error().text();
  return list.ok() ? *list : std::vector<usermodels::Record>{};
}

// Only builds the path; the file need not exist.
std::string HubServerTest::ModelFile(const std::string& repo,
                                     const std::string& file) {
  return JoinPath(
      {usermodels::Dir(cfg_.data), usermodels::FileName(repo, file)});
}

}  // namespace brm::server::testing
