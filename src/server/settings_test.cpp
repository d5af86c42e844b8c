/*
 * Checks the settings page in three situations: on a desktop with a model server that answers,
 * with that server down and online AI on, and inside a host app. A last test leaves the page aside
 * and checks the sum behind its storage figure. SetUp provides two books, the field guide and one
 * of the user's own, before a test calls Start; page sources are set on the running server
 * afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/strings.h"
#include "fieldguide/fieldguide.h"
#include "ollama/testing/fake_ollama.h"
#include "server/testing/pages_fixture.h"
#include "usermodels/usermodels.h"

namespace brm::server {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

class SettingsTest : public testing::PagesTest {
 protected:
  void SetUp() override {
    // The directory has to exist before the guide's archive is built into it.
    ASSERT_TRUE(MakeDirs(tmp_.File("zim"), 0755).ok());
    ASSERT_TRUE(fieldguide::Build(
                    tmp_.File(std::string("zim/") + fieldguide::kArchiveName))
                    .ok());
    // The quotes in the title let DesktopPage see that it is escaped inside an attribute.
    AddBook("mine", {testing::Page("index", "Mine", "<p>x</p>")}, {}, false,
            "My \"own\" book");
  }
};

TEST_F(SettingsTest, DesktopPage) {
  ollama::testing::FakeOllama fake;
  fake.AddModel("granite4.2:3b");
  Start({}, fake.URL());
  PageSources sources;
  sources.maps = [] {
    return std::vector<MapRow>{
        {"town", "Our town", "Road map (full)", 42'000'000}};
  };
  srv_->SetPageSources(sources);
  // Taken again after the map source was set, so that Get uses a handler made with it.
  handler_ = srv_->Handler();
  testing::Answer a = Get("/settings");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string& b = a.body;
  EXPECT_THAT(b, HasSubstr("<a href=\"/settings\" aria-current=\"page\">"));
  EXPECT_THAT(b, HasSubstr("<legend>Text size</legend>"));
  // The field guide is built in; the user's book can be deleted.
  EXPECT_THAT(b, HasSubstr("<span class=\"tag\">Built in</span>"));
  EXPECT_THAT(b, HasSubstr("class=\"delete-item\" data-kind=\"books\" "
                           "data-id=\"mine\" data-title=\"My &quot;own&quot; "
                           "book\""));
  // The built-in book is listed first. If its tag were missing, find would give npos, the largest
  // value, and the check would fail.
  EXPECT_LT(b.find("Built in"), b.find("data-id=\"mine\""));
  EXPECT_THAT(b, HasSubstr("data-kind=\"maps\" data-id=\"town\""));
  // Sizes are shown in decimal units: 42'000'000 bytes are 42 MB.
  EXPECT_THAT(b, HasSubstr("Road map (full) · 42 MB"));
  EXPECT_THAT(b, HasSubstr("<summary>Books <span class=\"count\">2</span>"));
  const std::string version = fieldguide::VersionString();
  EXPECT_THAT(version, MatchesRegex("[0-9a-f]{8}"));
  EXPECT_THAT(b, HasSubstr("Field Guide " + version));
  // The model table from the model server's answer.
  EXPECT_THAT(b, HasSubstr("<td><code>granite4.2:3b</code></td><td>chat</td>"));
  EXPECT_THAT(b, HasSubstr("<span class=\"tag ok\">Ready</span>"));
  // The fake server has a single model, so a table row for another one shows as not installed.
  EXPECT_THAT(b, HasSubstr("not installed <span class=\"tag\">Digest not "
                           "pinned</span>"));
  EXPECT_THAT(b, HasSubstr("Ollama ready"));
  EXPECT_THAT(b, HasSubstr("This computer only"));
  EXPECT_THAT(b, HasSubstr("<code>" + tmp_.path() + "</code>"));
  EXPECT_THAT(b, HasSubstr("Runs on this computer</strong>"));
  EXPECT_THAT(b, HasSubstr("and for online AI when you turn it on."));
  EXPECT_THAT(b, HasSubstr(">Privacy policy</a>"));
  EXPECT_THAT(b, HasSubstr("<h3>From Hugging Face</h3>"));
  EXPECT_THAT(b, Not(HasSubstr("models-list")));
  // No messaging hub, no link to its page.
  EXPECT_THAT(b, Not(HasSubstr("href=\"/aprs\"")));
  EXPECT_THAT(b, Not(HasSubstr("href=\"/threads\"")));
}

TEST_F(SettingsTest, AModelServerThatIsDownAndOnlineAIOn) {
  ASSERT_TRUE(WriteFileAtomic(tmp_.File("config.json"),
                              R"({"online": {"enabled": true,
                                  "provider": "anthropic"}})")
                  .ok());
  ASSERT_TRUE(WriteFileAtomic(tmp_.File("keys/anthropic"), "sk-test\n").ok());
  // A port where nothing listens.
  std::string url;
  {
    // The fake lives just for this block; its URL is kept, and the server behind it is gone before
    // Start.
    ollama::testing::FakeOllama gone;
    url = gone.URL();
  }
  Start({}, url);
  testing::Answer a = Get("/settings");
  EXPECT_THAT(a.body, HasSubstr("Not reachable"));
  // The table is still filled when the model server cannot be reached, since SettingsPage sets the
  // rows and the error side by side.
  EXPECT_THAT(a.body, HasSubstr("<code>granite4.2:3b</code>"));
  EXPECT_THAT(a.body, HasSubstr("Runs on this computer (provider: Online: "));
}

// With a host set, SettingsPage skips the model server and the online settings, so neither the
// model table nor a provider may appear.
TEST_F(SettingsTest, InTheApp) {
  App app;
  app.host = "app.local";
  // A negative number means unknown: SettingsPage sets FreeKnown only for zero or more.
  app.free_space = [] { return int64_t{-1}; };
  Start(app);
  // Requests from here on must name the app's own host.
  host_ = "app.local";
  testing::Answer a = Get("/settings");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, Not(HasSubstr("Text size")));
  EXPECT_THAT(a.body, Not(HasSubstr("<table>")));
  EXPECT_THAT(a.body, Not(HasSubstr("provider:")));
  EXPECT_THAT(a.body, HasSubstr("This device only"));
  EXPECT_THAT(a.body, HasSubstr("No network port is open"));
  EXPECT_THAT(a.body, HasSubstr("On device"));
  EXPECT_THAT(a.body, HasSubstr("downloads you start.</span>"));
  // Free space unknown: only the used bytes.
  EXPECT_THAT(a.body, HasSubstr("id=\"storage-text\" class=\"small muted\">" +
                                DecimalBytes(srv_->UsedSpace()) + " used</p>"));
}

// Offers one finished model of 7000 bytes and one of 9000 still downloading, so a sum shows which
// of them was counted.
class ReadyStore final : public DeviceStore {
 public:
  Result<void> Get(const std::string&) override { return Ok(); }
  std::vector<DeviceOffer> Offers() override {
    DeviceOffer ready, loading;
    ready.id = "a";
    ready.size = 7000;
    ready.state = "ready";
    loading.id = "b";
    loading.size = 9000;
    loading.state = "downloading";
    return {ready, loading};
  }
};

// Each kind of content has its own size, so a missing or doubled part changes the total: the
// books, a map of 500, a waiting hub file of 3000 and a ready device model of 7000, or 10500
// beyond the books. The download of 9000 must stay out.
TEST_F(SettingsTest, UsedSpaceCountsEveryKindOfContent) {
  // A hub model file still waiting for its import, and one already gone.
  usermodels::Record waiting, imported;
  waiting.id = usermodels::ID("o/r", "w.gguf");
  waiting.file = usermodels::FileName("o/r", "w.gguf");
  imported.id = usermodels::ID("o/r", "i.gguf");
  imported.file = usermodels::FileName("o/r", "i.gguf");
  // The callback ignores the records it is handed and returns the full new list.
  ASSERT_TRUE(usermodels::Update(tmp_.path(), [&](auto) {
                return std::vector<usermodels::Record>{waiting, imported};
              }).ok());
  // Only the waiting record gets a file; the imported one has none and must add nothing.
  ASSERT_TRUE(WriteFileAtomic(usermodels::Dir(tmp_.path()) + "/" + waiting.file,
                              std::string(3000, 'g'))
                  .ok());
  App app;
  app.store = std::make_shared<ReadyStore>();
  Start(app);
  PageSources sources;
  sources.maps = [] {
    return std::vector<MapRow>{{"town", "Town", "Road map (full)", 500}};
  };
  srv_->SetPageSources(sources);
  int64_t books = 0;
  for (const auto& b : lib_->Books()) {
    // A book takes up its archive and its search index, and both count.
    books += FileSize(b->file) + FileSize(b->index_file);
  }
  // Without this the sum below could hold even if no book had been found.
  ASSERT_GT(books, 0);
  EXPECT_EQ(srv_->UsedSpace(), books + 500 + 3000 + 7000);
}

}  // namespace
}  // namespace brm::server
