// The download manager through its endpoints: the refusals, one download
// at a time in the order asked for (four with a host fetcher), pause and
// cancel, failures, the wanted list and the job's independence from the
// request that started it.
#include "server/downloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/testing/notification.h"
#include "fetch/errors.h"
#include "server/testing/pack_server.h"
#include "usermodels/usermodels.h"

namespace brm::server {
namespace {

using testing::Answer;
using testing::BookBytes;
using ::testing::ElementsAre;
using testing::Gate;
using ::testing::HasSubstr;
using testing::PackFor;

// An interrupted transfer, as the download routine reports it.
Error Stopped(const Error& cause) {
  return Error::Join("the download stopped: " + cause.text(), fetch::ErrStopped,
                     cause);
}

class DownloadsTest : public testing::PackServerTest {
 protected:
  void SetUp() override {
    for (const auto& [id, seed] : std::vector<std::pair<std::string, uint8_t>>{
             {"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}}) {
      auto bytes = BookBytes("Book " + id, seed, {{"Page", "text of " + id}});
      ASSERT_TRUE(bytes.ok()) << bytes.error().text();
      books_[id] = *bytes;
      packs_.push_back(PackFor(id, "survival", *bytes));
      gate_.SetContent(id, *bytes);
    }
    // Only asked for, never downloaded: its size makes the space texts.
    catalog::Pack big = PackFor("big", "reference", "");
    big.size = 2'600'000;
    packs_.push_back(big);
  }

  void Start(App app = {}) { PackServerTest::Start(packs_, std::move(app)); }

  std::string Part(const std::string& id) { return ZimFile(id + ".zim.part"); }
  std::string Wanted() {
    return ReadFile(JoinPath({cfg_.data, "downloads.json"})).value_or("");
  }
  bool Active() {
    return Send("GET", "/api/downloads").body == "{\"active\":true}\n";
  }

  std::map<std::string, std::string> books_;
  std::vector<catalog::Pack> packs_;
};

TEST_F(DownloadsTest, RefusedBeforeQueueing) {
  const int64_t size = packs_.back().size;
  struct Case {
    std::string name;
    std::string target;
    NetworkState net;
    int64_t free;
    int64_t part;  // bytes of a.zim.part beforehand; -1: none
    int status;
    std::string body;
  } cases[] = {
      {"unknown pack",
       "/api/packs/zzz/download",
       {},
       -1,
       -1,
       404,
       "404 page not found\n"},
      // Hub models are queued by the model hub's endpoints only.
      {"hub model id",
       "/api/packs/hf%2Fo%2Fr%2Fm.gguf/download",
       {},
       -1,
       -1,
       404,
       "404 page not found\n"},
      {"offline",
       "/api/packs/a/download",
       {false, true},
       -1,
       -1,
       409,
       "You are offline. Connect to the internet to download.\n"},
      {"no room",
       "/api/packs/big/download",
       {},
       1'400'000,
       -1,
       507,
       "Needs 3 MB, 1 MB free.\n"},
      // A partial file longer than the pack counts for nothing.
      {"oversized part",
       "/api/packs/big/download",
       {},
       size - 1,
       size + 10,
       507,
       "Needs 3 MB, 3 MB free.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    app.network = [net = c.net] { return net; };
    app.free_space = [free = c.free] { return free; };
    Start(std::move(app));
    if (c.part >= 0) PutBook("big.zim.part", std::string(c.part, 'x'));
    Answer a = Send("POST", c.target);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_FALSE(Active());
    EXPECT_EQ(Wanted(), "");
  }
  EXPECT_TRUE(gate_.Started().empty());
}

TEST_F(DownloadsTest, SpaceCountsOnlyTheMissingBytes) {
  const int64_t size = packs_[0].size;
  App app;
  // Exactly the bytes still missing are free.
  app.free_space = [size] { return size - 100; };
  Start(std::move(app));
  PutBook("a.zim.part", books_["a"].substr(0, 100));
  EXPECT_EQ(Send("POST", "/api/packs/a/download").status, 202);
  ASSERT_TRUE(gate_.WaitStarts("a"));
  json::Value a = PackOf("a");
  EXPECT_EQ(a["state"], "downloading");
  EXPECT_EQ(a["have"], 100);
}

TEST_F(DownloadsTest, AnInstalledPackIsNotFetchedAgain) {
  PutBook("a.zim", books_["a"]);
  Start();
  EXPECT_EQ(Send("POST", "/api/packs/a/download").status, 202);
  EXPECT_FALSE(Active());
  EXPECT_EQ(Wanted(), "");
  EXPECT_EQ(PackOf("a")["state"], "installed");
  EXPECT_TRUE(gate_.Started().empty());
}

TEST_F(DownloadsTest, OneAtATimeInTheOrderAsked) {
  Start();
  for (const char* id : {"a", "b", "c"}) {
    EXPECT_EQ(
        Send("POST", std::string("/api/packs/") + id + "/download").status,
        202);
  }
  ASSERT_TRUE(gate_.WaitStarts("a"));
  EXPECT_EQ(Wanted(), R"(["a","b","c"])");
  EXPECT_TRUE(Active());
  EXPECT_EQ(PackOf("b")["state"], "queued");

  // Asking again for a running or queued pack changes nothing, not even
  // the file of wanted downloads.
  struct stat before {};
  ASSERT_EQ(::stat(JoinPath({cfg_.data, "downloads.json"}).c_str(), &before),
            0);
  EXPECT_EQ(Send("POST", "/api/packs/a/download").status, 202);
  EXPECT_EQ(Send("POST", "/api/packs/b/download").status, 202);
  struct stat after {};
  ASSERT_EQ(::stat(JoinPath({cfg_.data, "downloads.json"}).c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Progress comes from the transfer itself.
  gate_.Report("a", 100);
  ASSERT_TRUE(WaitUntil([&] { return PackOf("a")["have"] == 100; }));
  EXPECT_EQ(PackOf("a")["state"], "downloading");
  EXPECT_EQ(gate_.Running(), 1);

  gate_.Finish("a");
  ASSERT_TRUE(gate_.WaitStarts("b"));
  EXPECT_EQ(PackOf("a")["state"], "installed");
  EXPECT_EQ(PackOf("a")["book"], "a");
  gate_.Finish("b");
  ASSERT_TRUE(gate_.WaitStarts("c"));
  gate_.Finish("c");
  ASSERT_TRUE(WaitState("c", "installed"));
  EXPECT_FALSE(Active());
  EXPECT_THAT(gate_.Started(), ElementsAre("a", "b", "c"));
  // A finished pack stays wanted; only a cancel or pause takes it out.
  EXPECT_EQ(Wanted(), R"(["a","b","c"])");
}

TEST_F(DownloadsTest, CheckingUntilTheBookStepReturns) {
  testutil::Notification step_began;
  testutil::Notification go_on;
  int calls = 0;
  App app;
  app.library_changed = [&] {
    ++calls;
    step_began.Notify();
    go_on.WaitFor(std::chrono::seconds(10));
  };
  Start(std::move(app));
  const auto* lib = srv_->library().get();
  Send("POST", "/api/packs/a/download");
  Send("POST", "/api/packs/b/download");
  ASSERT_TRUE(gate_.WaitStarts("a"));
  gate_.Finish("a");
  ASSERT_TRUE(step_began.WaitFor(std::chrono::seconds(10)));
  json::Value a = PackOf("a");
  EXPECT_EQ(a["state"], "checking");
  EXPECT_EQ(a["have"], packs_[0].size);
  // A cancel meanwhile leaves the arrived book alone.
  EXPECT_EQ(Send("POST", "/api/packs/a/cancel").status, 202);
  EXPECT_THAT(gate_.Started(), ElementsAre("a"));
  go_on.Notify();
  ASSERT_TRUE(gate_.WaitStarts("b"));
  EXPECT_TRUE(Exists(ZimFile("a.zim")));
  EXPECT_EQ(calls, 1);
  // The host reopens its library itself; the server never swaps it.
  EXPECT_EQ(srv_->library().get(), lib);
  EXPECT_EQ(PackOf("a")["state"], "checking");
  EXPECT_FALSE(PackOf("a").contains("error"));
}

TEST_F(DownloadsTest, PauseKeepsThePartialFileCancelDeletesIt) {
  Start();
  Send("POST", "/api/packs/a/download");
  ASSERT_TRUE(gate_.WaitStarts("a"));
  gate_.Report("a", 300);
  ASSERT_TRUE(WaitUntil([&] { return PackOf("a")["have"] == 300; }));

  EXPECT_EQ(Send("POST", "/api/packs/a/cancel?keep=1").status, 202);
  ASSERT_TRUE(WaitState("a", "available"));
  json::Value a = PackOf("a");
  EXPECT_EQ(a["have"], 300);
  EXPECT_FALSE(a.contains("error"));
  EXPECT_EQ(FileSize(Part("a")), 300);
  EXPECT_EQ(Wanted(), "[]");

  // Asking again resumes from the partial file.
  Send("POST", "/api/packs/a/download");
  ASSERT_TRUE(gate_.WaitStarts("a", 2));
  EXPECT_EQ(PackOf("a")["have"], 300);
  // Only "1" pauses: "keep=true" is a cancel, and the partial file goes.
  EXPECT_EQ(Send("POST", "/api/packs/a/cancel?keep=true").status, 202);
  ASSERT_TRUE(WaitState("a", "available"));
  EXPECT_EQ(PackOf("a")["have"], 0);
  EXPECT_FALSE(Exists(Part("a")));
  EXPECT_FALSE(Active());
}

TEST_F(DownloadsTest, CancelOfAWaitingOrIdlePack) {
  Start();
  Send("POST", "/api/packs/a/download");
  Send("POST", "/api/packs/b/download");
  ASSERT_TRUE(gate_.WaitStarts("a"));
  // A queued pack leaves the queue and never starts.
  EXPECT_EQ(Send("POST", "/api/packs/b/cancel").status, 202);
  EXPECT_EQ(PackOf("b")["state"], "available");
  EXPECT_EQ(Wanted(), R"(["a"])");
  gate_.Finish("a");
  ASSERT_TRUE(WaitState("a", "installed"));
  EXPECT_THAT(gate_.Started(), ElementsAre("a"));

  // Neither queued nor running: the partial file goes, unless paused.
  PutBook("c.zim.part", "xyz");
  EXPECT_EQ(Send("POST", "/api/packs/c/cancel?keep=1").status, 202);
  EXPECT_TRUE(Exists(Part("c")));
  EXPECT_EQ(Send("POST", "/api/packs/c/cancel").status, 202);
  EXPECT_FALSE(Exists(Part("c")));
  EXPECT_EQ(Send("POST", "/api/packs/nope/cancel").status, 404);
}

TEST_F(DownloadsTest, HubModelIdsResolveThroughTheModelList) {
  usermodels::Record r;
  r.id = usermodels::ID("o/r", "m.gguf");
  r.repo = "o/r";
  r.file = usermodels::FileName("o/r", "m.gguf");
  r.url = "https://huggingface.co/o/r/resolve/main/m.gguf";
  r.size = 100;
  r.sha256 = std::string(64, 'a');
  ASSERT_TRUE(usermodels::Update(cfg_.data, [&](auto list) {
                list.push_back(r);
                return list;
              }).ok());
  const std::string target = "/api/packs/hf%2Fo%2Fr%2Fm.gguf/cancel";
  for (const std::string& dir : {std::string(), tmp_.File("host-models")}) {
    SCOPED_TRACE(dir);
    App app;
    app.model_dir = dir;
    Start(std::move(app));
    // The partial file lives in the host's model folder, else models/hf.
    const std::string folder = dir.empty() ? usermodels::Dir(cfg_.data) : dir;
    ASSERT_TRUE(MakeDirs(folder, 0755).ok());
    const std::string part = JoinPath({folder, r.file + ".part"});
    ASSERT_TRUE(WriteFileAtomic(part, "GGUF").ok());
    EXPECT_EQ(Send("POST", target).status, 202);
    EXPECT_FALSE(Exists(part));
  }
  EXPECT_EQ(Send("POST", "/api/packs/hf%2Fo%2Fr%2Fother.gguf/cancel").status,
            404);
}

TEST_F(DownloadsTest, FailuresShowUntilAskedAgain) {
  Start();
  const Error disk_full = Error::FromErrno(
      "write /data/zim/a.zim.part: no space left on device", ENOSPC);
  struct Case {
    std::string name;
    Error err;
    std::string text;
  } cases[] = {
      {"stopped", Stopped(Error("connection reset by peer")),
       "The download stopped. Tap Resume to continue."},
      {"mismatch",
       Errorf("fetch: SHA-256 mismatch: got 00, want 11; deleted: %w",
              fetch::ErrMismatch),
       "fetch: SHA-256 mismatch: got 00, want 11; deleted: the file did not "
       "match"},
      // Resuming cannot help a full disk: the text says what happened.
      {"disk full", Stopped(disk_full),
       "the download stopped: write /data/zim/a.zim.part: no space left on "
       "device"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send("POST", "/api/packs/a/download");
    ASSERT_TRUE(gate_.WaitStarts("a", ++run));
    gate_.Report("a", 10);
    gate_.Fail("a", c.err);
    ASSERT_TRUE(WaitState("a", "failed"));
    json::Value a = PackOf("a");
    EXPECT_EQ(a["error"], c.text);
    EXPECT_EQ(a["have"], FileSize(Part("a")));
    EXPECT_FALSE(Active());
  }
  // Asking again forgets the failure at once.
  Send("POST", "/api/packs/a/download");
  EXPECT_FALSE(PackOf("a").contains("error"));
  ASSERT_TRUE(gate_.WaitStarts("a", ++run));
  // A cancelled job records nothing, whatever its transfer returned.
  Send("POST", "/api/packs/a/cancel");
  ASSERT_TRUE(WaitState("a", "available"));
  EXPECT_FALSE(PackOf("a").contains("error"));
}

TEST(FailTextTest, HubModelsHaveTheirOwnTexts) {
  const Error mismatch =
      Errorf("fetch: got 1 bytes, want 2; deleted: %w", fetch::ErrMismatch);
  const Error forbidden =
      Errorf("fetch: https://x/y: %w",
             fetch::StatusError{403, "403 Forbidden"}.ToError());
  const Error missing =
      Errorf("fetch: https://x/y: %w",
             fetch::StatusError{404, "404 Not Found"}.ToError());
  EXPECT_EQ(FailText("hf/o/r/m.gguf", mismatch),
            "The file did not match its checksum and was deleted.");
  EXPECT_EQ(FailText("hf/o/r/m.gguf", forbidden),
            "This model needs a Hugging Face account. Brindlemarsh does not "
            "sign in.");
  EXPECT_EQ(FailText("hf/o/r/m.gguf", missing), missing.text());
  EXPECT_EQ(FailText("hf/o/r/m.gguf", Stopped(Error("reset"))),
            "The download stopped. Tap Resume to continue.");
  // A content pack's mismatch and refusal keep their own texts.
  EXPECT_EQ(FailText("wiki", mismatch), mismatch.text());
  EXPECT_EQ(FailText("wiki", forbidden), forbidden.text());
}

TEST_F(DownloadsTest, TheRequestEndingLeavesTheJobRunning) {
  Start();
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_EQ(Send("POST", "/api/packs/a/download", ctx).status, 202);
  cancel();
  ASSERT_TRUE(gate_.WaitStarts("a"));
  gate_.Report("a", 50);
  ASSERT_TRUE(WaitUntil([&] { return PackOf("a")["have"] == 50; }));
  gate_.Finish("a");
  EXPECT_TRUE(WaitState("a", "installed"));
}

TEST_F(DownloadsTest, ShutdownStopsJobsAndKeepsTheirPartialFiles) {
  Start();
  Send("POST", "/api/packs/a/download");
  Send("POST", "/api/packs/b/download");
  ASSERT_TRUE(gate_.WaitStarts("a"));
  gate_.Report("a", 123);
  ASSERT_TRUE(WaitUntil([&] { return PackOf("a")["have"] == 123; }));
  srv_.reset();
  EXPECT_EQ(gate_.Running(), 0);
  EXPECT_EQ(FileSize(Part("a")), 123);
  // What was queued is not started on the way out.
  EXPECT_THAT(gate_.Started(), ElementsAre("a"));
}

TEST_F(DownloadsTest, HostFetcherFirstThenTheProgram) {
  auto fetcher = std::make_shared<Gate>();
  for (const auto& [id, bytes] : books_) fetcher->SetContent(id, bytes);
  App app;
  app.fetcher = fetcher;
  Start(std::move(app));

  // Up to four at once.
  for (const char* id : {"a", "b", "c", "d", "e"}) {
    Send("POST", std::string("/api/packs/") + id + "/download");
  }
  for (const char* id : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(fetcher->WaitStarts(id)) << id;
  }
  EXPECT_EQ(fetcher->Running(), 4);
  EXPECT_EQ(PackOf("e")["state"], "queued");

  // The host's file is verified and moved into place.
  fetcher->Finish("a");
  ASSERT_TRUE(WaitState("a", "installed"));
  EXPECT_FALSE(Exists(ZimFile("a.zim.dl")));
  ASSERT_TRUE(fetcher->WaitStarts("e"));

  // A failed background download goes on in the program, with a note.
  fetcher->Fail("b", Error("the host lost its session"));
  ASSERT_TRUE(gate_.WaitStarts("b"));
  EXPECT_EQ(PackOf("b")["in_app"], "the host lost its session");
  gate_.Finish("b");
  ASSERT_TRUE(WaitState("b", "installed"));

  // A cancel meanwhile ends the job with the fetcher's error: no fallback.
  Send("POST", "/api/packs/c/cancel");
  ASSERT_TRUE(WaitState("c", "available"));
  EXPECT_FALSE(PackOf("c").contains("error"));

  // A host file that does not match is deleted and the pack failed.
  fetcher->SetContent("d", "not the book");
  fetcher->Finish("d");
  ASSERT_TRUE(WaitState("d", "failed"));
  EXPECT_THAT(PackOf("d")["error"].get<std::string>(), HasSubstr("; deleted"));
  EXPECT_FALSE(Exists(ZimFile("d.zim.dl")));
  EXPECT_THAT(gate_.Started(), ElementsAre("b"));
}

TEST_F(DownloadsTest, DownloadsActiveAlsoForTheHostStores) {
  struct Store : DeviceStore {
    explicit Store(std::string state) : state(std::move(state)) {}
    Result<void> Get(const std::string&) override { return Ok(); }
    std::vector<DeviceOffer> Offers() override {
      DeviceOffer o;
      o.id = "m";
      o.state = state;
      return {o};
    }
    std::string state;
  };
  struct Case {
    std::string model, map;
    bool active;
  } cases[] = {
      {"ready", "", false},
      {"downloading", "", true},
      {"ready", "downloading", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + "/" + c.map);
    App app;
    app.store = std::make_shared<Store>(c.model);
    if (!c.map.empty()) app.map_store = std::make_shared<Store>(c.map);
    Start(std::move(app));
    EXPECT_EQ(Active(), c.active);
  }
}

// The wanted list on its own: downloads.json follows every change, and
// with many changes at once the file ends with the latest list.
TEST(WantedListTest, TheFileFollowsTheList) {
  testutil::TempDir tmp;
  const std::string file = tmp.File("downloads.json");
  PackDownloads d(file);
  d.Want("gone", false);
  EXPECT_FALSE(Exists(file));
  d.Want("a", true);
  d.Want("b", true);
  d.Want("a", true);
  EXPECT_EQ(ReadFile(file).value_or(""), R"(["a","b"])");
  d.Want("a", false);
  EXPECT_EQ(ReadFile(file).value_or(""), R"(["b"])");
  d.Want("b", false);
  EXPECT_EQ(ReadFile(file).value_or(""), "[]");

  // The file is read at the first change only; one that does not decode
  // counts as an empty list.
  ASSERT_TRUE(WriteFileAtomic(file, R"(["x",1])").ok());
  PackDownloads again(file);
  again.Want("y", true);
  EXPECT_EQ(ReadFile(file).value_or(""), R"(["y"])");
  ASSERT_TRUE(WriteFileAtomic(file, R"(["p","q"])").ok());
  PackDownloads kept(file);
  kept.Want("r", true);
  EXPECT_EQ(ReadFile(file).value_or(""), R"(["p","q","r"])");
}

TEST(WantedListTest, ManyChangesAtOnceEndWithTheLatestList) {
  testutil::TempDir tmp;
  const std::string file = tmp.File("downloads.json");
  PackDownloads d(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&d, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string id = "p" + std::to_string((t * 7 + i) % 12);
        d.Want(id, (i + t) % 3 != 0);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> wanted;
  {
    MutexLock lock(&d.mu);
    wanted = d.Wanted();
  }
  EXPECT_EQ(ReadFile(file).value_or(""), json::Dump(json::Value(wanted)));
}

}  // namespace
}  // namespace brm::server
