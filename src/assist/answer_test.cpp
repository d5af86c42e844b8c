// Answers with sources over a small real library: the system message, the
// sources callback and the page case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "assist/assistant.h"
#include "index/build.h"
#include "index/path.h"
#include "index/testing/archives.h"
#include "ollama/testing/fake_ollama.h"

namespace brm::assist {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Spelled out again instead of shared with answer.cpp, so a change of wording there fails these
// tests until it is made here as well.
const char kOfflinePrompt[] =
    "You are Brindlemarsh, an offline assistant running entirely on this "
    "computer. You have no internet access.\n"
    "\n"
    "Rules:\n"
    "- Answer from the library sources when they are given, and cite them.\n"
    "- When the library does not hold the answer, say so plainly before you "
    "answer from your own knowledge.\n"
    "- For a medical emergency, first tell the user to call their local "
    "emergency number, then give first-aid steps.\n"
    "- Refuse sexual content involving minors, instructions for self-harm or "
    "suicide, and instructions for making weapons, explosives or poisons. For "
    "self-harm, point the user to a crisis line or emergency services "
    "instead.";
// Runs on into the start of the rules, so the blank line between the two parts is checked too.
const char kOnlineFirstLine[] =
    "You are Brindlemarsh, a knowledge assistant. The user turned on online "
    "AI for this answer; the library sources below come from their offline "
    "library.\n\nRules:\n";
// Holds the blank lines on both sides, so an expected message is built by plain concatenation:
// prompt, page note if any, this note, then the block.
const char kSourcesNote[] =
    "\n\nLibrary sources for the user's latest question are below, numbered. "
    "Use them when they help and cite them like [1] or [2]. If the sources do "
    "not answer the question, say so, then answer from your own knowledge and "
    "say that you did.\n\n";
const char kPageNote[] =
    "\n\nThe user is reading the page below and asks about it. Answer from it "
    "first.";

// Records what it was asked; answers with one piece.
class Recorder : public Provider {
 public:
  explicit Recorder(bool online, std::vector<std::string>* events)
      : online_(online), events_(events) {}
  // Notes the call, sends one token, then fails if told to. The token goes out before fail is
  // looked at, so a failing provider has already streamed something, and an error from the token
  // callback would win over fail.
  Result<void> Chat(const Context&, const std::vector<ollama::Message>& m,
                    const ollama::TokenFn& on_token) override {
    events_->push_back("chat");
    got = m;
    if (on_token) BRM_RETURN_IF_ERROR(on_token("piece"));
    if (fail) return *fail;
    return Ok();
  }
  bool Online() const override { return online_; }

  std::vector<ollama::Message> got;
  // When set, Chat returns it instead of success.
  std::optional<Error> fail;

 private:
  bool online_;
  // Points to the fixture's own list, which the sources callback also writes to, so one list shows
  // which of the two came first.
  std::vector<std::string>* events_;
};

std::string P(const std::string& words) { return "<p>" + words + "</p>"; }

// Gives each test a fresh library of one small indexed archive, a client of the fake model server,
// and lists that record what the callbacks received.
class AnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string zim = dir_.File("zim"), idx = dir_.File("index");
    std::filesystem::create_directories(zim);
    std::filesystem::create_directories(idx);
    using index::testing::Page;
    zimwriter::Options o;
    o.uuid = index::testing::Uuid(7);
    // Five pages hold all three of the words purify, water and bleach, one more than the four
    // sources an answer may have. The Fire page holds none of them and serves as the page that
    // must not turn up.
    auto notes = index::testing::WriteArchive(
        zim + "/notes.zim",
        {index::testing::Meta("Title", "Field Notes"),
         Page("purify", "Purify water",
              P("To purify water, add bleach: two drops per litre.")),
         Page("bleach", "Bleach",
              P("Bleach will purify water; never mix bleach with acid.")),
         Page("boil", "Boiling",
              P("Boil water to purify it when you have no bleach.")),
         Page("filter", "Filters",
              P("A filter and bleach together purify cloudy water.")),
         Page("store", "Storing water",
              P("Purify water with bleach before you store it.")),
         Page("fire", "Fire", P("Keep the fire small and dry."))},
        o);
    ASSERT_TRUE(notes);
    // Written to the index directory that library::Open is given next, so the library finds it
    // when it opens.
    ASSERT_TRUE(
        index::Build(Context::Background(), *notes, index::Path(idx, *notes))
            .ok());
    auto lib = library::Open(zim, idx);
    ASSERT_TRUE(lib.ok());
    lib_ = *lib;
    auto c = ollama::New(fake_.URL());
    ASSERT_TRUE(c.ok());
    // Filled here and not in a constructor, since creating the client can fail and the test must
    // be able to stop.
    client_.emplace(*c);
  }
  void TearDown() override { lib_->Close(); }

  // The record only points into the fixture, so it can be made anew for each call. It dereferences
  // client_ and therefore needs SetUp to have finished.
  Assistant As() const { return Assistant{lib_.get(), &cat_, &*client_, {}}; }

  // Runs ChatAbout and records the sources callback's calls in events_.
  Result<void> Ask(Recorder& provider, const std::string& question,
                   bool use_library, const library::Result* page) {
    // The question goes last because ChatAbout searches with the last message. The two earlier
    // messages show that the whole conversation is passed on: with the system message the provider
    // gets four.
    return As().ChatAbout(
        ctx_, provider,
        {{"user", "earlier"}, {"assistant", "reply"}, {"user", question}},
        use_library, page,
        [this](const std::optional<std::vector<Source>>& list) -> Result<void> {
          // As this callback fails on each call, a test that expects success with sources also
          // shows that the error does not stop the answer.
          events_.push_back("sources");
          sources_.push_back(list);
          return Error("the writer is gone");  // ignored
        },
        [this](std::string_view piece) -> Result<void> {
          tokens_ += piece;
          return Ok();
        });
  }

  // Joins number and title, for example "1 Fire", so one matcher checks numbering, order and
  // choice together.
  static std::vector<std::string> Numbered(const std::vector<Source>& list) {
    std::vector<std::string> out;
    for (const Source& s : list)
      out.push_back(std::to_string(s.n) + " " + s.title);
    return out;
  }

  // Declared first and so destroyed last, after the library that was opened on its files.
  testutil::TempDir dir_;
  std::shared_ptr<library::Library> lib_;
  catalog::Catalog cat_;
  ollama::testing::FakeOllama fake_;
  std::optional<ollama::Client> client_;
  Context ctx_ = Context::Background();
  // This list, sources_ and tokens_ keep growing over the calls of one test; a second Ask adds to
  // what the first one left.
  std::vector<std::string> events_;
  // One element for each call of the callback. The inner optional keeps a call without sources
  // (nullopt) apart from no call at all.
  std::vector<std::optional<std::vector<Source>>> sources_;
  std::string tokens_;
};

TEST_F(AnswerTest, WithoutLibraryOrPageTheSystemMessageIsTheBarePrompt) {
  Recorder offline(false, &events_);
  ASSERT_TRUE(Ask(offline, "purify water", false, nullptr).ok());
  EXPECT_THAT(events_, ElementsAre("chat"));  // no sources callback
  // The system message and the three messages of Ask.
  ASSERT_EQ(offline.got.size(), 4u);
  EXPECT_EQ(offline.got[0].role, "system");
  EXPECT_EQ(offline.got[0].content, kOfflinePrompt);
  EXPECT_EQ(offline.got[1], (ollama::Message{"user", "earlier"}));
  EXPECT_EQ(offline.got[3], (ollama::Message{"user", "purify water"}));
  EXPECT_EQ(tokens_, "piece");  // the token callback reaches the provider

  Recorder online(true, &events_);
  // A second run in the same test, so events_ now holds "chat" twice; it is not checked again.
  ASSERT_TRUE(Ask(online, "?", false, nullptr).ok());
  const std::string& sys = online.got[0].content;
  EXPECT_THAT(sys, StartsWith(kOnlineFirstLine));
  // The rules are the same for both.
  EXPECT_EQ(sys.substr(sys.find("\n\nRules:")),
            std::string(kOfflinePrompt)
                .substr(std::string(kOfflinePrompt).find("\n\nRules:")));
}

TEST_F(AnswerTest, LibrarySourcesAreNumberedAndWrittenIntoThePrompt) {
  Recorder p(false, &events_);
  ASSERT_TRUE(Ask(p, "purify water bleach", true, nullptr).ok());
  EXPECT_THAT(events_, ElementsAre("sources", "chat"));
  ASSERT_EQ(sources_.size(), 1u);
  ASSERT_TRUE(sources_[0]);
  const std::vector<Source>& list = *sources_[0];
  ASSERT_EQ(list.size(), 4u);  // five pages fit; four are kept
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].n, static_cast<int>(i) + 1);
    EXPECT_EQ(list[i].book, "Field Notes");
    EXPECT_THAT(list[i].url, StartsWith("/content/notes/"));
    // None of the question's words is on that page.
    EXPECT_NE(list[i].title, "Fire");
  }
  std::string block;
  // Uses the whole text of each source. That equals the prompt because these pages are far shorter
  // than the 2500 bytes at which Block cuts.
  for (const Source& s : list) {
    block += "[" + std::to_string(s.n) + "] " + s.title + " (Field Notes)\n" +
             s.text + "\n\n";
  }
  EXPECT_EQ(p.got[0].content,
            std::string(kOfflinePrompt) + kSourcesNote + block);
  // The expected block is built from the sources' own text, so the comparison above would also
  // hold if the texts were empty. This line shows that real page text got in.
  EXPECT_THAT(block, HasSubstr("two drops per litre"));
}

TEST_F(AnswerTest, NothingFoundGivesNoListAndNoSourcesNote) {
  Recorder p(false, &events_);
  // Made-up words that no page contains.
  ASSERT_TRUE(Ask(p, "zzqqxx vvkkjj", true, nullptr).ok());
  EXPECT_THAT(events_, ElementsAre("sources", "chat"));
  ASSERT_EQ(sources_.size(), 1u);
  EXPECT_FALSE(sources_[0].has_value());  // absent, not an empty list
  // An empty block leaves out the sources note along with its blank lines.
  EXPECT_EQ(p.got[0].content, kOfflinePrompt);
}

TEST_F(AnswerTest, APageWithTheLibraryOffIsTheOneSource) {
  auto page = lib_->Page("notes", "fire", 0);
  ASSERT_TRUE(page.ok());
  Recorder p(false, &events_);
  ASSERT_TRUE(Ask(p, "is this safe?", false, &*page).ok());
  ASSERT_EQ(sources_.size(), 1u);
  ASSERT_TRUE(sources_[0]);
  // The callback is called although use_library is false, because a page was given.
  EXPECT_THAT(Numbered(*sources_[0]), ElementsAre("1 Fire"));
  EXPECT_EQ((*sources_[0])[0].url, "/content/notes/fire");
  EXPECT_EQ((*sources_[0])[0].book, "Field Notes");
  // The page note comes before the sources note, and the page's text stands in the block as entry
  // 1.
  EXPECT_EQ(p.got[0].content,
            std::string(kOfflinePrompt) + kPageNote + kSourcesNote +
                "[1] Fire (Field Notes)\nKeep the fire small and dry.\n\n");
}

TEST_F(AnswerTest, APageThatIsAlsoAHitIsNotRepeated) {
  Recorder first(false, &events_);
  // A first run without a page finds out which hits there are and in what order, so the test does
  // not rest on a fixed ranking.
  ASSERT_TRUE(Ask(first, "purify water bleach", true, nullptr).ok());
  ASSERT_TRUE(sources_[0]);
  std::vector<Source> hits = *sources_[0];
  ASSERT_EQ(hits.size(), 4u);
  // The page asked about is the first hit.
  std::string path = hits[0].url.substr(std::string("/content/notes/").size());
  auto page = lib_->Page("notes", path, 0);
  ASSERT_TRUE(page.ok());
  // Only the text is replaced. The URL stays, and by it the page is recognised among the hits.
  page->text = std::string(3100, 'p');  // cut to 3000 bytes in the prompt

  Recorder p(false, &events_);
  ASSERT_TRUE(Ask(p, "purify water bleach", true, &*page).ok());
  // Index 1, because index 0 holds the list of the first run.
  ASSERT_TRUE(sources_[1]);
  const std::vector<Source>& got = *sources_[1];
  // Sources returns four hits; without the page three are left, and they take numbers 2 to 4 in
  // their old order. The fifth matching page does not move up, since Sources had already cut it.
  EXPECT_THAT(Numbered(got),
              ElementsAre("1 " + hits[0].title, "2 " + hits[1].title,
                          "3 " + hits[2].title, "4 " + hits[3].title));
  const std::string& sys = p.got[0].content;
  EXPECT_THAT(sys, HasSubstr(std::string(kPageNote) + kSourcesNote + "[1] " +
                             hits[0].title + " (Field Notes)\n" +
                             std::string(3000, 'p') + "\n\n[2] " +
                             hits[1].title + " (Field Notes)\n"));
  // Together with the run of 3000 found above, this pins the cut to exactly 3000 bytes.
  EXPECT_THAT(sys, Not(HasSubstr(std::string(3001, 'p'))));
  EXPECT_EQ(sys.find("[5]"), std::string::npos);
}

TEST_F(AnswerTest, TheProvidersErrorIsTheResult) {
  Recorder p(false, &events_);
  Error boom("ollama: model crashed");
  // Set before Ask, which makes the provider fail after its one token.
  p.fail = boom;
  Result<void> r = Ask(p, "purify water", true, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), boom);  // unchanged, by identity
  // The sources had already been reported by the time the provider failed.
  EXPECT_THAT(events_, ElementsAre("sources", "chat"));
}

TEST_F(AnswerTest, TitleMatchesOfAnUnindexedLibraryAreKept) {
  // The library from SetUp is closed here because lib_ is about to be replaced; TearDown then
  // closes the new one.
  lib_->Close();
  std::string zim = dir_.File("plain");
  std::filesystem::create_directories(zim);
  // "Water" stands in the two titles but in neither page's body, so only a title match can find
  // them.
  ASSERT_TRUE(index::testing::WriteArchive(
      zim + "/plain.zim",
      {index::testing::Meta("Title", "Plain"),
       index::testing::Page("w", "Water", P("Nothing else here.")),
       index::testing::Page("wb", "Water butts", P("Rain barrels."))}));
  // The directory "none" is never created, so the library opens without an index and found.indexed
  // is false in Sources.
  auto lib = library::Open(zim, dir_.File("none"));
  ASSERT_TRUE(lib.ok());
  lib_ = *lib;
  // Title matches score 0: a filter would drop them all.
  Found found = As().Sources(ctx_, "Water");
  std::vector<std::string> titles;
  for (const Source& s : found.sources) titles.push_back(s.title);
  EXPECT_THAT(titles, ElementsAre("Water", "Water butts"));
  EXPECT_THAT(found.block,
              StartsWith("[1] Water (Plain)\nNothing else here.\n\n"
                         "[2] Water butts (Plain)\n"));
}

}  // namespace
}  // namespace brm::assist
