/*
 * Checks the search page and the search and suggestion endpoints through whole requests, comparing
 * the HTML or JSON that comes back. Every test adds its books first and then calls Start, so the
 * server under test opens with those books in its library. Page tests look for fragments of the
 * rendered markup, while endpoint tests parse the body and inspect its members.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ollama/testing/fake_ollama.h"
#include "server/testing/pages_fixture.h"

namespace brm::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Page;

// A body that does not parse is recorded as a failure but does not stop the test; the null value
// returned then lets the caller's own checks go on.
json::Value JSON(const testing::Answer& a) {
  auto v = json::Parse(a.body);
  EXPECT_TRUE(v.ok()) << a.body;
  return v.ok() ? *v : json::Value();
}

// A row without a title gives "", so the output keeps one entry per row.
std::vector<std::string> Titles(const json::Value& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.value("title", ""));
  return out;
}

class SearchTest : public testing::PagesTest {
 protected:
  // Two of the three pages hold both "boil" and "water" in their text and the third holds neither.
  // The first title carries "<", ">" and "&", which the escaping checks depend on.
  void AddWater(bool indexed) {
    AddBook("water",
            {Page("boil", "Boil <Water> & bleach",
                  "<p>Boil water for one minute, then let it cool.</p>"),
             Page("filter", "Water filters",
                  "<p>A cloth filter removes "
                  "silt before you boil water.</p>"),
             Page("fire", "Fire", "<p>Dry tinder catches a spark.</p>")},
            {}, indexed, "Water book");
  }
};

TEST_F(SearchTest, APageOfHitsWithTheQueryMarkedAndEscaped) {
  AddWater(true);
  Start();
  // Each "+" decodes to a space, so the handler receives " boil water " and trims it before it
  // searches or echoes it.
  testing::Answer a = Get("/search?q=+boil+water+");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string& b = a.body;
  EXPECT_THAT(b, HasSubstr("value=\"boil water\""));
  EXPECT_THAT(b, HasSubstr("<a class=\"card ask\" href=\"/chat?q=boil+water\">"
                           "<strong>Ask Brindlemarsh about “boil water”"));
  EXPECT_THAT(b, HasSubstr("href=\"/search?q=boil+water&amp;rerank=1\">Sort "
                           "by meaning</a>"));
  // The title's own markup is text; only the query's words are marked.
  EXPECT_THAT(b, HasSubstr("<mark>Boil</mark> &lt;<mark>Water</mark>&gt; "
                           "&amp; bleach</a>"));
  EXPECT_THAT(b, Not(HasSubstr("<Water>")));
  EXPECT_THAT(b, HasSubstr("<span class=\"small muted\">Water book</span>"));
  EXPECT_THAT(b, HasSubstr("<p class=\"snippet\">"));
  EXPECT_THAT(b, Not(HasSubstr("No book has a full-text index")));
  // Titles beginning with the query are chips.
  EXPECT_THAT(Get("/search?q=Water").body, HasSubstr("<h2>Titles</h2>"));
}

TEST_F(SearchTest, TitleMatchesNothingFoundAndNoQuery) {
  AddWater(false);
  Start();
  testing::Answer a = Get("/search?q=water");
  EXPECT_THAT(a.body, HasSubstr("No book has a full-text index yet, so these "
                                "are title matches. Run <code>brindlemarsh "
                                "index --all</code>."));
  EXPECT_THAT(a.body, HasSubstr("<mark>Water</mark> filters"));

  // No title contains this word, so the result list is empty although a query was given.
  testing::Answer none = Get("/search?q=zzyzx");
  EXPECT_THAT(none.body, HasSubstr("Nothing found for “zzyzx”. Try fewer or "
                                   "different words, ask above, or add more "
                                   "books in the <a href=\"/library\">Library"
                                   "</a>."));

  // "%20%20" decodes to two spaces and trims to "", so both addresses take the handler's branch
  // without a query.
  for (const char* empty : {"/search", "/search?q=%20%20"}) {
    testing::Answer e = Get(empty);
    EXPECT_THAT(e.body, HasSubstr("Search every book on this computer: titles "
                                  "and full text."))
        << empty;
    EXPECT_THAT(e.body, Not(HasSubstr("Articles"))) << empty;
  }

  App app;
  app.host = "app.local";
  Start(app);
  // The guard is built with the host name of the App, so the fixture's host is changed to match
  // before the next request.
  host_ = "app.local";
  testing::Answer in_app = Get("/search?q=water");
  EXPECT_THAT(in_app.body, HasSubstr("so these are title matches.</p>"));
  EXPECT_THAT(in_app.body, Not(HasSubstr("index --all")));
}

TEST_F(SearchTest, TheSearchApi) {
  AddWater(true);
  Start();
  json::Value v = JSON(Get("/api/search?q=boil"));
  EXPECT_EQ(v["indexed"], true);
  EXPECT_EQ(v["reranked"], false);
  ASSERT_FALSE(v["results"].empty());
  const json::Value& first = v["results"][0];
  EXPECT_EQ(first["book"], "Water book");
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
  EXPECT_EQ(first["url"].get<std::string>().rfind("/content/water/", 0), 0u);
  EXPECT_TRUE(first.contains("snippet"));

  // The endpoint has no early exit for an empty query: it still searches, and the answer must be
  // an empty array, not null.
  json::Value empty = JSON(Get("/api/search"));
  EXPECT_EQ(empty["results"], json::Value::array());
}

TEST_F(SearchTest, NoSnippetNoMemberAndQueriesAreCut) {
  // A page without text has no snippet; a 600-byte query is searched as
  // its first 500 bytes.
  AddBook("long", {Page("a", std::string(500, 'a'), "<p></p>")});
  Start();
  // The cut query equals the 500-byte title exactly; uncut, it would be 100 bytes longer than the
  // title.
  json::Value v = JSON(Get("/api/search?q=" + std::string(600, 'a')));
  EXPECT_EQ(v["indexed"], false);
  ASSERT_EQ(v["results"].size(), 1u) << v.dump();
  EXPECT_FALSE(v["results"][0].contains("snippet"));
}

TEST_F(SearchTest, Suggestions) {
  std::vector<zimwriter::Item> items;
  // Twelve titles, "Water 10" to "Water 21", exceed the limit of ten suggestions.
  for (int i = 0; i < 12; ++i) {
    items.push_back(Page("w" + std::to_string(i),
                         "Water " + std::to_string(10 + i), "<p>w</p>"));
  }
  // A title that the 200-byte cut of a longer query matches, where the cut
  // falls inside a two-byte character.
  items.push_back(Page("long", std::string(199, 'b') + "c", "<p>b</p>"));
  AddBook("w", items);
  Start();
  EXPECT_EQ(Get("/api/suggest").body, "[]\n");
  // The handler passes the spaces on untrimmed, so this also covers the trimming done further
  // down.
  EXPECT_EQ(Get("/api/suggest?q=%20%20").body, "[]\n");
  json::Value ten = JSON(Get("/api/suggest?q=wat"));
  EXPECT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten[0]["book"], "w");
  EXPECT_FALSE(ten[0].contains("snippet"));
  // 199 bytes of "b" plus the two bytes C3 A9 make 201, so a cut at 200 would split the character.
  // Dropping its first half too leaves 199 bytes, a prefix of the long title.
  json::Value cut =
      JSON(Get("/api/suggest?q=" + std::string(199, 'b') + "%C3%A9zzz"));
  EXPECT_EQ(Titles(cut), std::vector<std::string>{std::string(199, 'b') + "c"});
}

TEST_F(SearchTest, OnlyRerankOneReordersByMeaning) {
  AddWater(true);
  ollama::testing::FakeOllama fake;
  fake.AddModel("granite-embedding:278m");
  Start({}, fake.URL());
  // The handler compares with "1" exactly; "11" would slip through a mere prefix test.
  for (const char* value : {"true", "11", "yes"}) {
    json::Value v =
        JSON(Get(std::string("/api/search?q=water&rerank=") + value));
    EXPECT_EQ(v["reranked"], false) << value;
  }
  // The flag comes from the ranking's own result, not from the request, so true here means the
  // reordering really took place.
  json::Value v = JSON(Get("/api/search?q=water&rerank=1"));
  EXPECT_EQ(v["reranked"], true) << v.dump();
  EXPECT_THAT(Get("/search?q=water&rerank=1").body,
              HasSubstr("Sorted by meaning with the local embedding model."));
}

}  // namespace
}  // namespace brm::server
