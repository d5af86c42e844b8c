// The library swap: a finished book is listed and indexed without a
// restart, a replaced library closes only when the server opened it and
// its last user has let go, a request holding a replaced library's book
// keeps reading it, and a host's
// library-changed callback takes the place of all of this.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "server/testing/pack_server.h"

namespace brm::server {
namespace {

using testing::BookBytes;
using testing::PackFor;

class SwapTest : public testing::PackServerTest {
 protected:
  void SetUp() override {
    for (const auto& [id, seed, word] :
         std::vector<std::tuple<std::string, uint8_t, std::string>>{
             {"knots", 1, "bowline"},
             {"meds", 2, "ibuprofen"},
             {"radio", 3, "antenna"}}) {
      auto bytes = BookBytes("Book " + id, seed,
                             {{"Page", "the " + word + " explained"}});
      ASSERT_TRUE(bytes.ok()) << bytes.error().text();
      books_[id] = *bytes;
      packs_.push_back(PackFor(id, "survival", *bytes));
      gate_.SetContent(id, *bytes);
    }
  }

  // Downloads id through the gate until the server lists it as installed.
  void Download(const std::string& id) {
    ASSERT_EQ(Send("POST", "/api/packs/" + id + "/download").status, 202);
    ASSERT_TRUE(gate_.WaitStarts(id));
    gate_.Finish(id);
    ASSERT_TRUE(WaitState(id, "installed"));
  }

  std::map<std::string, std::string> books_;
  std::vector<catalog::Pack> packs_;
};

TEST_F(SwapTest, ADownloadedBookIsIndexedAndSearchable) {
  Start(packs_);
  const auto before = srv_->library();
  Download("knots");
  const auto lib = srv_->library();
  ASSERT_NE(lib, before);
  auto book = lib->Book("knots");
  ASSERT_NE(book, nullptr);
  EXPECT_NE(book->index, nullptr);
  EXPECT_TRUE(Exists(book->index_file));
  library::SearchResults found =
      lib->Search(Context::Background(), "bowline", 5);
  EXPECT_TRUE(found.indexed);
  ASSERT_EQ(found.results.size(), 1u);
  EXPECT_EQ(found.results[0].book->id, "knots");
  // The job ended only after the index was there.
  EXPECT_EQ(PackOf("knots")["book"], "knots");
}

TEST_F(SwapTest, OnlyALibraryTheServerOpenedIsClosed) {
  PutBook("knots.zim", books_["knots"]);
  Start(packs_);
  const auto handed = srv_->library();
  Download("meds");
  // Each finished book swaps twice (listed, then indexed); the library
  // handed over at start is left open all the same.
  std::shared_ptr<library::Library> request = srv_->library();
  const std::weak_ptr<library::Library> owned = request;
  auto held = request->Book("meds");
  ASSERT_NE(held, nullptr);
  Download("radio");
  EXPECT_EQ(handed->Books().size(), 1u);
  EXPECT_EQ(srv_->library()->Books().size(), 3u);
  // Past its delay the server lets go of the replaced library, but a
  // request still working with it finds it whole; it closes as the
  // request lets go.
  ASSERT_TRUE(WaitUntil([&] { return owned.use_count() == 1; }));
  EXPECT_EQ(request->Books().size(), 2u);
  request.reset();
  EXPECT_TRUE(owned.expired());
  // A request that still holds a book of the closed library reads on.
  auto page = held->archive->Find('C', "page0");
  ASSERT_TRUE(page.ok()) << page.error().text();
  EXPECT_TRUE(held->archive->Content(*page).ok());
  ASSERT_NE(held->index, nullptr);
  EXPECT_EQ(
      held->index->Search(Context::Background(), "ibuprofen", 5).hits.size(),
      1u);
}

TEST_F(SwapTest, AHostCallbackTakesThePlaceOfTheSwap) {
  PutBook("knots.zim", books_["knots"]);
  int calls = 0;
  App app;
  app.library_changed = [&calls] { ++calls; };
  Start(packs_, std::move(app));
  const auto lib = srv_->library();
  ASSERT_EQ(Send("POST", "/api/packs/meds/download").status, 202);
  ASSERT_TRUE(gate_.WaitStarts("meds"));
  gate_.Finish("meds");
  ASSERT_TRUE(WaitUntil([&] {
    return Send("GET", "/api/downloads").body == "{\"active\":false}\n";
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Send("DELETE", "/api/books/knots").status, 204);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(srv_->library(), lib);
  // No index is built for the host.
  EXPECT_FALSE(Exists(cfg_.IndexDir()));
}

}  // namespace
}  // namespace brm::server
