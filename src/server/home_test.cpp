/*
 * Fetches the home page from a running test server and checks the HTML as text. The tests put
 * archives on disk first, with AddGuide or AddBook, then start the server with Start or StartWith
 * and read the page with Get. The pack states given to StartWith, together with the user's own
 * books, decide whether the page shows the welcome, the "Get books" block or no offer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fieldguide/fieldguide.h"
#include "server/testing/pages_fixture.h"
#include "server/topics.h"

namespace brm::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The number of times needle occurs in hay.
size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // Each search resumes one character after the last match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (size_t at = hay.find(needle); at != std::string::npos;
       at = hay.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// A pack state with made-up values. Only id and state must be given; the rest describes a pack
// that fits and has no book yet.
PackState State(std::string id, std::string state, bool fits = true,
                std::string book = "") {
  PackState s;
  s.id = id;
  s.name = "Pack " + id;
  // The page prints this size as "2.5 GB", which the tests look for in the button and in the
  // "Needs" text.
  s.size = 2'500'000'000;
  // Must come before state is moved into s below, because the comparison still needs its text.
  s.have = state == "installed" ? s.size : 0;
  s.state = std::move(state);
  s.book = std::move(book);
  s.fits = fits;
  return s;
}

class HomeTest : public testing::PagesTest {
 protected:
  // Returns void because a failed ASSERT_TRUE leaves the function with a plain return.
  void AddGuide() {
    ASSERT_TRUE(MakeDirs(tmp_.File("zim"), 0755).ok());
    ASSERT_TRUE(fieldguide::Build(
                    tmp_.File(std::string("zim/") + fieldguide::kArchiveName))
                    .ok());
  }
  // The server with the download manager's states given as they are.
  void StartWith(std::vector<PackState> states, App app = {}) {
    // The sources can only be set once the server exists, and the handler is taken again after
    // that.
    Start(std::move(app));
    PageSources sources;
    // The lambda keeps its own copy of states, since the server calls it for later requests, when
    // the parameter is gone.
    sources.pack_states = [states] { return states; };
    srv_->SetPageSources(sources);
    handler_ = srv_->Handler();
  }
  // Every starter pack and the three offered ones in one state.
  static std::vector<PackState> All(const std::string& state) {
    // The order matters to the tests, which replace entries by index: 0 to 5 are the starter
    // packs, so states[1] is "nhs-medicines", and 6 to 8 are the offers, so states[8] is
    // "wikipedia-en-mini".
    std::vector<PackState> out;
    for (const char* id :
         {"wikipedia-en-knots", "nhs-medicines", "usda-home-canning",
          "medical-sciences-qa", "ham-radio-qa", "military-medicine",
          "wikipedia-en-medicine", "wikipedia-en-simple-mini",
          "wikipedia-en-mini"}) {
      // An installed pack gets a book id equal to its own id, which gives links such as
      // "/book/wikipedia-en-mini/".
      out.push_back(State(id, state, true, state == "installed" ? id : ""));
    }
    return out;
  }
};

TEST_F(HomeTest, GuideTopicsAreGroupedWithTheChecklistLast) {
  AddGuide();
  Start();
  testing::Answer a = Get("/");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string& b = a.body;
  EXPECT_THAT(b, HasSubstr("<h1>What do you need to know?</h1>"));
  EXPECT_THAT(b, HasSubstr("<a href=\"/\" aria-current=\"page\">"));
  // The groups in table order.
  size_t last = 0;
  // Each heading must be found further on than the one before it, so the loop checks presence and
  // order together.
  for (const char* g :
       {"First hours", "Water and food", "Shelter and fire", "Medical",
        "Finding your way", "Radio", "Gear and vehicles", "Skills"}) {
    const size_t at = b.find(std::string("<h3 class=\"group\">") + g + "</h3>");
    ASSERT_NE(at, std::string::npos) << g;
    EXPECT_GT(at, last) << g;
    last = at;
  }
  // Gear and vehicles: go-bag, vehicle, then the checklist tile with the
  // priorities icon.
  const size_t gear = b.find("<h3 class=\"group\">Gear and vehicles</h3>");
  const size_t skills = b.find("<h3 class=\"group\">Skills</h3>");
  // The HTML from one heading up to the next, so the tile count and the order below cover this
  // group only.
  const std::string group = b.substr(gear, skills - gear);
  // The closing quote in the needle makes it match the end of a link, not a longer path that
  // begins the same way.
  EXPECT_LT(group.find("/go-bag\""), group.find("/vehicle\""));
  EXPECT_LT(group.find("/vehicle\""), group.find("href=\"/checklist\""));
  EXPECT_EQ(Count(group, "class=\"tile\""), 3u);
  // The icon is looked for only after the checklist's link, so one on an earlier tile cannot
  // satisfy the check.
  const std::string priorities(TopicIcon("priorities"));
  EXPECT_THAT(group.substr(group.find("href=\"/checklist\"")),
              HasSubstr(priorities));
  // A guide without a table entry: under Skills, with its glyph.
  const std::string rest = b.substr(skills);
  EXPECT_THAT(rest,
              HasSubstr("href=\"/content/brindlemarsh-field-guide/"
                        "hurricane\"><span class=\"glyph\" "
                        "aria-hidden=\"true\">H</span><strong>Hurricane"));
  // Only the field guide is installed: no book to list, and the download
  // manager's states offer the starter set on the welcome.
  EXPECT_THAT(b, HasSubstr("class=\"welcome\""));
  EXPECT_THAT(b, HasSubstr("id=\"starter-get\""));
  EXPECT_THAT(b, Not(HasSubstr("Get books")));
  EXPECT_THAT(b, HasSubstr("library.js"));
  // The needle leaves the class attribute open, so covers with further classes count too. The only
  // one is the "Add books" tile.
  EXPECT_EQ(Count(b, "<a class=\"cover"), 1u);
  EXPECT_THAT(b, HasSubstr("<span>Add books</span>"));
}

// The handler adds the checklist after the guide's topics even when there are none, so its group
// is the only one left.
TEST_F(HomeTest, WithoutTheFieldGuideOnlyTheChecklistTileShows) {
  Start();
  testing::Answer a = Get("/");
  EXPECT_EQ(Count(a.body, "<h3 class=\"group\">"), 1u);
  EXPECT_THAT(a.body, HasSubstr("<h3 class=\"group\">Gear and vehicles</h3>"));
  EXPECT_EQ(Count(a.body, "class=\"tile\""), 1u);
}

// The field guide is no book of the user's, so the page still counts as a first run, and packs
// that are not installed bring the offer.
TEST_F(HomeTest, TheFirstRunWelcomesWithTheOffer) {
  AddGuide();
  StartWith(All("available"));
  testing::Answer a = Get("/");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string& b = a.body;
  EXPECT_THAT(b, HasSubstr("<h2 id=\"welcome-title\">A library that works "
                           "without the internet.</h2>"));
  EXPECT_THAT(b, HasSubstr("They stay on this computer, ready whenever"));
  EXPECT_THAT(b, Not(HasSubstr("Get books")));
  // The offer block stands once: the starter card and the three packs.
  EXPECT_EQ(Count(b, "id=\"starter-get\""), 1u);
  EXPECT_THAT(b, HasSubstr("data-starter=\"wikipedia-en-knots nhs-medicines "
                           "usda-home-canning medical-sciences-qa "
                           "ham-radio-qa military-medicine\""));
  // One card for each pack that the home page offers outside the starter set.
  EXPECT_EQ(Count(b, "class=\"card offer\" data-pack="), 3u);
  EXPECT_THAT(b, HasSubstr("Download · 2.5 GB</button>"));
  EXPECT_THAT(b, HasSubstr("id=\"installed\" hidden"));
  EXPECT_THAT(b, HasSubstr("id=\"library-status\""));
}

// A deletable book ends the first run. The offer then depends on the packs alone: a failed pack is
// not installed, so the block stays but moves.
TEST_F(HomeTest, ABookOfTheUsersOwnEndsTheWelcome) {
  AddGuide();
  AddBook("mine", {testing::Page("index", "Mine", "<p>x</p>")}, {}, false,
          "My <own> book");
  // One starter pack still to get keeps the offer, now under "Get books".
  std::vector<PackState> states = All("installed");
  states[1] = State("nhs-medicines", "failed");
  StartWith(states);
  testing::Answer a = Get("/");
  EXPECT_THAT(a.body, Not(HasSubstr("class=\"welcome\"")));
  EXPECT_THAT(a.body, HasSubstr("<h2 id=\"getbooks-title\">Get books</h2>"));
  EXPECT_EQ(Count(a.body, "id=\"starter-get\""), 1u);
  // Installed offers open their book.
  EXPECT_THAT(a.body, HasSubstr("href=\"/book/wikipedia-en-mini/\">Open</a>"));
  EXPECT_THAT(a.body, HasSubstr("<a class=\"cover\" href=\"/book/mine/\">"));
  EXPECT_THAT(a.body, HasSubstr("<span>My &lt;own&gt; book</span>"));

  // Everything installed: no offer at all.
  StartWith(All("installed"));
  // The user's book is still on disk and only the pack states differ, so the missing offer is due
  // to them.
  testing::Answer done = Get("/");
  EXPECT_THAT(done.body, Not(HasSubstr("Get books")));
  EXPECT_THAT(done.body, Not(HasSubstr("starter-get")));
  EXPECT_THAT(done.body, Not(HasSubstr("id=\"installed\"")));
}

TEST_F(HomeTest, APackThatDoesNotFitSaysWhatItNeeds) {
  std::vector<PackState> states = All("installed");
  // The other eight packs are installed, so this one alone keeps the offer on the page.
  states[8] = State("wikipedia-en-mini", "available", /*fits=*/false);
  App app;
  app.free_space = [] { return int64_t{1'200'000'000}; };
  StartWith(states, app);
  testing::Answer a = Get("/");
  EXPECT_THAT(a.body, HasSubstr("<button type=\"button\" disabled>Download"
                                "</button> <span class=\"small muted\">Needs "
                                "2.5 GB, 1.2 GB free</span>"));
  EXPECT_THAT(a.body, HasSubstr("1.2 GB free on this computer"));

  // A negative figure means that the free space is not known, and the page then leaves the storage
  // text out. The app was passed by value, so the change takes a new start to have effect.
  app.free_space = [] { return int64_t{-1}; };
  StartWith(states, app);
  EXPECT_THAT(Get("/").body, Not(HasSubstr("id=\"storage-text\"")));
}

}  // namespace
}  // namespace brm::server
