/*
 * Checks the checklist both through HTTP and by direct calls. The fixture tests start a server
 * over a temporary data folder, send PUT and GET requests, and compare the answers with
 * checklist.json on disk. The plain tests call LoadChecklist and CheckItems without a server, to
 * cover damaged files and the consistency of the table.
 */
#include "server/checklist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "base/files.h"
#include "server/testing/pages_fixture.h"

namespace brm::server {
namespace {

using ::testing::HasSubstr;

// Server tests that need no books, so the server can start in SetUp before each test body.
class ChecklistTest : public testing::PagesTest {
 protected:
  void SetUp() override { Start(); }

  testing::Answer Put(const std::string& body) {
    return Send("PUT", "/api/checklist", {{"Content-Type", "application/json"}},
                body);
  }

  // Has to name the same file as ChecklistFile in the server, since the tests read it directly and
  // also block its temporary name.
  std::string File() const { return tmp_.File("checklist.json"); }
};

// No file exists yet, so the answer is built from LoadChecklist's defaults, with the zero time as
// the moment of the last save.
TEST_F(ChecklistTest, BeforeAnySaveTheDefaultsAnswer) {
  testing::Answer a = Get("/api/checklist");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Value("Cache-Control"), "no-store");
  EXPECT_EQ(a.body,
            "{\"people\":1,\"days\":3,\"done\":{},"
            "\"updated\":\"0001-01-01T00:00:00Z\"}\n");
}

TEST_F(ChecklistTest, APutIsCleanedStoredAndAnswered) {
  // Taken before the request so that it is a lower bound for the server's own time stamp.
  const Time before = Time::Now();
  // Each part meets one rule: people 0 rises to 1, days 7 becomes 3, "nothing" is no item, the
  // false knife tick is dropped, and "extra" is an unknown member.
  testing::Answer a = Put(
      R"({"people": 0, "days": 7, "done": {"water": true, "nothing": true,
          "knife": false}, "extra": [1]})");
  ASSERT_EQ(a.status, 200) << a.body;
  auto answer = json::Parse(a.body);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["people"], 1);
  EXPECT_EQ((*answer)["days"], 3);
  EXPECT_EQ((*answer)["done"], json::Value::parse(R"({"water": true})"));
  auto updated = json::GetTime(*answer, "updated");
  ASSERT_TRUE(updated);
  EXPECT_GE(*updated, before);

  // The file holds exactly the answer, compact, readable by its owner only.
  auto stored = ReadFile(File());
  ASSERT_TRUE(stored.ok());
  // The answer ends in a newline that the file does not have; apart from that they must match byte
  // for byte.
  EXPECT_EQ(*stored + "\n", a.body);
  struct stat st;
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  // The mask strips the file type bits, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // GET decodes, cleans and prints the file again, so equality shows that a saved state passes
  // through loading unchanged.
  EXPECT_EQ(Get("/api/checklist").body, a.body);

  // Limits, and member names in any case.
  EXPECT_THAT(Put(R"({"people": 13, "days": 14})").body,
              HasSubstr(R"("people":12,"days":14,"done":{})"));
  // A PUT replaces the whole state instead of merging: days was 14 after the previous request and
  // is 3 again because this body leaves it out.
  EXPECT_THAT(Put(R"({"PEOPLE": 4, "Done": {"rx": true}})").body,
              HasSubstr(R"("people":4,"days":3,"done":{"rx":true})"));
}

TEST_F(ChecklistTest, BadBodiesAreRefusedAndChangeNothing) {
  // A valid state has to be on disk first, or there would be nothing for the refused bodies to
  // damage.
  ASSERT_EQ(Put(R"({"people": 2, "done": {"water": true}})").status, 200);
  const std::string saved = *ReadFile(File());
  struct Case {
    // An owning string, because the last body is built at run time. Its padding alone is 16384
    // bytes, the server's limit, and the JSON around it brings it to 16408. The "pad" member is
    // unknown and would otherwise be ignored, so only the size refuses it.
    std::string body;
    int status;
  } cases[] = {
      {"not json", 400},
      {"[]", 400},
      {"\"people\"", 400},
      {R"({"people": "2"})", 400},
      {R"({"people": 2.5})", 400},
      {R"({"days": true})", 400},
      {R"({"done": ["water"]})", 400},
      {R"({"done": {"water": 1}})", 400},
      {R"({"updated": "yesterday"})", 400},
      {"{\"people\": 2, \"pad\": \"" + std::string(16384, 'x') + "\"}", 413},
  };
  for (const Case& c : cases) {
    testing::Answer a = Put(c.body);
    // Only the first 40 characters go into a failure message, which keeps the padded body out of
    // it.
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 40);
    EXPECT_EQ(a.body, "bad checklist\n") << c.body.substr(0, 40);
  }
  // The comparison includes the time stamp, so a refused PUT may not even renew "updated".
  EXPECT_EQ(*ReadFile(File()), saved);
}

TEST_F(ChecklistTest, AFailedSaveAnswers500AndKeepsTheOldState) {
  ASSERT_EQ(Put(R"({"people": 2})").status, 200);
  const std::string saved = *ReadFile(File());
  // The temporary file's name is taken by a folder, so no write can start.
  ASSERT_TRUE(MakeDirs(File() + ".tmp", 0755).ok());
  testing::Answer a = Put(R"({"people": 5})");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "could not save\n");
  // The save goes to the temporary name first, so its failure leaves the real file as it was.
  EXPECT_EQ(*ReadFile(File()), saved);
}

TEST(LoadChecklistTest, AFileGivesWhatIsUsableOfIt) {
  testutil::TempDir tmp;
  const std::string path = tmp.File("checklist.json");
  struct Case {
    const char* file;  // nullptr: no file
    int64_t people;
    int64_t days;
    std::vector<std::string> done;
  } cases[] = {
      {nullptr, 1, 3, {}},
      {"{truncated", 1, 3, {}},
      {"[1, 2]", 1, 3, {}},
      // A member of the wrong type costs that member only.
      {R"({"people": "many", "days": 14, "done": {"water": true}})",
       1,
       14,
       {"water"}},
      {R"({"people": 99, "days": -1, "done": {"rx": true, "pets": true,
           "keys": "yes", "id": false}})",
       12,
       3,
       {"rx"}},
  };
  for (const Case& c : cases) {
    // Clears the file of the previous case, so the nullptr case really has none. A failure because
    // nothing is there yet does not matter.
    std::remove(path.c_str());
    if (c.file != nullptr) {
      ASSERT_TRUE(WriteFileAtomic(path, c.file).ok());
    }
    ChecklistState s = LoadChecklist(path);
    // The choice of text keeps a null pointer from being streamed as a C string.
    EXPECT_EQ(s.people, c.people) << (c.file ? c.file : "no file");
    EXPECT_EQ(s.days, c.days) << (c.file ? c.file : "no file");
    std::vector<std::string> done;
    // The map runs in id order, so the expected lists must be sorted by id too.
    for (const auto& [id, ticked] : s.done) done.push_back(id);
    EXPECT_EQ(done, c.done) << (c.file ? c.file : "no file");
  }
}

TEST(CheckItemsTest, TheTableHasItsTiersAndNeeds) {
  const std::vector<CheckItem>& items = CheckItems();
  ASSERT_EQ(items.size(), 62u);
  std::map<std::string_view, int> per_tier;
  for (const CheckItem& i : items) {
    ++per_tier[i.tier];
    // The page only looks for the needs in kCheckNeeds, so an item with another spelling would be
    // missing from it.
    EXPECT_NE(std::find(kCheckNeeds.begin(), kCheckNeeds.end(), i.need),
              kCheckNeeds.end())
        << i.id;
    EXPECT_EQ(i.source, i.id == "water" ? ReadySite() : "FEMA Are You Ready?");
    EXPECT_EQ(i.liters, i.id == "water" ? 3.785 : 0) << i.id;
  }
  // Together with the sum below, which must equal the table size of 62, this shows that no item
  // has a tier outside the three names.
  EXPECT_EQ(per_tier["Critical"], 33);
  EXPECT_EQ(
      per_tier["Critical"] + per_tier["Nice to have"] + per_tier["Luxuries"],
      62);
}

TEST_F(ChecklistTest, ThePageListsTiersNeedsAndRows) {
  testing::Answer a = Get("/checklist");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string& b = a.body;
  EXPECT_THAT(b, HasSubstr("<title>Prepper checklist · Brindlemarsh</title>"));
  // No tab is current on this page.
  EXPECT_EQ(b.find("aria-current"), std::string::npos);
  EXPECT_THAT(b, HasSubstr("Kept on this computer only."));
  const size_t critical = b.find("<h2 id=\"tier-critical\">Critical</h2>");
  const size_t nice = b.find(">Nice to have</h2>");
  const size_t lux = b.find(">Luxuries</h2>");
  // Stops the test here on failure, because the searches and the substr below start from this
  // position.
  ASSERT_NE(critical, std::string::npos);
  EXPECT_LT(critical, nice);
  EXPECT_LT(nice, lux);
  // The short window keeps the match next to the Critical heading. 33 is the Count that TierData
  // adds up over the tier's needs.
  EXPECT_THAT(b.substr(critical, 200), HasSubstr(">0 of 33</p>"));
  // "Water and food" comes first in the Critical section, with six rows.
  const size_t water =
      b.find("<h3 class=\"need\">Water and food</h3>", critical);
  // The next h3 ends the section, so the rows counted below belong to one need.
  const size_t next = b.find("<h3", water + 1);
  EXPECT_LT(water, b.find("<h3 class=\"need\">First aid</h3>", critical));
  std::string section = b.substr(water, next - water);
  size_t rows = 0;
  for (size_t at = section.find("class=\"item\""); at != std::string::npos;
       at = section.find("class=\"item\"", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, 6u);
  // FormatLiters prints the water amount as 3.785 and an item without a liquid amount as a plain
  // 0, as the work-gloves row below shows.
  EXPECT_THAT(b, HasSubstr("data-id=\"water\" data-per=\"person-day\" "
                           "data-qty=\"\" data-liters=\"3.785\""));
  EXPECT_THAT(b, HasSubstr("Water amount: <a href=\"" +
                           std::string(ReadySite()) + "\" rel=\"noopener\">"));
  EXPECT_THAT(b, HasSubstr("data-id=\"work-gloves\" data-per=\"person\" "
                           "data-qty=\"1 pair\" data-liters=\"0\""));
}

}  // namespace
}  // namespace brm::server
