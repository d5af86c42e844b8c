/*
 * Checks how an offer id travels from a POST to /api/device-models or /api/device-maps into Get of
 * the matching host store. The fixture starts the server as a host with two recording stores, one
 * for each endpoint, so a test can see which was asked and for what. The cases cover refusals by
 * the handler, a refusal by the store and a host that has no stores.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/testing/chat_fixture.h"

namespace brm::server {
namespace {

using testing::Answer;

// A host store that records what it was asked for and refuses one id.
class Store final : public DeviceStore {
 public:
  Result<void> Get(const std::string& id) override {
    asked.push_back(id);
    if (id == "too-big") return Error("Not enough space on this phone.");
    return Ok();
  }
  std::vector<DeviceOffer> Offers() override { return {}; }

  std::vector<std::string> asked;
};

class OffersTest : public testing::ChatTest {
 protected:
  void SetUp() override {
    testing::ChatTest::SetUp();
    App app;
    app.host = "app.local";
    app.store = models_;
    app.map_store = maps_;
    host_ = "app.local";
    Start(app);
  }
  // Shared with the App, so the test can read what the server's handler passed to Get.
  std::shared_ptr<Store> models_ = std::make_shared<Store>();
  std::shared_ptr<Store> maps_ = std::make_shared<Store>();
};

// The id inside a body wins over the query when the headers announce that body, as the case with
// Content-Length 15 shows. Member names match in either case, so "ID" works too. The long id makes
// a body of 7 + 4096 + 2 = 4105 bytes, over the limit of 4096.
TEST_F(OffersTest, TheIdFromTheBodyOrTheQuery) {
  const httpmsg::Headers json = {{"Content-Type", "application/json"}};
  const struct {
    const char* target;
    httpmsg::Headers headers;
    std::string body;
    int status;
    const char* asked;  // nullptr: the store is not asked
  } cases[] = {
      {"/api/device-models", json, R"({"id":"granite-1b"})", 202, "granite-1b"},
      {"/api/device-maps", json, R"({"ID":"europe-road"})", 202, "europe-road"},
      // A phone web view that dropped the body still sends the query.
      {"/api/device-models?id=from-query", {}, "", 202, "from-query"},
      {"/api/device-models?id=from-query",
       {{"Content-Length", "0"}},
       "",
       202,
       "from-query"},
      {"/api/device-models?id=from-query",
       {{"Content-Type", "application/json"}, {"Content-Length", "15"}},
       R"({"id":"inside"})",
       202,
       "inside"},
      {"/api/device-models",
       {{"Content-Type", "text/plain"}},
       R"({"id":"x"})",
       400,
       nullptr},
      {"/api/device-models", json, "[1]", 400, nullptr},
      {"/api/device-models", json, R"({"id":7})", 400, nullptr},
      {"/api/device-models", json,
       R"({"id":")" + std::string(4096, 'x') + R"("})", 400, nullptr},
      {"/api/device-models?id=", {}, "", 400, nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.target) + " " + tc.body.substr(0, 30));
    // Get appends to these lists, so ids left from an earlier case would spoil the comparison
    // below.
    models_->asked.clear();
    maps_->asked.clear();
    Answer a = Send("POST", tc.target, tc.headers, tc.body);
    EXPECT_EQ(a.status, tc.status) << a.body;
    EXPECT_EQ(a.body, tc.status == 202 ? "" : "bad request\n");
    const std::vector<std::string>& asked =
        std::string(tc.target).starts_with("/api/device-maps") ? maps_->asked
                                                               : models_->asked;
    // A refused request must reach neither store, not just the one its path belongs to.
    if (tc.asked == nullptr) {
      EXPECT_TRUE(models_->asked.empty() && maps_->asked.empty());
    } else {
      // Comparing the whole list also proves that Get ran exactly once.
      EXPECT_EQ(asked, std::vector<std::string>{tc.asked});
    }
  }
}

TEST_F(OffersTest, TheStoresRefusalIsTheAnswer) {
  Answer a = PostJSON("/api/device-models", {{"id", "too-big"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "Not enough space on this phone.\n");
}

TEST_F(OffersTest, NoStoreNoRoute) {
  App app;
  app.host = "app.local";
  // Replaces the server from SetUp, which had both stores. The missing store is noticed before the
  // id is read, so a valid id still gets 404.
  Start(app);
  for (const char* target : {"/api/device-models", "/api/device-maps"}) {
    Answer a = PostJSON(target, {{"id", "x"}});
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body, "404 page not found\n");
  }
}

}  // namespace
}  // namespace brm::server
