/*
 * Checks Request on its own, built through Request::New() with no server behind it: how a target
 * is split or refused, which cookie wins, how the limit and the content type decide what a body
 * reader gives, and how values set later read back.
 */
#include "httpserver/request.h"

#include <gtest/gtest.h>

#include <string>

namespace brm::httpserver {
namespace {

TEST(RequestTest, TakesTheTargetApart) {
  struct Case {
    // A std::string, so that a row can give a length and carry a raw NUL byte inside the path.
    std::string target;
    const char* path;  // nullptr: refused
    const char* query;
    const char* host;
  };
  const Case cases[] = {
      {"/a/b?x=1&y=2", "/a/b", "x=1&y=2", "hdr"},
      {"/a%2Fb%20c", "/a%2Fb%20c", "", "hdr"},
      {"/?", "/", "", "hdr"},
      {"/x?%zz", "/x", "%zz", "hdr"},  // the query is parsed leniently
      {"http://example.test:8740/x?q", "/x", "q", "example.test:8740"},
      {"HTTPS://h", "/", "", "h"},
      {"http://h?q=1", "/", "q=1", "h"},
      {"*", nullptr, "", ""},
      {"", nullptr, "", ""},
      {"x/y", nullptr, "", ""},
      {"ftp://h/x", nullptr, "", ""},
      {"http:///x", nullptr, "", ""},
      {"http://user@h/x", nullptr, "", ""},
      {"/a%2", nullptr, "", ""},
      {"/a%zz", nullptr, "", ""},
      {"/a%00b", nullptr, "", ""},
      {std::string("/a\0b", 4), nullptr, "", ""},
  };
  for (const Case& c : cases) {
    // The Host field is the same for each row, so a host other than "hdr" shows that the target's
    // own authority won.
    auto r = Request::New("GET", c.target, {{"Host", "hdr"}});
    if (c.path == nullptr) {
      EXPECT_FALSE(r.ok()) << c.target;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.target << ": " << r.error().text();
    EXPECT_EQ(r->path(), c.path) << c.target;
    EXPECT_EQ(r->raw_query(), c.query) << c.target;
    EXPECT_EQ(r->host(), c.host) << c.target;
    EXPECT_EQ(r->target(), c.target);
  }
  auto r = Request::New("GET", "/s?q=a+b%21&q=second&empty=");
  EXPECT_EQ(r->QueryValue("q"), "a b!");
  EXPECT_EQ(r->query().GetAll("q").size(), 2u);
  // Has() is needed here, as QueryValue() gives "" for an absent key as well.
  EXPECT_TRUE(r->query().Has("empty"));
}

TEST(RequestTest, FindsTheFirstCookieOfAName) {
  auto r = Request::New(
      "GET", "/",
      {{"Cookie", "a=1; b=\"two\";  sp = x ;c"}, {"cookie", "a=3; d="}});
  // Both fields hold an "a"; the one in the earlier field wins, 1 and not 3.
  EXPECT_EQ(r->Cookie("a"), "1");
  EXPECT_EQ(r->Cookie("b"), "two");
  EXPECT_EQ(r->Cookie("sp"), "x");
  // Found in the second field, whose name is in lower case; an empty value is still a value,
  // unlike nullopt.
  EXPECT_EQ(r->Cookie("d"), "");
  EXPECT_EQ(r->Cookie("c"), std::nullopt);  // no "=": not a cookie
  EXPECT_EQ(r->Cookie("A"), std::nullopt);  // names are case-sensitive
}

TEST(RequestTest, ReadsBodiesAndFormsWithALimit) {
  auto form = Request::New(
      "POST", "/login?next=query",
      {{"Content-Type", "Application/X-WWW-Form-Urlencoded; charset=utf-8"}},
      "password=a%20b+c&next=%2Fsettings&bad=%zz");
  auto fields = form->ParseForm(4096);
  ASSERT_TRUE(fields.ok());
  EXPECT_EQ(fields->Get("password"), "a b c");
  EXPECT_EQ(fields->Get("next"), "/settings");  // the body's, not the query's
  EXPECT_FALSE(fields->Has("bad"));

  std::string body(100, 'x');
  auto r =
      Request::New("POST", "/", {{"Content-Type", "application/json"}}, body);
  EXPECT_EQ(r->ReadBody(100).value(), body);
  EXPECT_TRUE(Is(r->ReadBody(99).error(), ErrBodyTooLarge));
  // The body is JSON, yet the limit fails first; with 100 the size passes and the type then gives
  // no fields.
  EXPECT_TRUE(Is(r->ParseForm(99).error(), ErrBodyTooLarge));
  EXPECT_TRUE(r->ParseForm(100)->empty());  // not a form
}

TEST(RequestTest, KeepsPathValuesAndTheRemoteAddress) {
  auto r = Request::New("GET", "/");
  r->SetPathValue("id", "one");
  r->SetPathValue("id", "two");
  EXPECT_EQ(r->PathValue("id"), "two");
  EXPECT_EQ(r->PathValue("other"), "");
  r->set_remote("::1", 5000);
  EXPECT_EQ(r->RemoteAddr(), "[::1]:5000");
}

}  // namespace
}  // namespace brm::httpserver
