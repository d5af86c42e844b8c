/*
 * Runs requests through the web server's handler in process and checks the recorded answers:
 * redirects, errors, layout, static files, login and the guard on pages in LAN mode. Start builds
 * the server from a config and takes its handler; Send makes a request, gives it a client address,
 * runs the handler on a recorder and returns what was recorded. Start therefore comes before Send.
 * The server remembers sessions and failed logins between requests, so the order of logins within
 * a test matters, while each test begins with a fresh fixture.
 */
#include "server/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/testing/temp_dir.h"
#include "base/url.h"
#include "config/password.h"
#include "httpserver/testing/recorder.h"

namespace brm::server {
namespace {

using httpserver::Request;
using httpserver::testing::Recorder;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The record of the password "right horse" at the lowest iteration count
// the record format allows, so that the many wrong passwords below stay
// quick.
constexpr char kRecord[] =
    "pbkdf2-sha256$100000$MDEyMzQ1Njc4OWFiY2RlZg$"
    "ArTNDcBmYj1I1O/Ck0pQDjWkUlWzb8U6Vho15ZOhWWE";

// Holds copies of what was recorded, since the recorder itself ends with Send.
struct Answer {
  int status = 0;
  std::string body;
  httpmsg::Headers headers;
};

class ServerTest : public ::testing::Test {
 protected:
  // Builds a server over an empty temporary directory. With lan true the config listens on all
  // interfaces and carries kRecord, so "right horse" is the password that logs in.
  void Start(bool lan) {
    config::Config cfg;
    cfg.data = tmp_.path();
    if (lan) {
      cfg.listen = "0.0.0.0:8740";
      cfg.lan.enabled = true;
      cfg.lan.password_hash = kRecord;
    }
    auto lib = library::Open(tmp_.File("zim"), tmp_.File("index"));
    ASSERT_TRUE(lib.ok());
    auto cat = catalog::Load();
    ASSERT_TRUE(cat.ok()) << cat.error().text();
    auto oc = ollama::New(cfg.ollama);
    ASSERT_TRUE(oc.ok());
    auto srv = New(cfg, *lib, *cat, *oc);
    ASSERT_TRUE(srv.ok()) << srv.error().text();
    srv_ = std::move(srv).value();
    handler_ = srv_->Handler();
  }

  // The client address and the Host header are separate inputs: ip becomes the connection's peer,
  // which ClientIP reads for the lockout, while Host is just what the client says it asked for.
  Answer Send(const std::string& method, const std::string& target,
              httpmsg::Headers headers = {}, std::string body = "",
              std::string ip = "127.0.0.1") {
    // A Host given by the caller is kept, because a request with two Host headers is malformed.
    if (!headers.Has("Host")) headers.Add("Host", "127.0.0.1:8740");
    auto r = Request::New(method, target, std::move(headers), std::move(body));
    EXPECT_TRUE(r.ok()) << target;
    r->set_remote(ip, 50000);
    Recorder w;
    // Set before the handler runs, so that the answer to HEAD is recorded without a body.
    w.set_head_only(method == "HEAD");
    handler_(w, *r);
    return {w.status(), w.body(), w.sent_headers()};
  }

  // Logs in as a browser's form would. The password is escaped because a space, & or = in it would
  // otherwise be misread by the form decoding; ip decides whose failure count the attempt touches.
  Answer PostLogin(const std::string& password, const std::string& ip) {
    return Send("POST", "/login",
                {{"Content-Type", "application/x-www-form-urlencoded"},
                 {"Host", "192.168.1.5:8740"}},
                "password=" + QueryEscape(password), ip);
  }

  // Members are destroyed in reverse order: the handler first, then the server, and the directory
  // they work in last.
  testutil::TempDir tmp_;
  std::unique_ptr<Server> srv_;
  httpserver::Handler handler_;
};

TEST_F(ServerTest, StatusMovesToSettings) {
  Start(false);
  Answer a = Send("GET", "/status");
  EXPECT_EQ(a.status, 301);
  EXPECT_EQ(a.headers.Value("Location"), "/settings");
}

TEST_F(ServerTest, UnknownPathsAndMethods) {
  Start(false);
  Answer a = Send("GET", "/nowhere");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "404 page not found\n");
  EXPECT_EQ(a.headers.Value("X-Frame-Options"), "DENY");
  // The 20 characters end with the space after the first directive, so the directives behind it
  // can change without breaking this test.
  EXPECT_EQ(a.headers.Value("Content-Security-Policy").substr(0, 20),
            "default-src 'self'; ");
  // No messaging hub is given, so none of their pages exists.
  for (const char* path : {"/aprs", "/rockblock", "/threads", "/messages"}) {
    EXPECT_EQ(Send("GET", path).status, 404) << path;
  }
  Answer post = Send("POST", "/credits");
  EXPECT_EQ(post.status, 405);
  // A 405 has to name the methods the path does take.
  EXPECT_THAT(post.headers.Value("Allow"), HasSubstr("GET"));
}

TEST_F(ServerTest, CreditsPageInTheLayout) {
  Start(false);
  Answer a = Send("GET", "/credits");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(a.body, StartsWith("<!doctype html>"));
  EXPECT_THAT(a.body, HasSubstr("<title>Credits · Brindlemarsh</title>"));
  EXPECT_THAT(a.body, HasSubstr("<h1>Credits and licences</h1>"));
  // The Settings tab is the current one, and only it.
  EXPECT_THAT(a.body,
              HasSubstr("<a href=\"/settings\" aria-current=\"page\">"));
  // The first and last occurrence coincide only if there is exactly one; the check above has
  // already ruled out none.
  EXPECT_EQ(a.body.find("aria-current"), a.body.rfind("aria-current"));
  EXPECT_THAT(a.body, HasSubstr("Running on this computer. Nothing you read or "
                                "ask is sent anywhere unless you turn on "
                                "online AI."));
  EXPECT_THAT(a.body, Not(HasSubstr("Log out")));
  EXPECT_THAT(a.body, Not(HasSubstr("llama.cpp")));
  EXPECT_THAT(a.body, HasSubstr(">Privacy</a>"));
  EXPECT_THAT(a.body, HasSubstr("<a href=\"/credits\">Credits</a>"));
  Answer head = Send("HEAD", "/credits");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

// The same page inside a host app: no top bar, and a footer worded for a device.
TEST_F(ServerTest, LayoutFollowsTheHostOptions) {
  Start(false);
  App app;
  app.host = "brindlemarsh.app";
  app.native_nav = true;
  srv_->SetApp(app);
  // Taken again so that the request below runs through a handler made after SetApp.
  handler_ = srv_->Handler();
  Answer a = Send("GET", "/credits", {{"Host", "brindlemarsh.app"}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, HasSubstr("<body class=\"native\">"));
  EXPECT_THAT(a.body, Not(HasSubstr("class=\"top\"")));
  // The closing tag is part of the match: the desktop sentence goes on with "unless you turn on
  // online AI" and would fail here.
  EXPECT_THAT(a.body, HasSubstr("Running on this device. Nothing you read or "
                                "ask is sent anywhere.</p>"));
  EXPECT_THAT(a.body, HasSubstr("llama.cpp"));
}

TEST_F(ServerTest, StaticFilesRevalidate) {
  Start(false);
  Answer css = Send("GET", "/static/app.css");
  ASSERT_EQ(css.status, 200);
  // no-cache lets a browser keep the file but makes it ask again before each use, so a changed
  // file is picked up at once.
  EXPECT_EQ(css.headers.Value("Cache-Control"), "no-cache");
  EXPECT_EQ(css.headers.Value("Content-Type"), "text/css; charset=utf-8");
  EXPECT_FALSE(css.headers.Has("Last-Modified"));
  EXPECT_THAT(css.body, HasSubstr("data-theme=\"red\""));
  Answer missing = Send("GET", "/static/nope.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.headers.Value("Cache-Control"), "no-cache");
  Answer listing = Send("GET", "/static/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_THAT(listing.body, HasSubstr("theme.js"));
  // Both ends of a byte range are inclusive, so 0-3 is four bytes.
  Answer range = Send("GET", "/static/icon.svg", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "<svg");
}

// A template that fails must leave no trace of the page that was asked for: the 401 passed in
// gives way to a plain 500, and the reason goes to the log, not to the client.
TEST_F(ServerTest, RenderFailsWholeOrNotAtAll) {
  Start(false);
  std::vector<std::string> lines;
  SetLogSink([&lines](std::string_view line) { lines.emplace_back(line); });
  Recorder w;
  srv_->Render(w, "missing.html", Data{{"Title", "x"}}, 401);
  // The sink holds a reference to lines, so it is removed before the checks; a failing ASSERT
  // below would otherwise leave it installed after lines is gone.
  SetLogSink(nullptr);
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), "internal error\n");
  EXPECT_EQ(w.sent_headers().Value("Content-Type"),
            "text/plain; charset=utf-8");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("render missing.html: "));

  Recorder ok;
  // On success the caller's status is used, and values put into the template are escaped for HTML.
  srv_->Render(ok, "login.html", Data{{"Error", "<b>"}}, 401);
  EXPECT_EQ(ok.status(), 401);
  EXPECT_THAT(ok.body(),
              HasSubstr("<p class=\"error\" role=\"alert\">&lt;b&gt;"));
}

// WriteJSON is a free function, so no Start is needed. The status set beforehand stays, and the
// headers WriteJSON adds after it still go out.
TEST_F(ServerTest, WriteJSONEscapesAndForbidsCaching) {
  Recorder w;
  w.WriteHeader(202);
  json::Value v = {{"text", "<a & b>"}, {"n", 1}};
  WriteJSON(w, v);
  EXPECT_EQ(w.status(), 202);
  EXPECT_EQ(w.sent_headers().Value("Content-Type"), "application/json");
  EXPECT_EQ(w.sent_headers().Value("Cache-Control"), "no-store");
  EXPECT_EQ(w.body(), "{\"text\":\"\\u003ca \\u0026 b\\u003e\",\"n\":1}\n");
}

TEST_F(ServerTest, WithoutLANModeLoginSendsHome) {
  Start(false);
  for (const char* method : {"GET", "POST"}) {
    Answer a = Send(method, "/login");
    EXPECT_EQ(a.status, 303) << method;
    EXPECT_EQ(a.headers.Value("Location"), "/") << method;
    EXPECT_FALSE(a.headers.Has("Set-Cookie")) << method;
  }
  // Logout still points to /login, which in this mode passes the browser on to the home page.
  Answer out = Send("POST", "/logout");
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.headers.Value("Location"), "/login");
}

// Follows one session from the login page through a wrong and a right password to a page, the
// logout and the refusal of the old cookie.
TEST_F(ServerTest, LoginAndLogout) {
  Start(true);
  Answer page = Send("GET", "/login", {{"Host", "192.168.1.5:8740"}});
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<title>Log in · Brindlemarsh</title>"));
  EXPECT_THAT(page.body, HasSubstr("<body class=\"login sky\">"));
  EXPECT_THAT(page.body, Not(HasSubstr("role=\"alert\"")));
  EXPECT_EQ(page.headers.Value("Strict-Transport-Security"),
            "max-age=31536000");

  Answer wrong = PostLogin("wrong horse", "192.168.1.20");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_THAT(wrong.body, HasSubstr("role=\"alert\">Wrong password.</p>"));
  EXPECT_FALSE(wrong.headers.Has("Set-Cookie"));

  Answer in = PostLogin("right horse", "192.168.1.20");
  ASSERT_EQ(in.status, 303);
  EXPECT_EQ(in.headers.Value("Location"), "/");
  std::string cookie = in.headers.Value("Set-Cookie");
  ASSERT_THAT(cookie, StartsWith("brindlemarsh_session="));
  // "brindlemarsh_session=" is 21 characters long, and the token after it has 64.
  std::string token = cookie.substr(21, 64);
  // Max-Age 43200 is 12 hours in seconds, the same life that Sessions gives the token in its
  // store.
  EXPECT_EQ(cookie, "brindlemarsh_session=" + token +
                        "; Path=/; Max-Age=43200; HttpOnly; Secure; "
                        "SameSite=Strict");

  httpmsg::Headers with = {{"Host", "192.168.1.5:8740"},
                           {"Cookie", "brindlemarsh_session=" + token}};
  Answer credits = Send("GET", "/credits", with);
  EXPECT_EQ(credits.status, 200);
  EXPECT_THAT(
      credits.body,
      HasSubstr("<form class=\"inline\" method=\"post\" action=\"/logout\">"));

  Answer out = Send("POST", "/logout", with);
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.headers.Value("Location"), "/login");
  // An empty value with Max-Age=0 makes the browser drop its cookie; the path must match the one
  // set at login.
  EXPECT_EQ(out.headers.Value("Set-Cookie"),
            "brindlemarsh_session=; Path=/; Max-Age=0; HttpOnly; Secure; "
            "SameSite=Strict");
  // The old cookie is refused from now on.
  Answer after = Send("GET", "/credits", with);
  EXPECT_EQ(after.status, 303);
  EXPECT_EQ(after.headers.Value("Location"), "/login");
}

TEST_F(ServerTest, LoginLocksAnAddressAfterFiveWrongPasswords) {
  Start(true);
  for (int i = 0; i < 5; ++i) {
    // The fifth wrong password still gets 401: it sets the lock, and the next attempt is the first
    // to meet it.
    EXPECT_EQ(PostLogin("nope", "10.0.0.9").status, 401) << i;
  }
  // Locked: even the right password is not looked at.
  Answer locked = PostLogin("right horse", "10.0.0.9");
  EXPECT_EQ(locked.status, 429);
  EXPECT_THAT(locked.body,
              HasSubstr("Too many attempts. Wait a minute and try again."));
  EXPECT_FALSE(locked.headers.Has("Set-Cookie"));
  // Another address is not locked.
  EXPECT_EQ(PostLogin("right horse", "10.0.0.10").status, 303);
}

TEST_F(ServerTest, LoginTakesTheBodysFormOnly) {
  Start(true);
  // The password in the query, or a body that is not a form, or one too
  // long, counts as no password.
  Answer query = Send(
      "POST", "/login?password=right+horse",
      {{"Host", "h"}, {"Content-Type", "application/x-www-form-urlencoded"}},
      "");
  // These three refusals come from one address, which stays below the five failures that would
  // turn 401 into 429.
  EXPECT_EQ(query.status, 401);
  Answer json = Send("POST", "/login",
                     {{"Host", "h"}, {"Content-Type", "application/json"}},
                     "{\"password\":\"right horse\"}");
  EXPECT_EQ(json.status, 401);
  // The body is 25 + 5000 = 5025 bytes with the right password at its front, so a server that
  // merely cut the body short would let this login in.
  Answer big = Send(
      "POST", "/login",
      {{"Host", "h"}, {"Content-Type", "application/x-www-form-urlencoded"}},
      "password=right+horse&pad=" + std::string(5000, 'x'));
  EXPECT_EQ(big.status, 401);
  // A login from another origin never reaches the handler.
  Answer cross = Send("POST", "/login",
                      {{"Host", "h"},
                       {"Origin", "https://evil.example"},
                       {"Content-Type", "application/x-www-form-urlencoded"}},
                      "password=right+horse");
  // The password is right and the form well made, so only the foreign Origin can be the cause.
  EXPECT_EQ(cross.status, 403);
}

// Without a session a page redirects to the login, while an API path answers a plain 401 that a
// script can recognise. The login has to stay open, or nobody could get a session.
TEST_F(ServerTest, LANModeGuardsPagesButNotLoginOrStatic) {
  Start(true);
  httpmsg::Headers h = {{"Host", "192.168.1.5:8740"}};
  EXPECT_EQ(Send("GET", "/credits", h).status, 303);
  Answer api = Send("GET", "/api/packs", h);
  EXPECT_EQ(api.status, 401);
  EXPECT_EQ(api.body, "login required\n");
  EXPECT_EQ(Send("GET", "/static/app.css", h).status, 200);
  EXPECT_EQ(Send("GET", "/login", h).status, 200);
}

}  // namespace
}  // namespace brm::server
