/*
 * Runs the fetch client against a local server whose routes redirect, echo or land, and compares
 * both the results and the requests that arrived. The fixture registers the routes, starts the
 * server and builds clients whose transport leads to it. Handlers record each request first, so
 * the tests can prove that a refused target was never contacted. Do(), Stream() and Get() are all
 * exercised.
 */
#include "fetch/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/strings.h"
#include "base/url.h"
#include "fetch/local_mirror.h"

namespace brm::fetch {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gets a fresh fixture object, so its record of requests starts empty; within one test
// the record only grows.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = mirror_.server();
    // /hop/N redirects N times (relative Locations) before it answers.
    s.Get(R"(/hop/(\d+))",
          [this](const httplib::Request& req, httplib::Response& res) {
            mirror_.Record(req);
            int n = std::stoi(req.matches[1]);
            if (n == 0) {
              res.set_content("landed", "text/plain");
              return;
            }
            res.status = 302;
            res.set_header("Location", "/hop/" + std::to_string(n - 1));
          });
    // /to?loc=L&code=C answers C (302 by default) with Location L.
    auto to = [this](const httplib::Request& req, httplib::Response& res) {
      mirror_.Record(req);
      // httplib parses a Range header on its own; clearing the result keeps it from acting on the
      // range for this short body. The handler gets a const request, hence the cast.
      const_cast<httplib::Request&>(req).ranges.clear();
      res.status =
          req.has_param("code") ? std::stoi(req.get_param_value("code")) : 302;
      // A missing loc sends no Location header at all, while "loc=" sets an empty one; the client
      // must treat both alike.
      if (req.has_param("loc")) {
        res.set_header("Location", req.get_param_value("loc"));
      }
      res.set_content("moved", "text/plain");
    };
    s.Get("/to", to);
    // The POST route lets a test start with a body and see what a redirect does to it.
    s.Post("/to", to);
    s.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      mirror_.Record(req);
      // The range is echoed, not applied.
      const_cast<httplib::Request&>(req).ranges.clear();
      res.set_content("range=" + req.get_header_value("Range") +
                          " auth=" + req.get_header_value("Authorization") +
                          " body=" + req.body,
                      "text/plain");
    });
    // Started last, once all the routes are in place.
    mirror_.Start();
  }

  Client Make() const {
    // "cdn.example" is listed as a host too, because the suffix ".cdn.example" matches only longer
    // names.
    return Client(Allowlist{{"mirror.example", "cdn.example"},
                            {".cdn.example"},
                            "a catalogue mirror"},
                  mirror_.transport());
  }

  static std::string To(const std::string& loc, int code = 302) {
    return "https://mirror.example/to?code=" + std::to_string(code) +
           "&loc=" + QueryEscape(loc);
  }

  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    // The query is left out, so expected values stay short.
    for (const auto& s : mirror_.seen()) paths.push_back(s.host + s.path);
    return paths;
  }

  testing::LocalMirror mirror_;
};

TEST_F(ClientTest, FollowsNineRedirectsAndRefusesTheTenth) {
  auto r = Make().Get(Context::Background(), "https://mirror.example/hop/9");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "landed");
  // Nine redirects, /hop/9 to /hop/1, and the landing at /hop/0 make ten requests.
  EXPECT_EQ(mirror_.seen().size(), 10u);

  auto too_many =
      Make().Get(Context::Background(), "https://mirror.example/hop/10");
  ASSERT_FALSE(too_many.ok());
  // The error quotes the Location as the server sent it, here relative, and not the resolved URL.
  EXPECT_EQ(too_many.error().text(),
            "Get \"/hop/0\": fetch: too many redirects");
  // Ten more requests were made; the eleventh never left.
  EXPECT_EQ(mirror_.seen().size(), 20u);
  EXPECT_EQ(mirror_.seen().back().path, "/hop/1");
}

TEST_F(ClientTest, ARedirectOutsideTheRulesIsRefusedBeforeItIsDialled) {
  struct Case {
    std::string loc;
    std::string want;
  } cases[] = {
      {"http://mirror.example/echo",
       "fetch: refusing redirect to a non-https URL"},
      {"https://mirror.example:8443/echo",
       "fetch: refusing redirect to port 8443"},
      {"https://other.example/echo",
       "fetch: refusing redirect to other.example, which is not a catalogue "
       "mirror"},
      {"//other.example/echo",
       "fetch: refusing redirect to other.example, which is not a catalogue "
       "mirror"},
      {"https://Mirror.example/echo",
       "fetch: refusing redirect to Mirror.example, which is not a catalogue "
       "mirror"},
      {"https://.cdn.example/echo",
       "fetch: refusing redirect to .cdn.example, which is not a catalogue "
       "mirror"},
  };
  size_t before = 0;
  // "//other.example/echo" takes its scheme from the answering URL, so it passes the https test
  // and fails on the host. The last row is the bare suffix, which is no host of its own.
  for (const Case& c : cases) {
    // Both ways are tried because Stream() must notice the redirect while the headers arrive,
    // whereas Do() sees a complete answer.
    for (bool stream : {false, true}) {
      httpclient::Request req;
      req.url = To(c.loc);
      Result<httpclient::Response> r =
          stream ? Make().Stream(Context::Background(), req, {})
                 : Make().Do(Context::Background(), req);
      ASSERT_FALSE(r.ok()) << c.loc;
      EXPECT_EQ(r.error().text(), "Get " + Quote(c.loc) + ": " + c.want)
          << c.loc;
      // Only the redirecting request reached the server.
      EXPECT_EQ(mirror_.seen().size(), before + 1) << c.loc;
      before = mirror_.seen().size();
    }
  }
}

TEST_F(ClientTest, TheFirstURLPassesTheSameTest) {
  for (const char* url :
       {"http://mirror.example/echo", "https://mirror.example:8443/echo",
        "https://other.example/echo"}) {
    auto r = Make().Get(Context::Background(), url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_THAT(r.error().text(), HasSubstr("fetch: refusing ")) << url;
    EXPECT_THAT(r.error().text(), ::testing::Not(HasSubstr("redirect")));
  }
  // The refusal comes before the first hop, so not even one request was made.
  EXPECT_TRUE(mirror_.seen().empty());
}

TEST_F(ClientTest, RedirectsKeepTheRangeAndDropCredentialsForAnotherDomain) {
  httpclient::Request req;
  // The redirect leads from mirror.example to files.cdn.example; neither is a subdomain of the
  // other, so the credentials must go.
  req.url = To("https://files.cdn.example/echo");
  req.headers.Set("Range", "bytes=10-");
  req.headers.Set("Authorization", "Bearer secret");
  auto r = Make().Do(Context::Background(), req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, "range=bytes=10- auth= body=");

  // A subdomain of the host that was given the credentials keeps them.
  req.url = "https://cdn.example/to?loc=" +
            QueryEscape("https://files.cdn.example/echo");
  r = Make().Do(Context::Background(), req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, "range=bytes=10- auth=Bearer secret body=");
  EXPECT_THAT(Paths(),
              ElementsAre("mirror.example/to", "files.cdn.example/echo",
                          "cdn.example/to", "files.cdn.example/echo"));
}

TEST_F(ClientTest, SeeOtherTurnsAPostIntoAGetWithoutBody) {
  httpclient::Request req;
  req.method = "POST";
  req.url = To("/echo", 303);
  req.body = "payload";
  auto r = Make().Do(Context::Background(), req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The echo reports an empty body, so "payload" was dropped on the way. It has a GET route only,
  // so an unchanged POST would not have reached it.
  EXPECT_EQ(r->body, "range= auth= body=");
}

TEST_F(ClientTest, ARedirectWithoutLocationIsTheAnswer) {
  // An empty Location says no more than a missing one.
  for (const char* url : {"https://mirror.example/to?code=302",
                          "https://mirror.example/to?code=302&loc="}) {
    auto r = Make().Get(Context::Background(), url);
    // The 302 is a success for the caller, who must look at status to tell it from a 200.
    ASSERT_TRUE(r.ok()) << url << ": " << r.error().text();
    EXPECT_EQ(r->status, 302) << url;
    EXPECT_EQ(r->body, "moved") << url;
  }
  EXPECT_EQ(mirror_.seen().size(), 2u);
}

TEST_F(ClientTest, StreamShowsOnlyTheFinalAnswerToTheHandler) {
  std::vector<int> heads;
  std::string body;
  httpclient::StreamHandler h;
  h.on_head = [&](const httpclient::Response& head) -> Result<void> {
    heads.push_back(head.status);
    return Ok();
  };
  h.on_data = [&](std::string_view chunk) -> Result<void> {
    // The body may arrive in several pieces, so they are joined before the comparison.
    body.append(chunk);
    return Ok();
  };
  httpclient::Request req;
  req.url = "https://mirror.example/hop/3";
  auto r = Make().Stream(Context::Background(), req, h);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 200);
  // Three 302 answers came before this head and none reached the handler; the four requests below
  // show that they did happen.
  EXPECT_THAT(heads, ElementsAre(200));
  EXPECT_EQ(body, "landed");
  EXPECT_EQ(mirror_.seen().size(), 4u);
}

TEST_F(ClientTest, AnUnreadableLocationFailsTheRequest) {
  // The bracket of the IPv6 address is never closed, so resolving the Location fails before the
  // allowlist is asked.
  auto r = Make().Get(Context::Background(), To("https://[::1"));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().text(),
              HasSubstr("failed to parse Location header \"https://[::1\""));
}

}  // namespace
}  // namespace brm::fetch
