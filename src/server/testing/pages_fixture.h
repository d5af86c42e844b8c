// A fixture for the tests of the pages and their APIs: a data folder of its
// own with books written by the real ZIM writer (and indexed when asked),
// the server over it with its guard and route table, and requests answered
// in memory through the engine's Recorder. Test-only; not thread-safe.
#ifndef BRM_SERVER_TESTING_PAGES_FIXTURE_H_
#define BRM_SERVER_TESTING_PAGES_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "catalog/catalog.h"
#include "httpserver/testing/recorder.h"
#include "index/build.h"
#include "index/path.h"
#include "library/library.h"
#include "ollama/client.h"
#include "server/server.h"
#include "zim/archive.h"
#include "zim/zimwriter/writer.h"

namespace brm::server::testing {

// A response as the engine's Recorder caught it; flushes counts the times
// the handler pushed part of a streamed body out.
struct Answer {
  int status = 0;
  std::string body;
  httpmsg::Headers headers;
  int flushes = 0;
};

// Runs the request through handler in memory, as a browser on this
// computer sends it: from 127.0.0.1, with host as its Host header unless
// headers name one. A HEAD answer carries no body, as on the wire.
inline Answer SendTo(const httpserver::Handler& handler,
                     const std::string& host, const std::string& method,
                     const std::string& target, httpmsg::Headers headers = {},
                     std::string body = "") {
  if (!headers.Has("Host")) headers.Add("Host", host);
  auto r = httpserver::Request::New(method, target, std::move(headers),
                                    std::move(body));
  EXPECT_TRUE(r.ok()) << target;
  if (!r.ok()) return {};
  r->set_remote("127.0.0.1", 50000);
  httpserver::testing::Recorder w;
  w.set_head_only(method == "HEAD");
  handler(w, *r);
  return {w.status(), w.body(), w.sent_headers(), w.flushes()};
}

inline zimwriter::Item Page(std::string path, std::string title,
                            std::string html, std::string mime = "text/html") {
  return zimwriter::Content('C', std::move(path), std::move(title),
                            std::move(mime), std::move(html));
}

inline zimwriter::Item RedirectItem(std::string path, std::string to) {
  zimwriter::Item it;
  it.path = std::move(path);
  it.redirect_to = std::move(to);
  return it;
}

class PagesTest : public ::testing::Test {
 protected:
  // Writes zim/<id>.zim with the items and the book title, and builds its
  // full-text index when indexed is set.
  void AddBook(const std::string& id, std::vector<zimwriter::Item> items,
               zimwriter::Options options = {}, bool indexed = false,
               const std::string& title = "") {
    ASSERT_TRUE(MakeDirs(tmp_.File("zim"), 0755).ok());
    if (!title.empty()) items.push_back(zimwriter::Metadata("Title", title));
    const std::string path = tmp_.File("zim/" + id + ".zim");
    auto w = zimwriter::Write(path, items, options);
    ASSERT_TRUE(w.ok()) << w.error().text();
    if (!indexed) return;
    auto a = zim::Open(path);
    ASSERT_TRUE(a.ok()) << a.error().text();
    ASSERT_TRUE(MakeDirs(tmp_.File("index"), 0755).ok());
    auto built = index::Build(Context::Background(), **a,
                              index::Path(tmp_.File("index"), **a));
    ASSERT_TRUE(built.ok()) << built.error().text();
  }

  // Opens the library and makes the server with the host options.
  void Start(App app = {}, std::string ollama_url = "") {
    config::Config cfg;
    cfg.data = tmp_.path();
    if (!ollama_url.empty()) cfg.ollama = ollama_url;
    auto lib = library::Open(tmp_.File("zim"), tmp_.File("index"));
    ASSERT_TRUE(lib.ok());
    lib_ = *lib;
    auto cat = catalog::Load();
    ASSERT_TRUE(cat.ok()) << cat.error().text();
    auto oc = ollama::New(cfg.ollama);
    ASSERT_TRUE(oc.ok());
    auto srv = New(cfg, lib_, *cat, *oc);
    ASSERT_TRUE(srv.ok()) << srv.error().text();
    srv_ = std::move(srv).value();
    srv_->SetApp(std::move(app));
    handler_ = srv_->Handler();
  }

  Answer Send(const std::string& method, const std::string& target,
              httpmsg::Headers headers = {}, std::string body = "") {
    return SendTo(handler_, host_.empty() ? "127.0.0.1:8740" : host_, method,
                  target, std::move(headers), std::move(body));
  }

  Answer Get(const std::string& target, httpmsg::Headers headers = {}) {
    return Send("GET", target, std::move(headers));
  }

  testutil::TempDir tmp_;
  std::shared_ptr<library::Library> lib_;
  std::unique_ptr<Server> srv_;
  httpserver::Handler handler_;
  // The Host header of requests; the default names 127.0.0.1.
  std::string host_;
};

}  // namespace brm::server::testing

#endif  // BRM_SERVER_TESTING_PAGES_FIXTURE_H_
