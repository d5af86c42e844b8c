/*
 * Checks the host rule alone, then whole URLs, then the wording of a refusal. URLs go through
 * ParseURL first, so the tests also pin how its scheme, port and host reach the allowlist.
 * Everything runs on values in memory, with no network. Most URL cases are checked both as a first
 * request and as a redirect, where only the words "redirect to " may differ.
 */
#include "fetch/allowlist.h"

#include <gtest/gtest.h>

namespace brm::fetch {
namespace {

TEST(AllowlistTest, HasMatchesHostsExactlyAndSuffixesOnlyWhenLonger) {
  // The braces fill hosts, suffixes and what in the order of their declaration, so reordering
  // those fields would break this and the other lists here.
  Allowlist list{{"hub.example"}, {".cdn.example"}, "an allowed host"};
  struct Case {
    const char* host;
    bool want;
  } cases[] = {
      {"hub.example", true},
      {"Hub.example", false},   // no case folding
      {"hub.example.", false},  // byte for byte
      {"xhub.example", false},  // hosts are not suffixes
      {"a.cdn.example", true},
      {"a.b.cdn.example", true},
      {".cdn.example", false},  // the suffix itself
      {"cdn.example", false},
      {"evilcdn.example", false},  // the dot is part of the suffix
      {"a.CDN.example", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list.Has(c.host), c.want) << c.host;
  }
}

TEST(AllowlistTest, CheckRefusesSchemePortAndHostInThatOrder) {
  Allowlist mirrors = Mirrors({"mirror.example", "::1"});
  EXPECT_TRUE(mirrors.suffixes.empty());
  EXPECT_EQ(mirrors.what, "a catalogue mirror");
  struct Case {
    const char* url;
    const char* first;     // "" when it passes
    const char* redirect;  // the same test for a redirect
  } cases[] = {
      {"https://mirror.example/x.zim", "", ""},
      {"https://mirror.example:443/x.zim", "", ""},
      {"HTTPS://mirror.example/x", "", ""},  // the scheme is case-blind
      {"https://[::1]:443/x", "", ""},
      {"http://mirror.example/x.zim", "fetch: refusing a non-https URL",
       "fetch: refusing redirect to a non-https URL"},
      {"ftp://other.example:21/x", "fetch: refusing a non-https URL",
       "fetch: refusing redirect to a non-https URL"},
      {"https://mirror.example:8443/x", "fetch: refusing port 8443",
       "fetch: refusing redirect to port 8443"},
      {"https://other.example:8443/x", "fetch: refusing port 8443",
       "fetch: refusing redirect to port 8443"},
      {"https://mirror.example:0443/x", "fetch: refusing port 0443",
       "fetch: refusing redirect to port 0443"},
      {"https://other.example/x",
       "fetch: refusing other.example, which is not a catalogue mirror",
       "fetch: refusing redirect to other.example, which is not a catalogue "
       "mirror"},
      {"https://MIRROR.example/x",
       "fetch: refusing MIRROR.example, which is not a catalogue mirror",
       "fetch: refusing redirect to MIRROR.example, which is not a catalogue "
       "mirror"},
      {"https://user@other.example:443/x",
       "fetch: refusing other.example, which is not a catalogue mirror",
       "fetch: refusing redirect to other.example, which is not a catalogue "
       "mirror"},
  };
  for (const Case& c : cases) {
    auto url = ParseURL(c.url);
    // Every URL must parse, so that a refusal below comes from the allowlist and not from the
    // parser.
    ASSERT_TRUE(url.ok()) << c.url;
    Result<void> first = mirrors.Check(*url);
    Result<void> redirect = mirrors.check(*url, true);
    if (*c.first == '\0') {
      EXPECT_TRUE(first.ok()) << c.url << ": " << first.error().text();
      EXPECT_TRUE(redirect.ok()) << c.url;
      // A passing row has no error to compare, so the checks below must not run for it.
      continue;
    }
    ASSERT_FALSE(first.ok()) << c.url;
    ASSERT_FALSE(redirect.ok()) << c.url;
    EXPECT_EQ(first.error().text(), c.first) << c.url;
    EXPECT_EQ(redirect.error().text(), c.redirect) << c.url;
  }
}

TEST(AllowlistTest, TheRefusalNamesWhatTheListAllows) {
  Allowlist hub{{"hub.example"}, {".hub.example"}, "an allowed host"};
  // The host starts with an allowed name but neither equals it nor ends with ".hub.example", so a
  // comparison of beginnings would wrongly accept it.
  auto url = ParseURL("https://hub.example.evil/x");
  ASSERT_TRUE(url.ok());
  Result<void> r = hub.check(*url, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "fetch: refusing redirect to hub.example.evil, which is not an "
            "allowed host");
  // This host is 15 characters long and ends with the 12 of ".hub.example", so the suffix admits
  // it.
  url = ParseURL("https://cdn.hub.example/x");
  ASSERT_TRUE(url.ok());
  EXPECT_TRUE(hub.Check(*url).ok());
}

}  // namespace
}  // namespace brm::fetch
