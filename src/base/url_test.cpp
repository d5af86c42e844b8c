#include "base/url.h"

#include <gtest/gtest.h>

namespace brm {
namespace {

struct ParseCase {
  std::string in;
  std::string scheme, host, path, raw_query, fragment;
  std::string string;  // String() afterwards
};

TEST(ParseURL, SplitsPartsAndWritesThemBack) {
  const ParseCase cases[] = {
      {"http://www.example.com/", "http", "www.example.com", "/", "", "",
       "http://www.example.com/"},
      {"HTTP://127.0.0.1:11434", "http", "127.0.0.1:11434", "", "", "",
       "http://127.0.0.1:11434"},
      {"http://[::1]:11434/", "http", "[::1]:11434", "/", "", "",
       "http://[::1]:11434/"},
      {"https://h/a%20b?x=1&y=%20#frag%20x", "https", "h", "/a b", "x=1&y=%20",
       "frag x", "https://h/a%20b?x=1&y=%20#frag%20x"},
      {"https://h/a%2Fb", "https", "h", "/a/b", "", "", "https://h/a%2Fb"},
      {"/relative/path?q", "", "", "/relative/path", "q", "",
       "/relative/path?q"},
      {"//host.example/x", "", "host.example", "/x", "", "",
       "//host.example/x"},
      {"file:///etc/hosts", "file", "", "/etc/hosts", "", "",
       "file:///etc/hosts"},
      {"mailto:/x", "mailto", "", "/x", "", "", "mailto:/x"},
      {"http://h:99999/", "http", "h:99999", "/", "", "", "http://h:99999/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u.ok()) << u.error().text();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_query, c.raw_query);
    EXPECT_EQ(u->fragment, c.fragment);
    EXPECT_EQ(u->String(), c.string);
  }
}

TEST(ParseURL, OpaqueUserInfoAndForceQuery) {
  auto u = ParseURL("mailto:someone@example.com");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->opaque, "someone@example.com");
  EXPECT_EQ(u->String(), "mailto:someone@example.com");

  u = ParseURL("https://us%40er:p%3Ass@h.example/");
  ASSERT_TRUE(u.ok());
  ASSERT_TRUE(u->user.has_value());
  EXPECT_EQ(u->user->username, "us@er");
  EXPECT_EQ(u->user->password, "p:ss");
  EXPECT_TRUE(u->user->has_password);
  EXPECT_EQ(u->String(), "https://us%40er:p%3Ass@h.example/");

  u = ParseURL("https://h/?");
  ASSERT_TRUE(u.ok());
  EXPECT_TRUE(u->force_query);
  EXPECT_EQ(u->String(), "https://h/?");
  EXPECT_EQ(u->RequestURI(), "/?");
}

TEST(ParseURL, ErrorsNameTheTextAndTheReason) {
  const std::pair<std::string, std::string> cases[] = {
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"http://a b.com/",
       R"(parse "http://a b.com/": invalid character " " in host name)"},
      {"http://h:port/",
       R"(parse "http://h:port/": invalid port ":port" after host)"},
      {"a:b/c", "" /* a scheme "a", opaque */},
      {"1a:b",
       R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/%4", R"(parse "http://h/%4": invalid URL escape "%4")"},
      {"http://h/\x01",
       "parse \"http://h/\\x01\": net/url: invalid control character in URL"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://h/#%zz", R"(parse "http://h/#%zz": invalid URL escape "%zz")"},
      {"http://x%41y/", R"(parse "http://x%41y/": invalid URL escape "%41")"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    auto u = ParseURL(in);
    if (want.empty()) {
      EXPECT_TRUE(u.ok());
      continue;
    }
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().text(), want);
  }
}

TEST(ParseRequestURI, NeedsAbsolutePathAndKeepsHash) {
  auto u = ParseRequestURI("/a/b#c");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->path, "/a/b#c");
  EXPECT_FALSE(ParseRequestURI("a/b").ok());
  EXPECT_EQ(ParseRequestURI("").error().text(), R"(parse "": empty url)");
}

TEST(URL, HostnameAndPort) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"http://127.0.0.1:11434/", "127.0.0.1", "11434"},
      {"http://[::1]:8080/", "::1", "8080"},
      {"http://[::1]/", "::1", ""},
      {"https://Example.COM/", "Example.COM", ""},
      {"http://h:/", "h", ""},
  };
  for (const auto& [in, host, port] : cases) {
    SCOPED_TRACE(in);
    auto u = ParseURL(in);
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->Hostname(), host);
    EXPECT_EQ(u->Port(), port);
  }
}

TEST(URL, ResolveReferenceAsRedirectsDo) {
  auto base = ParseURL("https://h.example/a/b/c?q=1");
  ASSERT_TRUE(base.ok());
  const std::pair<std::string, std::string> cases[] = {
      {"d", "https://h.example/a/b/d"},
      {"../d", "https://h.example/a/d"},
      {"/x/./y/../z", "https://h.example/x/z"},
      {"//other.example/p", "https://other.example/p"},
      {"http://plain.example/", "http://plain.example/"},
      {"?r=2", "https://h.example/a/b/c?r=2"},
      {"", "https://h.example/a/b/c?q=1"},
      {"../../../../x", "https://h.example/x"},
      {".", "https://h.example/a/b/"},
  };
  for (const auto& [ref, want] : cases) {
    SCOPED_TRACE(ref);
    auto r = base->Parse(ref);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->String(), want);
  }
}

TEST(Escape, PathAndQuery) {
  EXPECT_EQ(PathEscape("a b/c?d+e"), "a%20b%2Fc%3Fd+e");
  EXPECT_EQ(QueryEscape("a b/c?d+e&é"), "a+b%2Fc%3Fd%2Be%26%C3%A9");
  EXPECT_EQ(*QueryUnescape("a+b%2B"), "a b+");
  EXPECT_EQ(*PathUnescape("a+b%2F"), "a+b/");
  EXPECT_EQ(QueryUnescape("%g1").error().text(), R"(invalid URL escape "%g1")");
  EXPECT_EQ(PathUnescape("x%").error().text(), R"(invalid URL escape "%")");
}

TEST(Values, EncodeSortsKeysAndKeepsValueOrder) {
  EXPECT_EQ(EscapeQueryValues({{"q", "b"}, {"a", "x y"}, {"q", "a"}}),
            "a=x+y&q=b&q=a");
  Values v;
  v.Add("z", "1");
  v.Add("a", "&");
  v.Add("z", "2");
  EXPECT_EQ(v.Encode(), "a=%26&z=1&z=2");
  v.Set("z", "3");
  EXPECT_EQ(v.GetAll("z"), std::vector<std::string>{"3"});
  v.Del("a");
  EXPECT_FALSE(v.Has("a"));
}

TEST(ParseQuery, KeepsOrderAndReportsBadPairs) {
  auto q = ParseQuery("b=2&a=1&b=3&bad=%zz&&c");
  EXPECT_EQ(q.values.entries().size(), 3u);
  EXPECT_EQ(q.values.entries()[0].first, "b");
  EXPECT_EQ(q.values.GetAll("b"), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(q.values.Get("c"), "");
  EXPECT_TRUE(q.values.Has("c"));
  ASSERT_TRUE(q.error.has_value());
  EXPECT_EQ(q.error->text(), R"(invalid URL escape "%zz")");
  auto semi = ParseQuery("a=1;b=2");
  ASSERT_TRUE(semi.error.has_value());
  EXPECT_EQ(semi.error->text(), "invalid semicolon separator in query");
  EXPECT_TRUE(semi.values.empty());
}

TEST(SplitHostPort, BracketsPortsAndErrors) {
  const std::tuple<std::string, std::string, std::string> ok[] = {
      {"127.0.0.1:8740", "127.0.0.1", "8740"},
      {"[::1]:80", "::1", "80"},
      {":8080", "", "8080"},
      {"localhost:", "localhost", ""},
  };
  for (const auto& [in, host, port] : ok) {
    auto r = SplitHostPort(in);
    ASSERT_TRUE(r.ok()) << in;
    EXPECT_EQ(r->first, host);
    EXPECT_EQ(r->second, port);
  }
  const std::pair<std::string, std::string> bad[] = {
      {"127.0.0.1", "address 127.0.0.1: missing port in address"},
      {"::1:80", "address ::1:80: too many colons in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"[::1]x:80", "address [::1]x:80: missing port in address"},
      {"[::1:80", "address [::1:80: missing ']' in address"},
      {"a[b:80", "address a[b:80: unexpected '[' in address"},
      {"ab]:80", "address ab]:80: unexpected ']' in address"},
      {"", "missing port in address"},
  };
  for (const auto& [in, want] : bad) {
    auto r = SplitHostPort(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().text(), want);
  }
  EXPECT_EQ(JoinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(JoinHostPort("h", "443"), "h:443");
}

}  // namespace
}  // namespace brm
