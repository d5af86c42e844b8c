/*
 * Runs Build end to end on small archives written to a temporary directory, or built in memory,
 * and judges the outcome from outside. The finished file is read in two ways: by plain SQL, which
 * shows schema, settings and row ids, and through Open and Search, as the program itself reads it.
 * The later tests drive the other ways a build can go: cancelled by its context, started on
 * leftovers, made to wait for the work file's lock, or failing on the disk. In those tests what
 * matters is which of the index and its ".part" file exists afterwards.
 */
#include "index/build.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/file_faults.h"
#include "base/files.h"
#include "base/testing/file_faults.h"
#include "base/testing/work_lock.h"
#include "base/time.h"
#include "base/work_lock.h"
#include "index/index.h"
#include "index/path.h"
#include "index/testing/archives.h"
#include "index/testing/shuffled.h"

namespace brm::index {
namespace {

using testing::Page;
using testing::TempDir;
using testing::WriteArchive;

// Reads the built file with SQLite directly, as another program would.
class RawDb {
 public:
  // Read-only and without the create flag, so a missing index shows up as a failed open rather
  // than as a new, empty database.
  explicit RawDb(const std::string& path) {
    EXPECT_EQ(
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
  }
  ~RawDb() { sqlite3_close(db_); }
  // The rows of a query, each row's columns joined with '|'.
  std::vector<std::string> Rows(const std::string& q) {
    std::vector<std::string> rows;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, q.c_str(), -1, &s, nullptr), SQLITE_OK)
        << q << ": " << sqlite3_errmsg(db_);
    // When the prepare failed, s is still null: the loop is skipped, finalizing null does nothing,
    // and the caller gets no rows on top of the failed expectation.
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i > 0) row += '|';
        const unsigned char* t = sqlite3_column_text(s, i);
        // SQLite hands back a null pointer for an SQL NULL, which must not be appended to a
        // string.
        row += t != nullptr ? reinterpret_cast<const char*>(t) : "NULL";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Only the first two items are articles. The others repeat "water" or carry words of their own, so
// that an item indexed by mistake shows up as an extra row in a query.
std::vector<zimwriter::Item> Mixed() {
  return {
      Page("water", "Water", "<p>Boil <b>water</b> for a minute.</p>"),
      Page("fire", "Fire", "<p>Keep the fire small.</p>"),
      Page("logo.png", "Logo", "water image bytes", "image/png"),
      Page("notes.txt", "Notes", "water notes", "text/plain"),
      testing::Redirect("h2o", "H2O", "water"),
      testing::Meta("Title", "Mixed"),
  };
}

TEST(BuildTest, WritesTheSchemaAndOnlyArticles) {
  TempDir dir;
  auto a = WriteArchive(dir.File("a.zim"), Mixed());
  ASSERT_TRUE(a);
  const std::string path = Path(dir.path(), *a);
  // Cut to whole seconds like built_at itself. Otherwise a build started at 10.7 s and stamped 10
  // s would seem to have been made before the test began.
  const Time before = Time::FromUnix(Time::Now().Unix());
  ASSERT_TRUE(Build(Context::Background(), *a, path).ok());
  EXPECT_FALSE(Exists(path + ".part"));

  RawDb db(path);
  // Descending name order puts meta before docs. The name filter keeps out the tables FTS5 makes
  // for itself, such as docs_config.
  EXPECT_EQ(
      db.Rows("SELECT sql FROM sqlite_master WHERE name IN ('meta','docs') "
              "ORDER BY name DESC"),
      (std::vector<std::string>{
          "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT)",
          "CREATE VIRTUAL TABLE docs USING fts5(title, body, content='', "
          "tokenize='unicode61 remove_diacritics 2')"}));
  std::map<std::string, std::string> meta;
  for (const auto& row : db.Rows("SELECT key, value FROM meta")) {
    // Splits at the first '|', the separator Rows puts between key and value.
    meta[row.substr(0, row.find('|'))] = row.substr(row.find('|') + 1);
  }
  // Counted before the lookups below, because operator[] on a map adds a missing key with an empty
  // value.
  ASSERT_EQ(meta.size(), 3u);
  EXPECT_EQ(meta["uuid"], UuidHex(a->header()));
  EXPECT_EQ(meta["docs"], "2");
  auto built = Time::ParseRFC3339(meta["built_at"]);
  ASSERT_TRUE(built.ok()) << meta["built_at"];
  // The form is 2024-01-02T03:04:05Z: 10 characters of date, the T, 8 of time and the Z make 20. A
  // fraction or a numeric offset would make it longer.
  EXPECT_EQ(meta["built_at"].size(), 20u) << "whole seconds, Z";
  EXPECT_EQ(meta["built_at"].back(), 'Z');
  EXPECT_LE(before, *built);

  // Row ids are entry numbers of the two articles; the image, the plain
  // text, the redirect and the metadata are not documents.
  EXPECT_EQ(db.Rows("SELECT rowid FROM docs WHERE docs MATCH 'water'"),
            std::vector<std::string>{
                std::to_string(testing::EntryNumber(*a, "water"))});
  // The "title:" filter looks in the title column alone, so this also shows that title and body
  // were bound to the right columns.
  EXPECT_EQ(db.Rows("SELECT rowid FROM docs WHERE docs MATCH 'title:fire'"),
            std::vector<std::string>{
                std::to_string(testing::EntryNumber(*a, "fire"))});
  // Each word here comes only from an item that is no article: the text file, the image, the
  // redirect and the metadata value.
  EXPECT_TRUE(db.Rows("SELECT rowid FROM docs WHERE docs MATCH 'notes OR "
                      "image OR h2o OR mixed'")
                  .empty());
  EXPECT_EQ(db.Rows("PRAGMA journal_mode"), std::vector<std::string>{"delete"})
      << "the journal is off only while building";
}

// The build visits articles in the order their clusters lie in the file;
// the finished index must answer every query exactly as one filled in entry
// order does, and keep no setting changed for the build.
TEST(BuildTest, AnswersAsAnEntryOrderBuildOnShuffledClusters) {
  TempDir dir;
  const std::string bytes = testing::ShuffledArchiveBytes(3000);
  auto a = testing::OpenBytes(bytes);
  ASSERT_TRUE(a);
  // With only a few clusters, cluster order could come close to entry order and the comparison
  // below would prove little.
  ASSERT_GT(a->header().cluster_count, 100u);
  const std::string path = Path(dir.path(), *a);
  ASSERT_TRUE(Build(Context::Background(), *a, path).ok());
  const std::string plain = dir.File("plain.db");
  testing::PlainBuild(*a, plain);

  RawDb built(path), want(plain);
  // FTS5 keeps its own version row in this table. Any further row would be a fill setting,
  // automerge or hashsize, that the build failed to remove.
  EXPECT_EQ(built.Rows("SELECT k, v FROM docs_config"),
            std::vector<std::string>{"version|4"});
  EXPECT_EQ(built.Rows("PRAGMA freelist_count"), std::vector<std::string>{"0"})
      << "the pages the optimize freed are given back";
  EXPECT_EQ(built.Rows("SELECT count(*) FROM docs"),
            want.Rows("SELECT count(*) FROM docs"));
  for (const char* q :
       {"water", "boil", "wind", "water boil", "water OR ember", "title:salt",
        "\"fire rope\"", "cloth stone spring", "2999", "nothing"}) {
    // Seventeen significant digits tell any two doubles apart, so the scores must agree exactly
    // and not just roughly. Since s is text, rows are sorted as strings and not by rank, which
    // does no harm as both databases are sorted alike; rowid settles equal scores.
    const std::string sql =
        std::string(
            "SELECT rowid, printf('%.17g', bm25(docs, 10.0, 1.0)) AS "
            "s FROM docs WHERE docs MATCH '") +
        q + "' ORDER BY s, rowid";
    EXPECT_EQ(built.Rows(sql), want.Rows(sql)) << q;
  }
  auto idx = Open(path, *a);
  ASSERT_TRUE(idx.ok());
  EXPECT_EQ((*idx)->Docs(), 3000);
  Hits top = (*idx)->Search(Context::Background(), "water filter", 25);
  // Must stop the test when it fails: the loop below indexes top.hits by the row number of a query
  // limited to 25.
  ASSERT_EQ(top.hits.size(), 25u);
  const auto rows = want.Rows(
      "SELECT rowid, bm25(docs, 10.0, 1.0) AS s FROM docs WHERE docs MATCH "
      "'\"water\" \"filter\"' ORDER BY s LIMIT 25");
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(std::to_string(top.hits[i].entry),
              rows[i].substr(0, rows[i].find('|')))
        << i;
  }
}

TEST(BuildTest, OldNamespaceArchivesIndexNamespaceA) {
  TempDir dir;
  zimwriter::Options o;
  o.old_namespaces = true;
  auto items = Mixed();
  for (auto& it : items) {
    // Moves only the content items to 'A'. The metadata item is not in 'C' and keeps its
    // namespace.
    if (it.ns == 'C') it.ns = 'A';
  }
  auto a = WriteArchive(dir.File("old.zim"), items, o);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->ContentNamespace(), 'A');
  const std::string path = Path(dir.path(), *a);
  ASSERT_TRUE(Build(Context::Background(), *a, path).ok());
  auto idx = Open(path, *a);
  ASSERT_TRUE(idx.ok());
  EXPECT_EQ((*idx)->Docs(), 2);
  Hits h = (*idx)->Search(Context::Background(), "water", 10);
  ASSERT_EQ(h.hits.size(), 1u);
  EXPECT_EQ(h.hits[0].entry, testing::EntryNumber(*a, "water"));
}

// With no article Feed has no batches to take, yet the build must still finish with a valid file:
// a "docs" value of 0, and searches that find nothing without reporting an error.
TEST(BuildTest, ArchiveWithoutArticles) {
  TempDir dir;
  auto a = WriteArchive(dir.File("empty.zim"),
                        {testing::Meta("Title", "Nothing"),
                         Page("pic.png", "Pic", "bytes", "image/png")});
  ASSERT_TRUE(a);
  const std::string path = Path(dir.path(), *a);
  ASSERT_TRUE(Build(Context::Background(), *a, path).ok());
  auto idx = Open(path, *a);
  ASSERT_TRUE(idx.ok());
  EXPECT_EQ((*idx)->Docs(), 0);
  RawDb db(path);
  EXPECT_EQ(db.Rows("SELECT value FROM meta WHERE key='docs'"),
            std::vector<std::string>{"0"});
  Hits h = (*idx)->Search(Context::Background(), "pic", 10);
  EXPECT_TRUE(h.hits.empty());
  EXPECT_FALSE(h.error);
}

// Page 7 has the path "p7", the title "Page 7" and the body "word7 common", so a search for one
// numbered word can pick out a single page.
std::vector<zimwriter::Item> ManyPages(int n) {
  std::vector<zimwriter::Item> items;
  for (int i = 0; i < n; ++i) {
    items.push_back(Page("p" + std::to_string(i), "Page " + std::to_string(i),
                         "<p>word" + std::to_string(i) + " common</p>"));
  }
  return items;
}

TEST(BuildTest, ReportsProgressEveryThousandEntries) {
  TempDir dir;
  auto a = WriteArchive(dir.File("many.zim"), ManyPages(2500));
  ASSERT_TRUE(a);
  const uint32_t n = a->header().entry_count;
  // The writer may add entries beyond the 2500 pages, so the count is only bounded. Progress is
  // reported before an entry is begun, so the call with 2000 needs more than 2000 entries; staying
  // below 3000 rules out a further call.
  ASSERT_GT(n, 2000u);
  ASSERT_LT(n, 3000u);
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  ASSERT_TRUE(Build(Context::Background(), *a, Path(dir.path(), *a),
                    [&](uint32_t done, uint32_t total) {
                      calls.emplace_back(done, total);
                    })
                  .ok());
  EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{
                       {0, n}, {1000, n}, {2000, n}, {n, n}}));
}

TEST(BuildTest, CancelStopsAtTheNextThousandAndLeavesTheWorkFile) {
  TempDir dir;
  auto a = WriteArchive(dir.File("many.zim"), ManyPages(2500));
  ASSERT_TRUE(a);
  const std::string path = Path(dir.path(), *a);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::vector<uint32_t> seen;
  // The init-capture is needed because cancel is a structured binding, which a C++17 lambda cannot
  // capture directly.
  auto r = Build(ctx, *a, path, [&, &cancel = cancel](uint32_t done, uint32_t) {
    seen.push_back(done);
    if (done == 1000) cancel();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().text();
  // The context is looked at before progress is called. Cancelling inside the call for 1000
  // therefore takes effect at 2000, where the build stops before reporting.
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1000}));
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Exists(path + ".part"));

  // The next build starts over on the same work file.
  ASSERT_TRUE(Build(Context::Background(), *a, path).ok());
  EXPECT_FALSE(Exists(path + ".part"));
  auto idx = Open(path, *a);
  ASSERT_TRUE(idx.ok());
  EXPECT_EQ((*idx)->Docs(), 2500);
}

TEST(BuildTest, StartsOverOnAGarbageWorkFileAndStaleJournal) {
  TempDir dir;
  auto a = WriteArchive(dir.File("a.zim"), Mixed());
  ASSERT_TRUE(a);
  const std::string path = Path(dir.path(), *a);
  // Build must empty the work file and delete the journal before SQLite opens them; SQLite would
  // refuse this text as not being a database.
  std::ofstream(path + ".part") << "this is no database at all";
  std::ofstream(path + ".part-journal") << "nor a journal";
  ASSERT_TRUE(Build(Context::Background(), *a, path).ok());
  EXPECT_FALSE(Exists(path + ".part-journal"));
  auto idx = Open(path, *a);
  ASSERT_TRUE(idx.ok()) << idx.error().text();
  EXPECT_EQ((*idx)->Docs(), 2);
}

TEST(BuildTest, ASecondBuildWaitsForTheFirst) {
  TempDir dir;
  auto a = WriteArchive(dir.File("a.zim"), Mixed());
  ASSERT_TRUE(a);
  const std::string path = Path(dir.path(), *a);

  // Another builder holds the work file.
  auto held = WorkLock::Acquire(Context::Background(), path + ".part");
  ASSERT_TRUE(held.ok());
  // Atomic because this thread reads them while the builder may be writing. The result in second
  // needs no such care, as it is read only after the join.
  std::atomic<bool> finished{false};
  std::atomic<bool> started{false};
  Result<void> second;
  // Read before the thread starts, so that the refusals counted from here on include the first one
  // the waiting build meets.
  const int64_t refused = WorkLock::Refusals();
  std::thread t([&] {
    second = Build(Context::Background(), *a, path,
                   [&](uint32_t, uint32_t) { started = true; });
    finished = true;
  });
  // Refused twice: it has looked again after waiting, and still not begun.
  ASSERT_TRUE(brm::testutil::WaitForLockRefusals(refused + 2));
  EXPECT_FALSE(started.load());
  EXPECT_FALSE(finished.load());
  EXPECT_FALSE(Exists(path));

  // The holder gives up without an index: the waiting build builds it.
  { auto release = std::move(*held); }
  t.join();
  // Having waited is not enough for Build to return early: the index must also exist. Here it does
  // not, so the build goes ahead.
  ASSERT_TRUE(second.ok()) << second.error().text();
  auto idx = Open(path, *a);
  ASSERT_TRUE(idx.ok());
  EXPECT_EQ((*idx)->Docs(), 2);
  EXPECT_FALSE(Exists(path + ".part"));
}

TEST(BuildTest, AWaitingBuildKeepsTheIndexTheFirstPutInPlace) {
  TempDir dir;
  auto a = WriteArchive(dir.File("a.zim"), Mixed());
  ASSERT_TRUE(a);
  const std::string path = Path(dir.path(), *a);
  // A complete index made in advance, so that the first builder's finish can be played by renames
  // alone.
  const std::string elsewhere = dir.File("first.db");
  ASSERT_TRUE(Build(Context::Background(), *a, elsewhere).ok());

  auto held = WorkLock::Acquire(Context::Background(), path + ".part");
  ASSERT_TRUE(held.ok());
  Result<void> second;
  const int64_t refused = WorkLock::Refusals();
  bool progressed = false;
  std::thread t([&] {
    second = Build(Context::Background(), *a, path,
                   [&](uint32_t, uint32_t) { progressed = true; });
  });
  // Once the second build waits for the lock, the first finishes: its work
  // file becomes the index.
  ASSERT_TRUE(brm::testutil::WaitForLockRefusals(refused + 1));
  // The ready index replaces the locked work file and then takes the final name, which leaves the
  // lock on a file that no path names any more.
  std::filesystem::rename(elsewhere, path + ".part");
  std::filesystem::rename(path + ".part", path);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  { auto release = std::move(*held); }
  t.join();
  ASSERT_TRUE(second.ok()) << second.error().text();
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A second build would have renamed a new file over the path, and the inode number would differ.
  EXPECT_EQ(before.st_ino, after.st_ino) << "the index was built again";
  EXPECT_FALSE(Exists(path + ".part"));
  // Its caller can tell it built nothing: progress was never reported.
  EXPECT_FALSE(progressed);
}

// A build that fails on the disk (full, failing syncs, a failed rename)
// leaves no index and no work file taking up the space, and says which file
// it failed on; once the disk is well again the next build succeeds.
TEST(BuildTest, AFailedWriteRemovesTheWorkFile) {
  TempDir dir;
  auto a = WriteArchive(dir.File("many.zim"), ManyPages(300));
  ASSERT_TRUE(a);
  const std::string path = Path(dir.path(), *a);
  brm::testutil::FaultSweep sweep(std::string(BaseName(path)));
  // An index left by a run that succeeded would make a later failed run look as if it had put one
  // in place.
  sweep.Setup([&] { ::unlink(path.c_str()); });
  int failed = 0;
  sweep.Run([&] { return Build(Context::Background(), *a, path); },
            [&](const Result<void>& r) {
              // Holds for both outcomes: success renames the work file away, and a failure other
              // than a cancelled or timed-out context deletes it.
              EXPECT_FALSE(Exists(path + ".part"));
              EXPECT_FALSE(Exists(path + ".part-journal"));
              if (r.ok()) {
                // A fault that SQLite rode out: the index must be whole.
                auto idx = Open(path, *a);
                // Inside a lambda a failed ASSERT returns from the lambda only, so the sweep goes
                // on.
                ASSERT_TRUE(idx.ok()) << idx.error().text();
                EXPECT_EQ((*idx)->Docs(), 300);
                return;
              }
              ++failed;
              EXPECT_FALSE(Exists(path));
              brm::testutil::ExpectNamesFile(r, path);
            });
  // Without this the test would pass even if no fault ever made a build fail.
  EXPECT_GT(failed, 0);
  ASSERT_TRUE(Build(Context::Background(), *a, path).ok());
  auto idx = Open(path, *a);
  ASSERT_TRUE(idx.ok());
  EXPECT_EQ((*idx)->Docs(), 300);
}

TEST(BuildTest, WaitingEndsWithTheContext) {
  TempDir dir;
  auto a = WriteArchive(dir.File("a.zim"), Mixed());
  ASSERT_TRUE(a);
  const std::string path = Path(dir.path(), *a);
  auto held = WorkLock::Acquire(Context::Background(), path + ".part");
  ASSERT_TRUE(held.ok());
  // The lock is held until the test ends, so only the deadline can end the wait.
  auto [ctx, cancel] =
      WithTimeout(Context::Background(), std::chrono::milliseconds(250));
  auto r = Build(ctx, *a, path);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().text();
  EXPECT_FALSE(Exists(path));
}

TEST(BuildTest, ConcurrentBuildsOfOneArchive) {
  TempDir dir;
  auto a = WriteArchive(dir.File("many.zim"), ManyPages(3000));
  ASSERT_TRUE(a);
  const std::string path = Path(dir.path(), *a);
  // Sized before the threads start: each writes its own element through a reference, and growing
  // the vector would leave those references dangling.
  std::vector<Result<void>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&] { r = Build(Context::Background(), *a, path); });
  }
  for (auto& t : threads) t.join();
  // A build succeeds either by making the index or by finding it in place after a wait. One that
  // gets the lock without waiting builds anew and renames its result over the earlier index.
  for (auto& r : results) EXPECT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(Exists(path + ".part"));
  auto idx = Open(path, *a);
  ASSERT_TRUE(idx.ok());
  EXPECT_EQ((*idx)->Docs(), 3000);
  // That word stands only on the last page, so one hit shows that the end of the archive was
  // indexed, and only once.
  EXPECT_EQ((*idx)->Search(Context::Background(), "word2999", 5).hits.size(),
            1u);
}

}  // namespace
}  // namespace brm::index
