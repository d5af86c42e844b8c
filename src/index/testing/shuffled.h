// An archive whose clusters are not in path order, as archives packed in
// folder-scan order are: articles go into clusters in a shuffled order, a
// few to each cluster, among entries that are no article. Also an index
// built the plain way (every entry in number order, straight through
// SQLite into the index schema), to compare a real build with. Test-only;
// not thread-safe.
#ifndef BRM_INDEX_TESTING_SHUFFLED_H_
#define BRM_INDEX_TESTING_SHUFFLED_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/reader_at.h"
#include "index/text.h"
#include "zim/archive.h"
#include "zim/testing/builder.h"

namespace brm::index::testing {

// The bytes of an archive of n articles of a few words each (drawn from a
// small vocabulary, so that common words have many hits with many scores),
// plus images and redirects.
inline std::string ShuffledArchiveBytes(int n, uint32_t seed = 1) {
  static constexpr const char* kWords[] = {
      "water", "boil",  "filter", "shelter", "fire",  "radio",
      "north", "solar", "seed",   "knot",    "rope",  "map",
      "salt",  "cloth", "ember",  "spring",  "stone", "wind"};
  std::mt19937 rng(seed);
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  zim::testing::Builder b;
  for (int k = 0; k < n; ++k) {
    const int i = order[k];
    std::string html = "<h1>Page</h1><p>";
    for (int w = 3 + static_cast<int>(rng() % 40); w > 0; --w) {
      html += kWords[rng() % std::size(kWords)];
      html += (rng() % 9 == 0) ? "</p><p>" : " ";
    }
    b.Add('C', "p" + std::to_string(i),
          std::string(kWords[rng() % std::size(kWords)]) + " " +
              std::to_string(i),
          "text/html", html + "</p>");
    if (k % 7 == 0) {
      b.Add('C', "i" + std::to_string(i) + ".png", "", "image/png", "png");
    }
    if (k % 11 == 0) {
      b.Redirect('C', "r" + std::to_string(i), "", 'C',
                 "p" + std::to_string(i));
    }
    if (rng() % 5 == 0) b.NewCluster();
  }
  b.Add('M', "Title", "", "text/plain", "Shuffled");
  return b.Build();
}

inline std::unique_ptr<zim::Archive> OpenBytes(const std::string& bytes) {
  auto a = zim::NewArchive(std::make_unique<StringReaderAt>(bytes),
                           static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().text());
  return a.ok() ? std::move(a).value() : nullptr;
}

// Builds at path what the index schema holds for archive, visiting the
// entries in number order and inserting every article straight away.
inline void PlainBuild(const zim::Archive& a, const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
                         "CREATE VIRTUAL TABLE docs USING fts5(title, body, "
                         "content='', tokenize='unicode61 remove_diacritics "
                         "2');BEGIN",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* ins = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(
                db, "INSERT INTO docs(rowid, title, body) VALUES(?, ?, ?)", -1,
                &ins, nullptr),
            SQLITE_OK);
  for (uint32_t j = 0; j < a.header().entry_count; ++j) {
    auto e = a.EntryAt(j);
    ASSERT_TRUE(e.ok());
    if (!zim::IsArticle(*e, a.ContentNamespace())) continue;
    auto html = a.Content(*e);
    ASSERT_TRUE(html.ok());
    const std::string body = Text(html->view(), kIndexTextCap);
    sqlite3_bind_int64(ins, 1, j);
    sqlite3_bind_text(ins, 2, e->title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, body.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT;INSERT INTO docs(docs) VALUES('optimize')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

}  // namespace brm::index::testing

#endif  // BRM_INDEX_TESTING_SHUFFLED_H_
