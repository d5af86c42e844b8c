/*
 * Sends single requests through Guard, wrapped round a stub route, and checks which ones get
 * through, what the refusals say and which headers go with them. Each test keeps its cases in a
 * table and passes them to GuardTest::Send, which builds a new guard for every request and returns
 * an Answer. The fixture owns the session store, so a token created in a test is known to the
 * guards that Send builds afterwards.
 */
#include "server/guard.h"

#include <gtest/gtest.h>

#include <string>

#include "httpserver/testing/recorder.h"

namespace brm::server {
namespace {

using httpserver::Request;
using httpserver::testing::Recorder;

// What one request produced: the recorded response, and whether the stub route ran. The tests read
// reached rather than the status to tell a pass from a refusal.
struct Answer {
  int status = 0;
  std::string body;
  httpmsg::Headers headers;
  bool reached = false;  // the request got past the guard
};

// GoogleTest makes a new fixture object for each TEST_F, so every test starts with its own session
// store and no session from another test.
class GuardTest : public ::testing::Test {
 protected:
  Answer Send(const GuardOptions& options, const std::string& method,
              const std::string& target, httpmsg::Headers headers) {
    auto r = Request::New(method, target, std::move(headers));
    EXPECT_TRUE(r.ok()) << target;
    Answer a;
    // The stub route holds a reference to the local a, which is sound because h is called and
    // dropped before Send returns. The store passed by pointer is the fixture's, so it outlives
    // the handler as Guard requires.
    httpserver::Handler h = Guard(
        options, &sessions_, [&a](httpserver::ResponseWriter& w, Request&) {
          a.reached = true;
          (void)w.Write("ok");
        });
    Recorder w;
    h(w, *r);
    a.status = w.status();
    a.body = w.body();
    a.headers = w.sent_headers();
    return a;
  }

  Sessions sessions_;
};

TEST_F(GuardTest, HostCheckWithoutLANMode) {
  struct Case {
    const char* host;
    const char* app_host;
    bool pass;
  } cases[] = {
      {"127.0.0.1:8740", "", true},
      {"LOCALHOST:8740", "", true},
      {"[::1]:8740", "", true},
      {"[::1]", "", true},
      {"127.0.0.2", "", true},
      {"app.localhost:8740", "", true},
      {"a.b.localhost", "", true},
      {"192.168.1.5:8740", "", false},
      {"localhost.example.com", "", false},
      {"evil.com", "", false},
      {"bad_name.localhost", "", false},
      {".localhost", "", false},
      {"", "", false},
      // The app's own host name passes exactly, port and case included.
      {"brindlemarsh.app", "brindlemarsh.app", true},
      {"brindlemarsh.app:81", "brindlemarsh.app", false},
      {"Brindlemarsh.app", "brindlemarsh.app", false},
  };
  for (const Case& c : cases) {
    // No Origin is sent and the method is GET, so the Host header alone decides the outcome.
    Answer a = Send({.lan = false, .app_host = c.app_host}, "GET", "/x",
                    {{"Host", c.host}});
    if (c.pass) {
      EXPECT_TRUE(a.reached) << c.host;
    } else {
      EXPECT_FALSE(a.reached) << c.host;
      EXPECT_EQ(a.status, 421) << c.host;
      EXPECT_EQ(a.body, "forbidden host\n") << c.host;
      EXPECT_EQ(a.headers.Value("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST_F(GuardTest, OriginCheckForStateChangingRequests) {
  struct Case {
    const char* method;
    httpmsg::Headers extra;
    bool pass;
  } cases[] = {
      {"POST", {{"Origin", "http://127.0.0.1:8740"}}, true},
      {"POST", {{"Origin", "http://localhost:8740"}}, false},
      {"POST", {{"Origin", "http://127.0.0.1:8741"}}, false},
      {"POST", {{"Origin", "null"}}, false},
      // A form posted from one of these pages: the no-referrer policy makes
      // the browser send "null", and its fetch metadata says same-origin.
      {"POST", {{"Origin", "null"}, {"Sec-Fetch-Site", "same-origin"}}, true},
      {"POST", {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}}, false},
      {"POST", {{"Origin", "null"}, {"Sec-Fetch-Site", "none"}}, false},
      {"POST", {{"Origin", "http://[::1"}}, false},
      {"POST", {}, true},
      {"POST", {{"Sec-Fetch-Site", "same-origin"}}, true},
      {"POST", {{"Sec-Fetch-Site", "none"}}, true},
      {"POST", {{"Sec-Fetch-Site", "cross-site"}}, false},
      {"POST", {{"Sec-Fetch-Site", "same-site"}}, false},
      // An Origin, when present, decides alone.
      {"POST",
       {{"Origin", "http://127.0.0.1:8740"}, {"Sec-Fetch-Site", "cross-site"}},
       true},
      {"DELETE", {{"Origin", "http://evil.com"}}, false},
      {"PUT", {{"Sec-Fetch-Site", "cross-site"}}, false},
      {"GET", {{"Origin", "http://evil.com"}}, true},
      {"HEAD", {{"Sec-Fetch-Site", "cross-site"}}, true},
  };
  for (const Case& c : cases) {
    // A copy, because the case is const and its extra headers are read again for the label. The
    // Host added here passes the host check, so a refusal can only come from the origin check.
    httpmsg::Headers h = c.extra;
    h.Add("Host", "127.0.0.1:8740");
    Answer a = Send({}, c.method, "/api/x", h);
    // The label of a failed case, for example "POST null|cross-site": the method, the Origin and
    // the Sec-Fetch-Site, with nothing where a header is absent.
    std::string what = std::string(c.method) + " " + c.extra.Value("Origin") +
                       "|" + c.extra.Value("Sec-Fetch-Site");
    EXPECT_EQ(a.reached, c.pass) << what;
    if (!c.pass) {
      EXPECT_EQ(a.status, 403) << what;
      EXPECT_EQ(a.body, "cross-origin request refused\n") << what;
    }
  }
}

// GuardOptions{true, ""} sets lan and app_host by position, so a new field placed before them
// would change what these rows mean.
TEST_F(GuardTest, SecurityHeadersOnEveryAnswerRefusalsIncluded) {
  struct Case {
    GuardOptions options;
    const char* path;
    const char* host;
  } cases[] = {
      {{}, "/", "127.0.0.1"},
      {{}, "/content/book/A/x", "127.0.0.1"},
      {{}, "/nowhere", "evil.com"},  // refused, still headed
      {GuardOptions{true, ""}, "/", "192.168.1.5:8740"},
      {GuardOptions{true, ""}, "/content/book/x", "192.168.1.5:8740"},
  };
  for (const Case& c : cases) {
    Answer a = Send(c.options, "GET", c.path, {{"Host", c.host}});
    const httpmsg::Headers& h = a.headers;
    EXPECT_EQ(h.Value("X-Content-Type-Options"), "nosniff") << c.path;
    EXPECT_EQ(h.Value("Referrer-Policy"), "no-referrer") << c.path;
    EXPECT_EQ(h.Value("Cross-Origin-Opener-Policy"), "same-origin") << c.path;
    EXPECT_EQ(h.Value("Cross-Origin-Resource-Policy"), "same-origin") << c.path;
    // Archive pages are shown in a frame of this server's own reader. X-Frame-Options: DENY would
    // block that frame, so the header must be absent here, and frame-ancestors 'self' in the
    // policy limits the framing instead.
    if (std::string_view(c.path).starts_with("/content/")) {
      EXPECT_EQ(h.Value("Content-Security-Policy"), kArchiveCSP) << c.path;
      EXPECT_FALSE(h.Has("X-Frame-Options")) << c.path;
    } else {
      EXPECT_EQ(h.Value("Content-Security-Policy"), kAppCSP) << c.path;
      EXPECT_EQ(h.Value("X-Frame-Options"), "DENY") << c.path;
    }
    // HSTS is expected in LAN mode only; otherwise the value must be empty. The age is in seconds:
    // 365 days of 86400 seconds are 31536000.
    EXPECT_EQ(h.Value("Strict-Transport-Security"),
              c.options.lan ? "max-age=31536000" : "")
        << c.path;
  }
  // The policies byte for byte.
  EXPECT_STREQ(kAppCSP,
               "default-src 'self'; script-src 'self'; style-src 'self'; "
               "img-src 'self' data:; connect-src 'self'; form-action 'self'; "
               "frame-ancestors 'none'; base-uri 'none'; object-src 'none'");
  EXPECT_STREQ(kArchiveCSP,
               "default-src 'self'; img-src 'self' data:; style-src 'self' "
               "'unsafe-inline'; font-src 'self' data:; media-src 'self'; "
               "script-src 'none'; connect-src 'none'; form-action 'none'; "
               "frame-ancestors 'self'; base-uri 'none'; object-src 'none'");
}

// Without a session, paths under /api/ get 401 with a text, and other paths get a redirect to the
// login page, whatever the method. "/login/" and "/staticx" pin down the exceptions: /login must
// match exactly, and /static counts only with its slash.
TEST_F(GuardTest, LANModeNeedsASessionExceptForLoginAndStatic) {
  struct Case {
    const char* method;
    const char* path;
    int status;  // 0: reaches the route
    const char* body;
  } cases[] = {
      {"GET", "/", 303, ""},
      {"GET", "/settings", 303, ""},
      {"POST", "/logout", 303, ""},
      {"GET", "/api/packs", 401, "login required\n"},
      {"POST", "/api/chat", 401, "login required\n"},
      {"GET", "/static/app.css", 0, "ok"},
      {"GET", "/login", 0, "ok"},
      {"POST", "/login", 0, "ok"},
      {"GET", "/login/", 303, ""},
      {"GET", "/staticx", 303, ""},
  };
  for (const Case& c : cases) {
    // The host is neither local nor the app's, which shows that LAN mode takes any name. The POST
    // rows send no Origin, so they get as far as the login check.
    Answer a = Send(GuardOptions{true, ""}, c.method, c.path,
                    {{"Host", "anything.example:8740"}});
    if (c.status == 0) {
      EXPECT_TRUE(a.reached) << c.method << " " << c.path;
      continue;
    }
    EXPECT_FALSE(a.reached) << c.method << " " << c.path;
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(a.body, c.body) << c.method << " " << c.path;
    if (c.status == 303) {
      EXPECT_EQ(a.headers.Value("Location"), "/login");
    }
  }

  // With a valid session every path passes.
  std::string token = sessions_.Create();
  // The same kinds of path were answered with 303 or 401 above; only the cookie makes the
  // difference now.
  for (const char* path : {"/", "/api/packs", "/settings"}) {
    Answer a = Send(GuardOptions{true, ""}, "GET", path,
                    {{"Host", "192.168.1.5:8740"},
                     {"Cookie", std::string(kSessionCookie) + "=" + token}});
    EXPECT_TRUE(a.reached) << path;
  }
  // A session is no pass for another origin's state-changing request.
  Answer a = Send(GuardOptions{true, ""}, "POST", "/api/chat",
                  {{"Host", "192.168.1.5:8740"},
                   {"Origin", "https://evil.example"},
                   {"Cookie", std::string(kSessionCookie) + "=" + token}});
  EXPECT_EQ(a.status, 403);
}

}  // namespace
}  // namespace brm::server
