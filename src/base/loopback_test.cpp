/*
 * Checks the host rule against near misses, then the URL check with its two kinds of error.
 */
#include "base/loopback.h"

#include <gtest/gtest.h>

namespace brm {
namespace {

TEST(IsLoopbackHostTest, OnlyLocalhostAndLoopbackLiterals) {
  struct Case {
    const char* host;
    bool want;
  } cases[] = {
      {"localhost", true},
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"127.8.9.10", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"", false},
      {"localhost.", false},
      {"Localhost", false},
      {"LOCALHOST", false},
      {"[::1]", false},
      {"::1%lo", false},
      {"0.0.0.0", false},
      {"10.0.0.1", false},
      {"127.1", false},
      {"0x7f.0.0.1", false},
      {"::", false},
      {"::ffff:10.0.0.1", false},
      {"localhost:11434", false},
      {"my.localhost", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLoopbackHost(c.host), c.want) << c.host;
  }
}

TEST(ParseLoopbackHTTPTest, NamesTheServiceInItsRefusal) {
  // Hostname() must drop the brackets, because IsLoopbackHost refuses "[::1]" but takes "::1".
  Result<URL> ok = ParseLoopbackHTTP("HTTP://[::1]:8080/", "svc");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->Hostname(), "::1");
  EXPECT_EQ(ok->scheme, "http");

  // These fail in turn on the scheme, the host, the path and again the scheme.
  for (const char* refused : {"https://127.0.0.1", "http://10.0.0.1",
                              "http://localhost/api", "ftp://localhost"}) {
    Result<URL> r = ParseLoopbackHTTP(refused, "svc");
    ASSERT_FALSE(r.ok()) << refused;
    EXPECT_EQ(r.error().text(), std::string("svc: \"") + refused +
                                    "\" is not an http address on loopback");
  }
  // A text that is no URL keeps the parser's own error.
  Result<URL> bad = ParseLoopbackHTTP("http://[::1", "svc");
  ASSERT_FALSE(bad.ok());
  // Only the prefix is compared, which is enough to tell this error from the "svc: " one.
  EXPECT_EQ(bad.error().text().rfind("parse ", 0), 0u) << bad.error().text();
}

}  // namespace
}  // namespace brm
