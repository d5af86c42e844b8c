// Downloads end to end: the web server on a loopback port, its downloads
// going through the real download routine to an HTTPS mirror on loopback
// under a made-up host name, and the book that arrives verified, indexed
// and searchable without a restart. A transfer broken off midway resumes
// where it stopped; a file with the wrong checksum is deleted; a full disk
// shows what happened and leaves the library as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "base/digest.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "fetch/local_mirror.h"
#include "httpclient/client.h"
#include "httpserver/testing/local_server.h"
#include "server/server.h"
#include "server/testing/packs_fixture.h"

namespace brm::server {
namespace {

using testing::BookBytes;
using ::testing::HasSubstr;
using testing::Noise;
using testing::PackFor;
using testing::ServeFiles;

// A tmpfs of a few bytes mounted over a folder for one test, when this
// process may mount; gone with the guard.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, const std::string& size) : dir_(dir) {
    if (MakeDirs(dir, 0755).ok() &&
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0,
                ("size=" + size + ",mode=0755").c_str()) == 0) {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

class EndToEndTest : public ::testing::Test {
 protected:
  static constexpr size_t kDropAt = 40000;

  void SetUp() override {
    // Pages of noise, so that the archive is large enough to break off.
    const std::string noise = Noise(100'000);
    std::vector<std::pair<std::string, std::string>> pages;
    for (int i = 0; i < 60; ++i) {
      pages.push_back({"Page " + std::to_string(i),
                       HexEncode(noise.substr(i * 1500, 1500))});
    }
    pages.push_back({"Bowline", "The bowline makes a fixed loop."});
    auto book = BookBytes("Knots", 7, pages);
    ASSERT_TRUE(book.ok()) << book.error().text();
    files_["knots.zim"] = *book;
    ASSERT_GT(book->size(), kDropAt * 2);
    catalog::Pack knots = PackFor("knots", "survival", *book);
    catalog::Pack wrong = PackFor("wrong", "survival", *book);
    wrong.sha256 = std::string(64, '0');
    files_["wrong.zim"] = *book;
    files_["big.zim"] = Noise(3'000'000);
    catalog::Pack big = PackFor("big", "reference", files_["big.zim"]);
    packs_ = {knots, wrong, big};

    // The first request for the file marked to drop breaks off midway;
    // the next one asks for the rest.
    ServeFiles(
        mirror_.server(),
        {.files = &files_, .before = [this](const httplib::Request& req) {
           mirror_.Record(req);
           return req.matches[1] == drop_ && !dropped_.exchange(true)
                      ? kDropAt
                      : size_t{0};
         }});
    mirror_.Start();
    cfg_.data = tmp_.path();
  }

  // The web server over the data folder, serving on a loopback port.
  void Start(App app = {}) {
    web_.reset();
    srv_.reset();
    auto lib = library::Open(cfg_.ZimDir(), cfg_.IndexDir());
    ASSERT_TRUE(lib.ok());
    auto oc = ollama::New(cfg_.ollama);
    ASSERT_TRUE(oc.ok());
    auto srv = New(cfg_, *lib, testing::TestCatalog(packs_), *oc);
    ASSERT_TRUE(srv.ok()) << srv.error().text();
    srv_ = std::move(srv).value();
    srv_->SetApp(std::move(app));
    srv_->SetDownloadRoutine(testing::DownloadOver(mirror_.transport()));
    httpserver::ServerOptions options;
    options.handler = srv_->Handler();
    web_ =
        std::make_unique<httpserver::testing::LocalServer>(std::move(options));
  }

  httpclient::Response Call(const std::string& method,
                            const std::string& path) {
    httpclient::Request req;
    req.method = method;
    req.url = web_->URL(path);
    auto res = client_.Do(Context::Background(), req);
    EXPECT_TRUE(res.ok()) << res.error().text();
    return res.ok() ? *res : httpclient::Response{};
  }

  json::Value Pack(const std::string& id) {
    auto v = json::Parse(Call("GET", "/api/packs").body);
    if (!v.ok()) return json::Value();
    for (const json::Value& p : (*v)["packs"]) {
      if (p["id"] == id) return p;
    }
    return json::Value();
  }

  // Waits for a state of the pack; at most 30 s.
  bool WaitState(const std::string& id, const std::string& state) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Pack(id)["state"] != state) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::vector<std::string> BookIDs() {
    std::vector<std::string> ids;
    for (const auto& b : srv_->library()->Books()) ids.push_back(b->id);
    return ids;
  }

  testutil::TempDir tmp_;
  config::Config cfg_;
  std::map<std::string, std::string> files_;
  std::vector<catalog::Pack> packs_;
  std::string drop_;
  std::atomic<bool> dropped_{false};
  fetch::testing::LocalMirror mirror_;
  httpclient::Client client_;
  std::unique_ptr<Server> srv_;
  std::unique_ptr<httpserver::testing::LocalServer> web_;
};

TEST_F(EndToEndTest, BrokenOffResumedVerifiedIndexedAndSearchable) {
  drop_ = "knots.zim";
  Start();
  const auto before = srv_->library();
  EXPECT_EQ(Call("POST", "/api/packs/knots/download").status, 202);
  ASSERT_TRUE(WaitState("knots", "failed"));
  json::Value p = Pack("knots");
  EXPECT_EQ(p["error"], "The download stopped. Tap Resume to continue.");
  EXPECT_EQ(p["have"], kDropAt);
  EXPECT_EQ(FileSize(cfg_.ZimDir() + "/knots.zim.part"), int64_t{kDropAt});

  // The page's Resume: the same request, answered from where it stopped.
  EXPECT_EQ(Call("POST", "/api/packs/knots/download").status, 202);
  ASSERT_TRUE(WaitState("knots", "installed"));
  auto seen = mirror_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].host, "mirror.example");
  EXPECT_EQ(seen[0].range, "");
  EXPECT_EQ(seen[1].range, Sprintf("bytes=%d-", kDropAt));
  EXPECT_EQ(ReadFile(cfg_.ZimDir() + "/knots.zim").value_or(""),
            files_["knots.zim"]);
  EXPECT_FALSE(Exists(cfg_.ZimDir() + "/knots.zim.part"));

  // Listed with its index, without a restart.
  const auto lib = srv_->library();
  EXPECT_NE(lib, before);
  library::SearchResults found =
      lib->Search(Context::Background(), "bowline", 5);
  EXPECT_TRUE(found.indexed);
  ASSERT_FALSE(found.results.empty());
  EXPECT_EQ(found.results[0].title, "Bowline");
  EXPECT_THAT(Call("GET", "/library").body, HasSubstr("Full-text search"));
  EXPECT_EQ(Call("GET", "/api/downloads").body, "{\"active\":false}\n");
  EXPECT_EQ(ReadFile(cfg_.data + "/downloads.json").value_or(""),
            R"(["knots"])");
}

TEST_F(EndToEndTest, AWrongChecksumDeletesTheFile) {
  Start();
  EXPECT_EQ(Call("POST", "/api/packs/wrong/download").status, 202);
  ASSERT_TRUE(WaitState("wrong", "failed"));
  const std::string error = Pack("wrong")["error"];
  EXPECT_THAT(error, HasSubstr("SHA-256 mismatch"));
  EXPECT_THAT(error, HasSubstr("the file did not match"));
  EXPECT_EQ(Pack("wrong")["have"], 0);
  EXPECT_FALSE(Exists(cfg_.ZimDir() + "/wrong.zim"));
  EXPECT_FALSE(Exists(cfg_.ZimDir() + "/wrong.zim.part"));
  EXPECT_TRUE(BookIDs().empty());
}

TEST_F(EndToEndTest, AFullDiskFailsClearlyAndLeavesTheLibraryAlone) {
  // The whole data folder on a disk of 1 MiB.
  cfg_.data = tmp_.File("small");
  SmallDisk disk(cfg_.data, "1m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  ASSERT_TRUE(MakeDirs(cfg_.ZimDir(), 0755).ok());
  // One book is there already and stays.
  auto small = BookBytes("Small", 9, {{"One", "one page"}});
  ASSERT_TRUE(small.ok());
  ASSERT_TRUE(
      WriteFileAtomic(cfg_.ZimDir() + "/small.zim", *small, {.mode = 0644})
          .ok());
  Start();
  const std::vector<std::string> books = BookIDs();
  ASSERT_EQ(books, std::vector<std::string>{"small"});

  // The disk says how much is free: the request is refused at once.
  auto refused = Call("POST", "/api/packs/big/download");
  EXPECT_EQ(refused.status, 507);
  EXPECT_EQ(refused.body, "Needs 3 MB, 1 MB free.\n");

  // A host that cannot tell the free space lets it start; the disk fills.
  App app;
  app.free_space = [] { return int64_t{-1}; };
  Start(std::move(app));
  EXPECT_EQ(Call("POST", "/api/packs/big/download").status, 202);
  ASSERT_TRUE(WaitState("big", "failed"));
  const std::string error = Pack("big")["error"];
  EXPECT_THAT(error, HasSubstr("no space left on device"));
  EXPECT_THAT(error, ::testing::Not(HasSubstr("Tap Resume")));
  EXPECT_FALSE(Exists(cfg_.ZimDir() + "/big.zim"));
  EXPECT_EQ(BookIDs(), books);
}

}  // namespace
}  // namespace brm::server
