/*
 * Runs Feed over archives built in memory and checks what reaches the callbacks. Want reads the
 * same archive entry by entry as the reference. The first test compares Feed's documents, their
 * order and the ticks with what is expected under three settings; the others end a run by a broken
 * entry, a callback's error or a canceled context. The callbacks fill plain vectors and counters
 * without a lock, which works because Feed calls them in the test's own thread.
 */
#include "index/feed.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "index/testing/shuffled.h"
#include "index/text.h"
#include "zim/testing/builder.h"

namespace brm::index {
namespace {

using testing::OpenBytes;

// What an entry-order reading of the archive gives: entry number to
// (title, text), and the number of entries.
std::map<uint32_t, std::pair<std::string, std::string>> Want(
    const zim::Archive& a) {
  std::map<uint32_t, std::pair<std::string, std::string>> want;
  for (uint32_t j = 0; j < a.header().entry_count; ++j) {
    auto e = a.EntryAt(j);
    // Entries and contents that cannot be read are left out here, whereas Feed fails on them, so
    // the two agree just for archives that read without error.
    if (!e.ok() || !zim::IsArticle(*e, a.ContentNamespace())) continue;
    auto html = a.Content(*e);
    if (html.ok()) want[j] = {e->title, Text(html->view(), kIndexTextCap)};
  }
  return want;
}

TEST(FeedTest, EveryArticleOnceInAscendingBatchesWithTicks) {
  const auto a = OpenBytes(testing::ShuffledArchiveBytes(700, 3));
  ASSERT_TRUE(a);
  const uint32_t total = a->header().entry_count;
  for (const FeedOptions& o : {FeedOptions{100, 3, 64}, FeedOptions{7, 1, 1},
                               FeedOptions{1000, 8, 5000}}) {
    SCOPED_TRACE(::testing::PrintToString(
        std::vector<size_t>{o.every, static_cast<size_t>(o.workers), o.batch}));
    std::vector<uint32_t> ticks;
    std::vector<Doc> docs;
    auto r = Feed(
        Context::Background(), *a, kIndexTextCap,
        [&](uint32_t visited) -> Result<void> {
          ticks.push_back(visited);
          return Ok();
        },
        [&](const Doc& d) -> Result<void> {
          docs.push_back(d);
          return Ok();
        },
        o);
    ASSERT_TRUE(r.ok()) << r.error().text();

    std::vector<uint32_t> every;
    // Ticks fall at 0, every, 2 * every and so on below total: with every 100 and 250 entries that
    // is 0, 100 and 200, and none at the end.
    for (uint32_t v = 0; v < total; v += o.every) every.push_back(v);
    EXPECT_EQ(ticks, every);

    const auto want = Want(*a);
    // The map below merges repeated entry numbers, so this count is what catches an article
    // delivered twice.
    ASSERT_EQ(docs.size(), want.size());
    std::map<uint32_t, std::pair<std::string, std::string>> got;
    for (size_t i = 0; i < docs.size(); ++i) {
      got[docs[i].entry] = {docs[i].title, docs[i].body};
      // Order may start over where a batch begins, at i = 0, 64, 128 for batch 64. Skipping those
      // also keeps i - 1 from going below zero; with batch 1 no pair is compared.
      if (i % o.batch != 0) {
        EXPECT_LT(docs[i - 1].entry, docs[i].entry) << "in a batch, at " << i;
      }
    }
    EXPECT_EQ(got, want);
  }
}

TEST(FeedTest, StopsAtTheFirstFailureInVisitingOrder) {
  zim::testing::Builder b;
  b.Add('C', "a", "A", "text/html", "<p>one</p>");
  // Lies in a cluster that does not exist: its content cannot be read.
  b.AddAt('C', "b", "text/html", 99, 0);
  b.Add('C', "c", "C", "text/html", "<p>three</p>");
  const auto a = OpenBytes(b.Build());
  ASSERT_TRUE(a);
  std::vector<uint32_t> added;
  auto r = Feed(
      Context::Background(), *a, kIndexTextCap,
      [](uint32_t) -> Result<void> { return Ok(); },
      [&](const Doc& d) -> Result<void> {
        added.push_back(d.entry);
        return Ok();
      },
      FeedOptions{1000, 2, 1});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "index: b: zim: cluster 99 out of range");
  // Cluster 0 comes first in visiting order; the broken entry's cluster
  // last, so both good articles were added before it.
  EXPECT_EQ(added.size(), 2u);
}

TEST(FeedTest, AnErrorFromTickOrAddEndsTheFeed) {
  const auto a = OpenBytes(testing::ShuffledArchiveBytes(2000, 5));
  ASSERT_TRUE(a);
  int adds = 0;
  auto stop_at_tick = Feed(
      Context::Background(), *a, kIndexTextCap,
      [](uint32_t visited) -> Result<void> {
        if (visited == 400) return Error("enough");
        return Ok();
      },
      [&](const Doc&) -> Result<void> {
        ++adds;
        return Ok();
      },
      FeedOptions{100, 4, 50});
  ASSERT_FALSE(stop_at_tick.ok());
  EXPECT_EQ(stop_at_tick.error().text(), "enough");
  // 400 entries were visited before that tick, some of them no articles, so fewer than 400 can
  // have been added.
  EXPECT_LT(adds, 400);

  auto [ctx, cancel] = WithCancel(Context::Background());
  // Canceled before Feed starts. The add below answers with another error, so a document slipping
  // through would change the result.
  cancel();
  auto canceled = Feed(
      ctx, *a, kIndexTextCap, [](uint32_t) -> Result<void> { return Ok(); },
      [](const Doc&) -> Result<void> { return Error("no document expected"); });
  ASSERT_FALSE(canceled.ok());
  EXPECT_TRUE(Is(canceled.error(), ErrCanceled)) << canceled.error().text();

  auto add_fails = Feed(
      Context::Background(), *a, kIndexTextCap,
      [](uint32_t) -> Result<void> { return Ok(); },
      [](const Doc&) -> Result<void> { return Error("disk full"); },
      FeedOptions{100, 4, 50});
  ASSERT_FALSE(add_fails.ok());
  EXPECT_EQ(add_fails.error().text(), "disk full");
}

}  // namespace
}  // namespace brm::index
