/*
 * Checks the router end to end: patterns go in through Handle, requests built from a method and a
 * raw target go through ServeHTTP, and a recorder keeps the answer. Most handlers that run echo
 * their own pattern and path values, so the response body alone tells which route won and what it
 * captured. The tests cover precedence, the answers the router gives itself, the patterns it
 * refuses and the choice of lane.
 */
#include "httpserver/mux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "httpserver/testing/recorder.h"

namespace brm::httpserver {
namespace {

using testing::Recorder;

// A route table in the shape of the web application's, registered in the
// given order; every handler answers with its own pattern and the path
// values it got.
void RegisterAll(Mux& mux, std::vector<std::string> patterns) {
  for (const std::string& p : patterns) {
    // The pattern is captured by value because the handler outlives this loop and its vector.
    mux.Handle(p, [p](ResponseWriter& w, Request& r) {
      std::string out = p;
      // The order here fixes the order in the expected bodies, such as "owner=hf/o/r repo=model".
      // A pattern with another wildcard name needs that name added, or its value goes unseen.
      for (const char* name : {"id", "path", "owner", "repo", "rest"}) {
        // Empty values are left out, so "/content/b1/", whose path value is "", answers with id=b1
        // only.
        if (!r.PathValue(name).empty()) {
          out += std::string(" ") + name + "=" + r.PathValue(name);
        }
      }
      (void)w.Write(out);
    });
  }
}

// No two entries may conflict, or Handle throws while the table is filled. "HEAD /files/a/b" can
// stand beside the GET pattern because it takes a strict subset of its requests.
const std::vector<std::string> kPatterns = {
    "GET /{$}",
    "GET /search",
    "GET /static/",
    "GET /static/app.css",
    "GET /book/{id}/{$}",
    "GET /content/{id}/{path...}",
    "GET /api/hf/repos/{owner}/{repo}",
    "POST /api/chat",
    "GET /api/books/special",
    "DELETE /api/books/{id}",
    "GET /api/books/{id}",
    "GET /files/{rest...}",
    "GET /files/a/b",
    "HEAD /files/a/b",
};

Recorder Serve(const Mux& mux, std::string method, std::string target) {
  auto r = Request::New(std::move(method), std::move(target));
  EXPECT_TRUE(r.ok()) << target;
  Recorder w;
  mux.ServeHTTP(w, *r);
  return w;
}

TEST(MuxTest, MostSpecificPatternWinsInAnyOrder) {
  struct Case {
    const char* method;
    const char* target;
    const char* want;
  };
  // "/static/app.css/x" has three segments, so the two-segment literal fails and the subtree takes
  // it. In "/content/b1/A/x/" the empty last segment is joined too, which keeps the slash in
  // "A/x/".
  const Case cases[] = {
      {"GET", "/", "GET /{$}"},
      {"HEAD", "/", "GET /{$}"},
      {"GET", "/search?q=x", "GET /search"},
      {"GET", "/static/", "GET /static/"},
      {"GET", "/static/app.css", "GET /static/app.css"},
      {"GET", "/static/app.css/x", "GET /static/"},
      {"GET", "/static/img/a.png", "GET /static/"},
      {"GET", "/book/b1/", "GET /book/{id}/{$} id=b1"},
      {"GET", "/content/b1/", "GET /content/{id}/{path...} id=b1"},
      {"GET", "/content/b1/A/Some%20page",
       "GET /content/{id}/{path...} id=b1 path=A/Some page"},
      {"GET", "/content/b1/A/x/",
       "GET /content/{id}/{path...} id=b1 path=A/x/"},
      {"GET", "/api/hf/repos/hf%2Fo%2Fr/model",
       "GET /api/hf/repos/{owner}/{repo} owner=hf/o/r repo=model"},
      {"POST", "/api/chat", "POST /api/chat"},
      {"GET", "/api/books/special", "GET /api/books/special"},
      {"GET", "/api/books/b%20c", "GET /api/books/{id} id=b c"},
      {"HEAD", "/api/books/x", "GET /api/books/{id} id=x"},
      {"HEAD", "/files/a/b", "HEAD /files/a/b"},
      {"DELETE", "/api/books/x", "DELETE /api/books/{id} id=x"},
      // A literal in the pattern is compared with the unescaped segment.
      {"GET", "/api/books/%73pecial", "GET /api/books/special"},
      {"GET", "/files/a/b", "GET /files/a/b"},
      {"GET", "/files/a/b/c", "GET /files/{rest...} rest=a/b/c"},
      {"GET", "/files/a", "GET /files/{rest...} rest=a"},
  };
  // Both orders are needed to exercise insertion: forwards, "GET /static/" is already present when
  // "GET /static/app.css" must go in front of it; backwards, "GET /api/books/{id}" is there before
  // the literal "special".
  for (bool reversed : {false, true}) {
    std::vector<std::string> order = kPatterns;
    if (reversed) std::reverse(order.begin(), order.end());
    Mux mux;
    RegisterAll(mux, order);
    for (const Case& c : cases) {
      Recorder w = Serve(mux, c.method, c.target);
      EXPECT_EQ(w.status(), 200) << c.method << " " << c.target;
      EXPECT_EQ(w.body(), c.want)
          << c.method << " " << c.target << " reversed=" << reversed;
    }
  }
}

TEST(MuxTest, AnswersItsOwnRedirectsAndFailures) {
  Mux mux;
  RegisterAll(mux, kPatterns);
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;  // or the Allow field for 405
  };
  // Cleaning comes before matching, so even a POST is redirected. In
  // "/content/b/%2e%2e/%2E%2E/search" the two escaped ".." remove "b" and "content", leaving
  // "/search"; in "/.." there is nothing to remove. "POST /static" gives 404 because the slash is
  // tried only for routes of the same method, and the 405 scan uses the path as sent, which the
  // subtree does not match. "/api/books/" fails because a wildcard refuses an empty segment.
  const Case cases[] = {
      // Non-canonical paths go to their cleaned form, query kept.
      {"GET", "/a/../search", 301, "/search"},
      {"GET", "//", 301, "/"},
      {"GET", "/./", 301, "/"},
      {"GET", "/..", 301, "/"},
      {"GET", "/static//app.css", 301, "/static/app.css"},
      {"GET", "/static/./img/", 301, "/static/img/"},
      {"GET", "/content/b/%2e%2e/%2E%2E/search?q=1", 301, "/search?q=1"},
      {"POST", "/x/../api/chat", 301, "/api/chat"},
      // A raw backslash is escaped, so the target stays on this host.
      {"GET", "/./\\evil.example/", 301, "/%5Cevil.example/"},
      // A subtree or {$} pattern takes its root without the slash by
      // redirect.
      {"GET", "/static", 301, "/static/"},
      {"GET", "/book/b1?x=y", 301, "/book/b1/?x=y"},
      // Known paths under other methods.
      {"PUT", "/search", 405, "GET, HEAD"},
      {"GET", "/api/chat", 405, "POST"},
      {"POST", "/api/books/x", 405, "DELETE, GET, HEAD"},
      {"PUT", "/files/a/b", 405, "GET, HEAD"},
      // Unknown paths.
      {"GET", "/nope", 404, ""},
      {"GET", "/book/b1/extra", 404, ""},
      {"GET", "/api/books/", 404, ""},
      {"POST", "/static", 404, ""},
  };
  for (const Case& c : cases) {
    Recorder w = Serve(mux, c.method, c.target);
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    EXPECT_EQ(w.status(), c.status);
    if (c.status == 301) {
      EXPECT_EQ(w.headers().Value("Location"), c.location);
    } else if (c.status == 405) {
      EXPECT_EQ(w.headers().Value("Allow"), c.location);
      EXPECT_EQ(w.body(), "method not allowed\n");
    } else {
      EXPECT_EQ(w.body(), "404 page not found\n");
      EXPECT_EQ(w.headers().Value("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.headers().Value("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST(MuxTest, RefusesConflictingAndMalformedPatterns) {
  // "/a/{x}" is narrower than "/{y}/b" in the first segment and wider in the second, so they
  // overlap. "HEAD /{x}" against "GET /a" does the same across method and path.
  const std::pair<const char*, const char*> conflicts[] = {
      {"GET /a/{x}", "GET /{y}/b"}, {"GET /a/{x}", "GET /a/{y}"},
      {"GET /a/", "GET /{x}/b"},    {"GET /a/{x...}", "GET /a/"},
      {"POST /x", "POST /x"},       {"HEAD /{x}", "GET /a"},
  };
  for (auto [first, second] : conflicts) {
    Mux mux;
    mux.Handle(first, [](ResponseWriter&, Request&) {});
    EXPECT_THROW(mux.Handle(second, [](ResponseWriter&, Request&) {}),
                 std::invalid_argument)
        << first << " vs " << second;
  }
  // Patterns that overlap but one is more specific, or that never meet.
  Mux ok;
  // All of these share one Mux, so each is compared with every pattern before it. "GET /a/{x}" and
  // "GET /a/{x}/{$}" never meet, as their segment counts differ and neither has a rest.
  for (const char* p :
       {"GET /a/{x}", "GET /a/b", "GET /a/", "GET /", "POST /a/{x}",
        "POST /{x}/c/d", "GET /a/{x}/{$}", "GET /{$}", "HEAD /a/b"}) {
    EXPECT_NO_THROW(ok.Handle(p, [](ResponseWriter&, Request&) {})) << p;
  }

  for (const char* bad :
       {"/no-method", "GET  /two-blanks", "GET no-slash", "GET /a//b",
        "GET /{x}/{x}", "GET /{x...}/b", "GET /{$}/b", "GET /a{x}", "GET /{1x}",
        "GET /{x", "GET /%zz", "G(T /x"}) {
    // A fresh Mux rules out a conflict as the cause of the exception, and the non-null handler
    // rules out the missing-handler check, which throws the same type.
    Mux mux;
    EXPECT_THROW(mux.Handle(bad, [](ResponseWriter&, Request&) {}),
                 std::invalid_argument)
        << bad;
  }
}

TEST(MuxTest, LanesFollowTheMatchedPattern) {
  Mux mux;
  mux.Handle(
      "GET /api/downloads", [](ResponseWriter&, Request&) {}, Lane::kQuick);
  mux.Handle("POST /api/chat", [](ResponseWriter&, Request&) {});
  // LaneOf only looks up the route, so no handler runs here.
  auto lane = [&](const char* method, const char* target) {
    return mux.LaneOf(*Request::New(method, target));
  };
  EXPECT_EQ(lane("GET", "/api/downloads"), Lane::kQuick);
  // HEAD falls to the GET route and takes its lane.
  EXPECT_EQ(lane("HEAD", "/api/downloads"), Lane::kQuick);
  EXPECT_EQ(lane("POST", "/api/chat"), Lane::kGeneral);
  // The router's own answers are immediate.
  EXPECT_EQ(lane("GET", "/api/chat"), Lane::kQuick);
  EXPECT_EQ(lane("GET", "/nope"), Lane::kQuick);
}

}  // namespace
}  // namespace brm::httpserver
