/*
 * Checks opening, searching, suggesting, page reading and closing against real archives and
 * indexes built in a temporary folder. The LibraryTest fixture writes the files and leaves opening
 * to the tests, so a test can alter the folders first, for instance by deleting the indexes.
 * Expected orders and scores rest on the fixture's texts: changing a word there can break several
 * tests. The tests outside the fixture write their own archives or none. Log lines are checked
 * too, because a skipped archive or a failing book shows up nowhere else as an error.
 */
#include "library/library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/log.h"
#include "base/mutex.h"
#include "index/build.h"
#include "index/index.h"
#include "index/path.h"
#include "index/testing/archives.h"

namespace brm::library {
namespace {

using index::testing::Meta;
using index::testing::Page;
using index::testing::TempDir;
using index::testing::WriteArchive;

// Collects log lines for the life of the test.
class LogCapture {
 public:
  // The sink keeps a pointer to this object, so the object must stay where it is while installed.
  // Lines logged before construction are not seen; tests place the capture after any opening whose
  // lines they do not want to count.
  LogCapture() {
    SetLogSink([this](std::string_view line) {
      MutexLock lock(&mu_);
      lines_.emplace_back(line);
    });
  }
  // Runs before mu_ and lines_ are destroyed, so the sink is gone before the members it writes to.
  ~LogCapture() { SetLogSink(nullptr); }
  std::vector<std::string> Containing(std::string_view part) EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  size_t size() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    return lines_.size();
  }

 private:
  Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

// Options that give an archive an identity of its own; the fixture's three archives use seeds 1 to
// 3.
zimwriter::Options WithUuid(uint8_t seed) {
  zimwriter::Options o;
  o.uuid = index::testing::Uuid(seed);
  return o;
}

// A library of three books with known texts:
//  alpha (indexed): "Alpha Book", a title match for water and a weaker body
//    match; beta (indexed): one body match for water; gamma (old namespace
//    scheme, no index, empty title); plus a file that is no archive.
class LibraryTest : public ::testing::Test {
 protected:
  // Writes the archives first, then builds indexes from them for alpha and beta only. A test that
  // needs another state changes the folders before it calls OpenLibrary.
  void SetUp() override {
    zim_ = dir_.File("zim");
    idx_ = dir_.File("index");
    std::filesystem::create_directories(zim_);
    std::filesystem::create_directories(idx_);
    // Water has the searched word in its title and twice in its body, Wells only once in its body,
    // which makes their scores differ. The run of 400 spaces comes out as a single space in the
    // extracted text. The image and the redirect are there for the Page tests.
    auto alpha = WriteArchive(
        zim_ + "/alpha.zim",
        {Meta("Title", "Alpha Book"), Meta("Language", "eng"),
         Page("Water", "Water", "<p>Water is life. Boil water first.</p>"),
         Page("Wells", "Wells",
              "<h1>Wells</h1><p>" + std::string(400, ' ') +
                  "A well is dug deep in the ground and lined with stone, "
                  "and its water must still be boiled before drinking.</p>"),
         Page("Fire", "Fire", "<p>Keep the fire small and dry.</p>"),
         Page("logo.png", "Logo", "png bytes", "image/png"),
         index::testing::Redirect("H2O", "H2O", "Water")},
        WithUuid(1));
    auto beta = WriteArchive(
        zim_ + "/beta.zim",
        {Meta("Title", "Beta Book"),
         Page("Rain", "Rain",
              "<p>Catch rain from the roof; rain water is soft.</p>"),
         Page("Stove", "Stove", "<p>A small stove boils a pot fast.</p>")},
        WithUuid(2));
    zimwriter::Options old = WithUuid(3);
    old.old_namespaces = true;
    // "water" occurs here too, but gamma gets no index, so a ranked search must not return this
    // page.
    auto page = Page("Main Page", "Main Page", "<p>Gamma water notes</p>");
    page.ns = 'A';
    auto gamma = WriteArchive(zim_ + "/gamma.zim", {page}, old);
    // A fatal check, because the pointers are dereferenced just below.
    ASSERT_TRUE(alpha && beta && gamma);
    ASSERT_TRUE(
        index::Build(Context::Background(), *alpha, index::Path(idx_, *alpha))
            .ok());
    ASSERT_TRUE(
        index::Build(Context::Background(), *beta, index::Path(idx_, *beta))
            .ok());
    // Sorts between beta and gamma, so skipping it must not disturb the books after it.
    std::ofstream(zim_ + "/broken.zim") << "not a zim file";
  }

  // Uses EXPECT with a null return because gtest's ASSERT macros work only in functions that
  // return void.
  std::shared_ptr<Library> OpenLibrary() {
    auto lib = Open(zim_, idx_);
    EXPECT_TRUE(lib.ok());
    return lib.ok() ? *lib : nullptr;
  }

  TempDir dir_;
  std::string zim_, idx_;
};

TEST_F(LibraryTest, OpensEveryArchiveInPathOrder) {
  // Installed before the opening, whose log lines are what this test counts.
  LogCapture log;
  auto lib = OpenLibrary();
  auto books = lib->Books();
  ASSERT_EQ(books.size(), 3u);
  EXPECT_EQ(books[0]->id, "alpha");
  EXPECT_EQ(books[0]->file, zim_ + "/alpha.zim");
  EXPECT_EQ(books[0]->title, "Alpha Book");
  EXPECT_EQ(books[0]->language, "eng");
  EXPECT_TRUE(books[0]->index);
  EXPECT_EQ(books[0]->index_file, index::Path(idx_, *books[0]->archive));
  EXPECT_EQ(books[1]->id, "beta");
  EXPECT_TRUE(books[1]->index);
  EXPECT_EQ(books[2]->id, "gamma");
  EXPECT_EQ(books[2]->title, "gamma");  // no Title metadata
  EXPECT_EQ(books[2]->language, "");
  EXPECT_FALSE(books[2]->index);
  EXPECT_EQ(books[2]->index_file, index::Path(idx_, *books[2]->archive));

  EXPECT_EQ(
      log.Containing("library: skipping " + zim_ + "/broken.zim: ").size(), 1u);
  // gamma's missing index is normal and not logged.
  EXPECT_EQ(log.size(), 1u);

  // Compares pointers: the lookup hands out the same shared book that Books lists, not a copy. The
  // two lookups below show that the id must match exactly, in case and without the file's suffix.
  EXPECT_EQ(lib->Book("beta"), books[1]);
  EXPECT_EQ(lib->Book("Beta"), nullptr);
  EXPECT_EQ(lib->Book("beta.zim"), nullptr);
}

TEST_F(LibraryTest, ForeignIndexIsLeftOut) {
  // gamma's index file holds alpha's index.
  auto gamma = zim::Open(zim_ + "/gamma.zim");
  ASSERT_TRUE(gamma.ok());
  // Puts alpha's index at the path where Open will look for gamma's. The temporary library lives
  // until the end of this statement, long enough for its archive to be used in making the path.
  std::filesystem::copy_file(
      index::Path(idx_, *OpenLibrary()->Books()[0]->archive),
      index::Path(idx_, **gamma));
  // Starts only now, so the opening used for the copy above leaves no lines in it.
  LogCapture log;
  auto lib = OpenLibrary();
  EXPECT_FALSE(lib->Book("gamma")->index);
  EXPECT_EQ(log.Containing("library: index for " + zim_ +
                           "/gamma.zim: index: built for a different archive")
                .size(),
            1u);
}

TEST_F(LibraryTest, SearchNormalisesEachBook) {
  auto lib = OpenLibrary();
  SearchResults found = lib->Search(Context::Background(), "water", 10);
  EXPECT_TRUE(found.indexed);
  // Two hits from alpha and one from beta. Gamma's page holds the word as well, but title matches
  // are not mixed in once some book has an index.
  ASSERT_EQ(found.results.size(), 3u);
  const auto& r = found.results;
  // Each book's best scores 1; the tie keeps the first book first.
  EXPECT_EQ(r[0].book->id, "alpha");
  EXPECT_EQ(r[0].entry.path, "Water");
  // Exact comparison is fine here: the best score is divided by itself.
  EXPECT_EQ(r[0].score, 1.0);
  EXPECT_EQ(r[1].book->id, "beta");
  EXPECT_EQ(r[1].entry.path, "Rain");
  EXPECT_EQ(r[1].score, 1.0);
  EXPECT_EQ(r[2].book->id, "alpha");
  EXPECT_EQ(r[2].entry.path, "Wells");
  EXPECT_GT(r[2].score, 0.0);
  EXPECT_LT(r[2].score, 1.0);
  // The weaker hit is its bm25 over the book's best.
  index::Hits raw =
      r[0].book->index->Search(Context::Background(), "water", 10);
  ASSERT_EQ(raw.hits.size(), 2u);
  // Both raw scores are negative, so their quotient is positive, and it stays below 1 because the
  // weaker hit lies closer to zero.
  EXPECT_DOUBLE_EQ(r[2].score, raw.hits[1].score / raw.hits[0].score);

  EXPECT_EQ(r[0].title, "Water");
  EXPECT_EQ(r[0].url, "/content/alpha/Water");
  EXPECT_EQ(r[0].text, "Water is life. Boil water first.");
  // The whole text fits into the snippet's width, so no ellipsis is added at either end.
  EXPECT_EQ(r[0].snippet, "Water is life. Boil water first.");
  EXPECT_EQ(r[1].url, "/content/beta/Rain");
  // The well page's text starts with its heading; the word is far in.
  EXPECT_EQ(r[2].text.rfind("Wells A well is dug", 0), 0u);
  // The snippet is cut around the match, not taken from the start of the text, which would show
  // the heading instead.
  EXPECT_NE(r[2].snippet.find("water must"), std::string::npos);
}

TEST_F(LibraryTest, SearchCutsToN) {
  auto lib = OpenLibrary();
  SearchResults found = lib->Search(Context::Background(), "water", 2);
  // The cut comes after the merge: of Water (1.0), Rain (1.0) and Wells (below 1), Wells is
  // dropped. Cutting in book order instead would have kept both alpha pages and lost beta.
  ASSERT_EQ(found.results.size(), 2u);
  EXPECT_EQ(found.results[1].book->id, "beta");
  SearchResults none = lib->Search(Context::Background(), "water", 0);
  EXPECT_TRUE(none.results.empty());
  // Whether an index exists is reported even when no results were asked for.
  EXPECT_TRUE(none.indexed);
  EXPECT_TRUE(lib->Search(Context::Background(), "water", -3).results.empty());
}

TEST_F(LibraryTest, EveryWordThenAnyWord) {
  auto lib = OpenLibrary();
  // Each book asks for every word first, then for any: alpha holds "boil
  // water" together, beta only "water".
  auto both = lib->Search(Context::Background(), "boil water", 10).results;
  // Wells is missing although it holds "water": its text says "boiled", not "boil", and alpha
  // already has a page with both words.
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].book->id, "alpha");
  EXPECT_EQ(both[0].entry.path, "Water");
  EXPECT_EQ(both[1].book->id, "beta");
  EXPECT_EQ(both[1].entry.path, "Rain");
  // Nothing holds both words: any of them, in every book.
  auto any = lib->Search(Context::Background(), "stove fire", 10).results;
  // Alpha has only "fire" and beta only "stove". Each gives a single hit, which is its book's best
  // and so scores 1.
  ASSERT_EQ(any.size(), 2u);
  EXPECT_EQ(any[0].score, 1.0);
  EXPECT_EQ(any[1].score, 1.0);
}

TEST_F(LibraryTest, EndedContextLogsEachBook) {
  auto lib = OpenLibrary();
  LogCapture log;
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the search starts, so both indexed books fail in the same way. Search logs
  // the first failure and goes on to the next book instead of stopping.
  cancel();
  SearchResults found = lib->Search(ctx, "water", 10);
  // Stays true although every query failed: it tells which kind of search ran, so a caller does
  // not take the empty list for missing title matches.
  EXPECT_TRUE(found.indexed);
  EXPECT_TRUE(found.results.empty());
  EXPECT_EQ(log.Containing("search alpha: context canceled").size(), 1u);
  EXPECT_EQ(log.Containing("search beta: context canceled").size(), 1u);
}

TEST_F(LibraryTest, WithoutAnyIndexSearchGivesTitleMatches) {
  // Happens before the opening, so that no book gets an index and Search falls back to titles.
  std::filesystem::remove_all(idx_);
  auto lib = OpenLibrary();
  SearchResults found = lib->Search(Context::Background(), "water", 10);
  EXPECT_FALSE(found.indexed);
  // Only titles count now: Wells and Rain mention water in their bodies and are not found.
  ASSERT_EQ(found.results.size(), 1u);
  const Result& r = found.results[0];
  EXPECT_EQ(r.book->id, "alpha");
  EXPECT_EQ(r.entry.path, "Water");
  // Suggest sets no score and Search does not scale title matches, so the default of 0 remains.
  // Text and snippet are filled in as for ranked hits.
  EXPECT_EQ(r.score, 0.0);
  EXPECT_EQ(r.text, "Water is life. Boil water first.");
  EXPECT_EQ(r.snippet, r.text);

  found = lib->Search(Context::Background(), "main", 10);
  ASSERT_EQ(found.results.size(), 1u);
  // The URL of an old-scheme book carries the entry's namespace, here 'A', between id and path.
  EXPECT_EQ(found.results[0].url, "/content/gamma/A/Main%20Page");
  EXPECT_EQ(found.results[0].text, "Gamma water notes");
}

TEST_F(LibraryTest, SuggestTakesBooksInOrder) {
  auto lib = OpenLibrary();
  auto s = lib->Suggest("w", 10);
  // The lower-case "w" matches the start of both titles, and they come back in title order.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].title, "Water");
  EXPECT_EQ(s[1].title, "Wells");
  for (const auto& r : s) {
    EXPECT_EQ(r.book->id, "alpha");
    // Suggestions carry no text or snippet, so no page content has to be read for them.
    EXPECT_TRUE(r.snippet.empty());
    EXPECT_TRUE(r.text.empty());
    EXPECT_EQ(r.score, 0.0);
  }
  EXPECT_TRUE(lib->Suggest("w", 0).empty());
  // A query of nothing but spaces matches no title; it does not list them all.
  EXPECT_TRUE(lib->Suggest("   ", 10).empty());
}

TEST(SuggestTest, CountIsFilledByEarlierBooksFirst) {
  TempDir dir;
  // Three books with the same titles, so only the order of the books decides which suggestions are
  // returned.
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(WriteArchive(dir.File(std::string(name) + ".zim"),
                             {Page("t1", "Topic one", "<p>1</p>"),
                              Page("t2", "Topic two", "<p>2</p>"),
                              Page("t3", "Topic three", "<p>3</p>")}));
  }
  auto lib = Open(dir.path(), dir.File("index"));
  ASSERT_TRUE(lib.ok());
  auto s = (*lib)->Suggest("topic", 3);
  ASSERT_EQ(s.size(), 3u);
  for (const auto& r : s) EXPECT_EQ(r.book->id, "a");
  // Book a fills places 0 to 2 and b places 3 and 4, so the last of five comes from b and c is not
  // reached.
  EXPECT_EQ((*lib)->Suggest("topic", 5).size(), 5u);
  EXPECT_EQ((*lib)->Suggest("topic", 5)[4].book->id, "b");
}

TEST_F(LibraryTest, Page) {
  auto lib = OpenLibrary();
  auto p = lib->Page("alpha", "Water", 0);
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_EQ(p->book->id, "alpha");
  EXPECT_EQ(p->title, "Water");
  EXPECT_EQ(p->url, "/content/alpha/Water");
  EXPECT_EQ(p->text, "Water is life. Boil water first.");
  EXPECT_EQ(p->score, 1.0);
  EXPECT_TRUE(p->snippet.empty());

  // "Water is" is exactly 8 bytes: five letters, a space and two letters.
  auto capped = lib->Page("alpha", "Water", 8);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->text, "Water is");

  // The result describes the redirect's target, so path and URL name Water and not H2O.
  auto redirect = lib->Page("alpha", "H2O", 0);
  ASSERT_TRUE(redirect.ok());
  EXPECT_EQ(redirect->entry.path, "Water");
  EXPECT_EQ(redirect->url, "/content/alpha/Water");

  // The path goes in unescaped with its namespace in front, while the returned URL is escaped.
  auto old = lib->Page("gamma", "A/Main Page", 0);
  ASSERT_TRUE(old.ok()) << old.error().text();
  EXPECT_EQ(old->text, "Gamma water notes");
  EXPECT_EQ(old->url, "/content/gamma/A/Main%20Page");
}

TEST_F(LibraryTest, PageFailures) {
  auto lib = OpenLibrary();
  struct Case {
    const char* book;
    const char* path;
    bool not_exist;  // else the archive's own failure
  };
  // For gamma, "Main Page" fails because its second byte is 'a' and not "/", and "A" because it is
  // shorter than three bytes. These are turned away before the archive is asked; the last two rows
  // reach it and bring back its own error.
  const Case cases[] = {
      {"nobody", "Water", true},
      {"alpha", "logo.png", true},   // not HTML
      {"gamma", "Main Page", true},  // old scheme needs a namespace
      {"gamma", "A", true},
      {"gamma", "AA/Main Page", true},  // "/" must be the second byte
      {"alpha", "Nowhere", false},
      {"gamma", "A/Nowhere", false},
  };
  for (const Case& c : cases) {
    auto p = lib->Page(c.book, c.path, 0);
    ASSERT_FALSE(p.ok()) << c.book << " " << c.path;
    EXPECT_EQ(Is(p.error(), ErrNotExist), c.not_exist)
        << c.book << " " << c.path << ": " << p.error().text();
    if (!c.not_exist) {
      // The archive's "entry not found" is a different error from ErrNotExist, so a caller that
      // wants to treat both as "no such page" has to test for both.
      EXPECT_TRUE(Is(p.error(), zim::ErrEntryNotFound));
    }
  }
}

TEST(OpenTest, MissingOrEmptyFolder) {
  TempDir dir;
  // The second folder exists but holds no archives. Both cases must open without error and then
  // behave as an empty library.
  for (const std::string& zim : {dir.File("missing"), dir.path()}) {
    auto lib = Open(zim, dir.File("index"));
    ASSERT_TRUE(lib.ok());
    EXPECT_TRUE((*lib)->Books().empty());
    SearchResults found = (*lib)->Search(Context::Background(), "water", 10);
    EXPECT_TRUE(found.results.empty());
    EXPECT_FALSE(found.indexed);
  }
}

TEST(OpenTest, UniqueIDsFromFileNames) {
  TempDir dir;
  // "a b" and "a_b" both reduce to the id a_b, which forces a clash. "x.ZIM" must not be listed,
  // since the suffix is matched by case.
  for (const char* name :
       {"a b.zim", "a_b.zim", "Ünï.zim", "x.ZIM", "[x].zim"}) {
    // The seed is the name's first byte, so the two names that begin with "a" share a uuid and
    // must still get different ids.
    ASSERT_TRUE(WriteArchive(dir.File(name), {Page("p", "P", "<p>p</p>")},
                             WithUuid(static_cast<uint8_t>(name[0]))));
  }
  // A folder name with pattern characters is taken literally.
  auto lib = Open(dir.path() + "/", dir.File("index"));
  ASSERT_TRUE(lib.ok());
  std::vector<std::string> ids, files;
  for (const auto& b : (*lib)->Books()) {
    ids.push_back(b->id);
    files.push_back(b->file);
  }
  // Books come in byte order of their paths: "[" sorts before "a", and the first byte of "Ü" after
  // all ASCII. A space sorts before "_", so "a b.zim" takes the id a_b and "a_b.zim" gets a
  // further "_".
  EXPECT_EQ(ids, (std::vector<std::string>{"_x_", "a_b", "a_b_", "_n_"}));
  // The folder was given with a trailing "/", yet the listed path has a single one.
  EXPECT_EQ(files[1], dir.File("a b.zim"));
}

TEST_F(LibraryTest, BooksOutliveTheirLibrary) {
  auto lib = OpenLibrary();
  // The results hold shares of alpha and beta, but not of gamma.
  SearchResults held = lib->Search(Context::Background(), "water", 10);
  ASSERT_FALSE(held.results.empty());
  // A weak pointer, so that the test itself does not keep the book open.
  std::weak_ptr<const Book> gamma = lib->Book("gamma");
  lib->Close();
  EXPECT_TRUE(lib->Books().empty());
  EXPECT_TRUE(lib->Search(Context::Background(), "water", 10).results.empty());
  EXPECT_FALSE(lib->Page("alpha", "Water", 0).ok());
  // Nobody holds gamma: it closed with the library.
  EXPECT_TRUE(gamma.expired());

  // A request that still holds results reads their books as before.
  const Result& r = held.results[0];
  auto html = r.book->archive->Content(r.entry);
  ASSERT_TRUE(html.ok());
  EXPECT_EQ(r.book->index->Search(Context::Background(), "boil", 5).hits.size(),
            1u);
  std::weak_ptr<const Book> alpha = r.book;
  // Drops the last shares of alpha. r refers into this vector and must not be used from here on.
  held.results.clear();
  EXPECT_TRUE(alpha.expired());
}

// Six threads search without pause while the main thread closes the library under them. The main
// thread waits on the counter rather than on time, so Close comes only once searches are well
// under way.
TEST_F(LibraryTest, ParallelSearchesWhileTheLibraryIsReplaced) {
  auto lib = OpenLibrary();
  std::atomic<bool> stop{false};
  std::atomic<int> searches{0}, bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        SearchResults f = lib->Search(Context::Background(), "water", 10);
        // Before Close: the three hits; after: nothing. Never a partial
        // answer or a crash.
        if (f.results.size() != 3 && !f.results.empty()) ++bad;
        // A hit without text would mean that its archive could not be read, for example because it
        // was closed during the search.
        for (const auto& r : f.results) {
          if (r.text.empty()) ++bad;
        }
        ++searches;
      }
    });
  }
  while (searches < 60) std::this_thread::yield();
  lib->Close();
  // Read after Close. Each of the six threads can have at most one search still running from
  // before it, so of the next 30 at least 24 begin on the closed library.
  const int at_close = searches;
  while (searches < at_close + 30) std::this_thread::yield();
  stop = true;
  // The threads use lib and the counters by reference, so they must end before these go out of
  // scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace brm::library
