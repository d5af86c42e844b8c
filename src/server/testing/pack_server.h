// A test fixture for the download manager, the library swap and the
// library page: a Server over a fresh data folder with a test catalogue,
// its downloads running through a Gate, and helpers that send requests to
// its handler and read GET /api/packs.
//
//   class MyTest : public PackServerTest {};
//   TEST_F(MyTest, X) {
//     Start({PackFor("a", "survival", bytes)});
//     EXPECT_EQ(Send("POST", "/api/packs/a/download").status, 202);
//     ASSERT_TRUE(gate_.WaitStarts("a"));
//   }
#ifndef BRM_SERVER_TESTING_PACK_SERVER_H_
#define BRM_SERVER_TESTING_PACK_SERVER_H_

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/path.h"
#include "base/testing/temp_dir.h"
#include "httpserver/testing/recorder.h"
#include "library/library.h"
#include "server/server.h"
#include "server/testing/packs_fixture.h"
#include "server/testing/pages_fixture.h"  // Answer

namespace brm::server::testing {

class PackServerTest : public ::testing::Test {
 protected:
  PackServerTest() { cfg_.data = tmp_.path(); }

  // Makes the server over the data folder with a catalogue of packs (and
  // a starter bundle when given), the library opened from the zim folder
  // (or lib), the host options app and the gate as download routine.
  void Start(std::vector<catalog::Pack> packs, App app = {},
             std::optional<std::vector<std::string>> starter = std::nullopt,
             std::shared_ptr<library::Library> lib = nullptr) {
    if (!lib) {
      auto opened = library::Open(cfg_.ZimDir(), cfg_.IndexDir());
      ASSERT_TRUE(opened.ok());
      lib = *opened;
    }
    auto oc = ollama::New(cfg_.ollama);
    ASSERT_TRUE(oc.ok());
    auto srv =
        New(cfg_, lib, TestCatalog(std::move(packs), std::move(starter)), *oc);
    ASSERT_TRUE(srv.ok()) << srv.error().text();
    srv_ = std::move(srv).value();
    srv_->SetApp(std::move(app));
    srv_->SetDownloadRoutine(gate_.Routine());
    srv_->SetLibraryCloseDelay(std::chrono::milliseconds(50));
    handler_ = srv_->Handler();
  }

  // The request as a browser on this computer sends it; ctx becomes the
  // request's context.
  Answer Send(const std::string& method, const std::string& target,
              Context ctx = Context::Background()) {
    auto r =
        httpserver::Request::New(method, target, {{"Host", "127.0.0.1:8740"}});
    EXPECT_TRUE(r.ok()) << target;
    if (!r.ok()) return {};
    r->set_remote("127.0.0.1", 50000);
    r->set_context(std::move(ctx));
    httpserver::testing::Recorder w;
    handler_(w, *r);
    return {w.status(), w.body(), w.sent_headers()};
  }

  json::Value Packs() {
    Answer a = Send("GET", "/api/packs");
    EXPECT_EQ(a.status, 200) << a.body;
    auto v = json::Parse(a.body);
    EXPECT_TRUE(v.ok()) << a.body;
    return v.ok() ? *v : json::Value();
  }

  // The pack's entry in GET /api/packs (null when it has none).
  json::Value PackOf(const std::string& id) {
    const json::Value all = Packs();
    for (const json::Value& p : all["packs"]) {
      if (p["id"] == id) return p;
    }
    return json::Value();
  }

  // Waits until the pack's state is state (10 s at most); true iff it got
  // there.
  bool WaitState(const std::string& id, const std::string& state) {
    return WaitUntil([&] { return PackOf(id)["state"] == state; });
  }

  static bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Writes bytes to the zim folder under name.
  void PutBook(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(MakeDirs(cfg_.ZimDir(), 0755).ok());
    ASSERT_TRUE(
        WriteFileAtomic(JoinPath({cfg_.ZimDir(), name}), bytes, {.mode = 0644})
            .ok());
  }

  std::string ZimFile(const std::string& name) const {
    return JoinPath({cfg_.ZimDir(), name});
  }

  testutil::TempDir tmp_;
  config::Config cfg_;
  // Declared before the server, whose jobs use it until the server is gone.
  Gate gate_;
  std::unique_ptr<Server> srv_;
  httpserver::Handler handler_;
};

}  // namespace brm::server::testing

#endif  // BRM_SERVER_TESTING_PACK_SERVER_H_
