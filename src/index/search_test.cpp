/*
 * Writes small archives to a temporary folder, builds their indexes and checks what Search, Docs,
 * Close, Open and Path give back. The fixture makes one archive of seven pages for each of its
 * tests, builds its index and opens it; Find runs a query and Paths turns the hits into page
 * paths, so that tests can name pages instead of entry numbers. Many expectations rest on two
 * words: four pages hold water, two hold solar and one holds both.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/context.h"
#include "index/build.h"
#include "index/index.h"
#include "index/path.h"
#include "index/testing/archives.h"

namespace brm::index {
namespace {

using testing::Page;
using testing::TempDir;
using testing::WriteArchive;

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = WriteArchive(
        dir_.File("a.zim"),
        {
            Page("title", "Water", "<p>Notes about nothing much.</p>"),
            Page("body1", "Wells",
                 "<p>Draw water from a well, then boil the water.</p>"),
            Page("body2", "Rivers",
                 "<p>A river is long; its water runs downhill past many "
                 "stones and trees and hills.</p>"),
            Page("solar", "Solar still",
                 "<p>A solar still makes water from damp soil.</p>"),
            Page("panel", "Panels", "<p>Solar panels charge batteries.</p>"),
            Page("cafe", "Café", "<p>Crème brûlée at the café.</p>"),
            Page("script", "Script",
                 "<script>hidden words</script><p>visible</p>"),
        });
    ASSERT_TRUE(archive_);
    path_ = Path(dir_.path(), *archive_);
    ASSERT_TRUE(Build(Context::Background(), *archive_, path_).ok());
    auto idx = Open(path_, *archive_);
    ASSERT_TRUE(idx.ok()) << idx.error().text();
    index_ = std::move(idx).value();
  }

  std::vector<std::string> Paths(const Hits& h) {
    // The message is evaluated only when the check fails, so error is not read while it is empty.
    EXPECT_FALSE(h.error) << h.error->text();
    std::vector<std::string> paths;
    for (const Hit& hit : h.hits) {
      auto e = archive_->EntryAt(hit.entry);
      EXPECT_TRUE(e.ok());
      paths.push_back(e.ok() ? e->path : "?");
    }
    return paths;
  }

  // The default limit is above the seven pages, so it never hides a match.
  std::vector<std::string> Find(std::string_view q, int n = 10) {
    return Paths(index_->Search(Context::Background(), q, n));
  }

  // Destroyed last, since members go in reverse order: index_ closes its file before the folder's
  // owner goes.
  TempDir dir_;
  std::shared_ptr<zim::Archive> archive_;
  std::string path_;
  std::unique_ptr<Index> index_;
};

TEST_F(SearchTest, TitleMatchesOutrankBodyMatches) {
  Hits h = index_->Search(Context::Background(), "water", 10);
  ASSERT_FALSE(h.error);
  ASSERT_EQ(h.hits.size(), 4u);
  EXPECT_EQ(Paths(h)[0], "title");
  for (size_t i = 0; i < h.hits.size(); ++i) {
    EXPECT_LT(h.hits[i].score, 0) << i;
    if (i > 0) {
      EXPECT_LE(h.hits[i - 1].score, h.hits[i].score) << i;
    }
  }
  // Two mentions in a short body beat one in a long body.
  auto paths = Paths(h);
  auto pos = [&](const std::string& p) {
    return std::find(paths.begin(), paths.end(), p) - paths.begin();
  };
  EXPECT_LT(pos("body1"), pos("body2"));
}

TEST_F(SearchTest, AllWordsFirstThenAny) {
  // The page panel holds solar but not water, so the first pass finds this one page and no second
  // pass runs.
  EXPECT_EQ(Find("solar water"), std::vector<std::string>{"solar"});
  // No page holds both: any of them.
  auto either = Find("panels wells");
  std::sort(either.begin(), either.end());
  EXPECT_EQ(either, (std::vector<std::string>{"body1", "panel"}));
  // A one-word query is not retried.
  EXPECT_TRUE(Find("nowhere").empty());
  EXPECT_TRUE(Find("nowhere elsewhere").empty());
}

TEST_F(SearchTest, QueriesAreWordsNotSyntax) {
  // FTS5 operators and quotes in the query are only separators.
  EXPECT_EQ(Find("\"solar\" -water*"), std::vector<std::string>{"solar"});
  // As FTS5 syntax, title:water* would match titles alone and find one page. As two words it finds
  // no page holding both, since no title or body has the word title, and then the four water
  // pages.
  EXPECT_EQ(Find("title:water*"),
            Find("title water"));  // both words required, then any
  // No letter or digit is left, so Search returns before it takes a connection.
  Hits none = index_->Search(Context::Background(), "?!  ... ---", 10);
  EXPECT_TRUE(none.hits.empty());
  EXPECT_FALSE(none.error);
}

TEST_F(SearchTest, DiacriticsAreFolded) {
  EXPECT_EQ(Find("cafe"), std::vector<std::string>{"cafe"});
  EXPECT_EQ(Find("CAFÉ"), std::vector<std::string>{"cafe"});
  EXPECT_EQ(Find("creme brulee"), std::vector<std::string>{"cafe"});
}

TEST_F(SearchTest, ScriptsAreNotIndexed) {
  EXPECT_TRUE(Find("hidden").empty());
  EXPECT_EQ(Find("visible"), std::vector<std::string>{"script"});
}

TEST_F(SearchTest, Limit) {
  EXPECT_EQ(Find("water", 2).size(), 2u);
  EXPECT_TRUE(Find("water", 0).empty());
  EXPECT_EQ(Find("water", -1).size(), 4u);  // SQLite: no limit
}

TEST_F(SearchTest, EndedContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // The context is looked at before a connection is taken, so the pool stays as it was.
  Hits h = index_->Search(ctx, "water", 10);
  ASSERT_TRUE(h.error);
  EXPECT_TRUE(Is(*h.error, ErrCanceled)) << h.error->text();
  EXPECT_TRUE(h.hits.empty());
  // The connection is fine for the next query.
  EXPECT_EQ(Find("water").size(), 4u);
}

TEST_F(SearchTest, ParallelQueries) {
  std::vector<std::thread> threads;
  // Threads count their failures here, and the main thread checks the sum after the joins.
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // The two queries expect 4 and 1 hits, so an answer belonging to the other query would be
        // noticed.
        Hits h = index_->Search(Context::Background(), "water", 10);
        if (h.error || h.hits.size() != 4) ++bad;
        Hits s = index_->Search(Context::Background(), "solar water", 10);
        if (s.error || s.hits.size() != 1) ++bad;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(SearchTest, DocsAndClose) {
  EXPECT_EQ(index_->Docs(), 7);
  EXPECT_TRUE(index_->Close().ok());
  Hits h = index_->Search(Context::Background(), "water", 10);
  ASSERT_TRUE(h.error);
  EXPECT_TRUE(Is(*h.error, ErrClosed));
  EXPECT_EQ(index_->Docs(), 0);
}

TEST_F(SearchTest, OpenIsReadOnly) {
  // Taken after SetUp opened the index, so what is compared is the effect of the queries alone.
  auto before = std::filesystem::last_write_time(path_);
  const auto size = std::filesystem::file_size(path_);
  for (int i = 0; i < 5; ++i) Find("water solar");
  EXPECT_EQ(std::filesystem::last_write_time(path_), before);
  EXPECT_EQ(std::filesystem::file_size(path_), size);
  EXPECT_FALSE(std::filesystem::exists(path_ + "-journal"));
  EXPECT_FALSE(std::filesystem::exists(path_ + "-wal"));
}

TEST(OpenTest, Failures) {
  TempDir dir;
  auto a = WriteArchive(dir.File("a.zim"), {Page("x", "X", "<p>x</p>")});
  zimwriter::Options other;
  // The pages are equal and the uuids differ, so the uuid alone decides below.
  other.uuid = testing::Uuid(7);
  auto b = WriteArchive(dir.File("b.zim"), {Page("x", "X", "<p>x</p>")}, other);
  ASSERT_TRUE(a && b);

  auto missing = Open(dir.File("missing.db"), *a);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist)) << missing.error().text();

  const std::string junk = dir.File("junk.db");
  // The temporary stream is closed at the end of the statement, so the junk is written out before
  // Open reads it.
  std::ofstream(junk) << std::string(4096, 'j');
  auto bad = Open(junk, *a);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text().rfind("index " + junk + ": ", 0), 0u)
      << bad.error().text();
  EXPECT_FALSE(Is(bad.error(), ErrNotExist));

  const std::string path = Path(dir.path(), *a);
  ASSERT_TRUE(Build(Context::Background(), *a, path).ok());
  auto foreign = Open(path, *b);
  ASSERT_FALSE(foreign.ok());
  EXPECT_TRUE(Is(foreign.error(), ErrDifferentArchive));
  EXPECT_EQ(foreign.error().text(), "index: built for a different archive");

  // A name SQLite could take for a URI is opened as a plain file.
  std::filesystem::current_path(dir.path());
  // SQLite looks for a URI only in names that start with file:, so the name is relative and needs
  // the folder set above.
  std::filesystem::copy_file(path, "file:x.db?mode=rwc");
  auto uri = Open("file:x.db?mode=rwc", *a);
  EXPECT_TRUE(uri.ok()) << uri.error().text();
}

TEST(PathTest, NamesTheFileByTheUuid) {
  TempDir dir;
  zimwriter::Options o;
  o.uuid = {0x00, 0x01, 0xab, 0xcd, 0xef, 0x10, 0x20, 0x30,
            0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xff};
  auto a = WriteArchive(dir.File("a.zim"), {Page("x", "X", "x")}, o);
  ASSERT_TRUE(a);
  // Each byte gives two digits in stored order, 0x01 as 01 and 0xab as ab, so leading zeros stay
  // and 16 bytes give 32 digits.
  EXPECT_EQ(Path("/data/index", *a),
            "/data/index/0001abcdef102030405060708090a0ff.db");
}

}  // namespace
}  // namespace brm::index
