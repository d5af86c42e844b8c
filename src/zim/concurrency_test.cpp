#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zim/archive.h"
#include "zim/testing/builder.h"

namespace brm::zim {
namespace {

using testing::Builder;

// Many threads reading more clusters than the cache holds, so clusters are
// decoded, evicted and decoded again while other threads still hold bytes
// of them. Run under the sanitizers this catches use-after-free and races.
TEST(ConcurrencyTest, ManyReadersThroughEviction) {
  Builder b;
  const int kPages = 200;
  for (int i = 0; i < kPages; ++i) {
    if (i % 4 == 0) b.NewCluster().ClusterInfo(i % 8 == 0 ? 4 : 5);
    b.Add('C', "page" + std::to_string(1000 + i), "Page " + std::to_string(i),
          "text/html", std::string(2000 + i, static_cast<char>('a' + i % 26)));
  }
  b.FrontListing('C');
  std::string path = testing::WriteTemp("concurrent.zim", b.Build());
  auto opened = Open(path);
  ASSERT_TRUE(opened.ok());
  const Archive& a = **opened;

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<Bytes> held;
      for (int round = 0; round < 300; ++round) {
        int i = (round * 37 + t * 11) % kPages;
        auto e = a.Find('C', "page" + std::to_string(1000 + i));
        if (!e.ok()) {
          ++failures;
          continue;
        }
        auto c = a.Content(*e);
        if (!c.ok() || c->view() != std::string(2000 + i, 'a' + i % 26)) {
          ++failures;
          continue;
        }
        held.push_back(*c);
        if (round % 50 == 0) {
          auto s = a.SuggestTitles("Page 1", 5);
          if (s.error || s.matches.size() != 5) ++failures;
        }
      }
      // Everything held is still intact after all the evictions.
      for (const Bytes& h : held) {
        if (h.empty() ||
            h.view().find_first_not_of(h.view()[0]) != std::string_view::npos) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(a.Verify().ok());
}

}  // namespace
}  // namespace brm::zim
