/*
 * These tests pin the provider table and the three operations built on it: filling in defaults,
 * checking the settings and checking a base URL. Most are table-driven, looping over literal cases
 * and comparing complete error texts, so rewording a message means editing the matching case here.
 * The defaults in the first test reappear as expectations in the next one, and the two must change
 * together. Nothing here sends a request; the cases are plain in-memory values.
 */
#include "config/online.h"

#include <gtest/gtest.h>

namespace brm::config {
namespace {

// Order matters as well as content: the same sequence appears in the error text that lists the
// providers to use, which the check test compares word for word.
TEST(ProviderTest, TableInOrder) {
  EXPECT_EQ(Providers(),
            (std::vector<std::string>{"anthropic", "protostar", "openai",
                                      "gemini", "mistral"}));
  // One row for each provider, with the fields in the order of the struct. The format and the chat
  // path vary independently: two providers share a format and a model yet differ in base URL, and
  // one openai-format row has a shorter chat path because its base URL already carries a path.
  struct Case {
    const char* id;
    const char* format;
    const char* base_url;
    const char* chat_path;
    const char* model;
    const char* label;
  } cases[] = {
      {"anthropic", "anthropic", "https://api.anthropic.com", "/v1/messages",
       "claude-sonnet-5-5", "Claude"},
      {"protostar", "anthropic", "", "/v1/messages", "claude-sonnet-5-5",
       "Protostar AI"},
      {"openai", "openai", "https://api.openai.com", "/v1/chat/completions",
       "gpt-6.2-astra", "OpenAI"},
      {"gemini", "openai",
       "https://generativelanguage.googleapis.com/v1beta/openai",
       "/chat/completions", "gemini-4-hydrogen", "Gemini"},
      {"mistral", "openai", "https://api.mistral.ai", "/v1/chat/completions",
       "mistral-large-4", "Mistral"},
  };
  for (const Case& c : cases) {
    std::optional<ProviderSpec> spec = Provider(c.id);
    // ASSERT rather than EXPECT, because the lines below dereference the optional and must not run
    // when the lookup found nothing.
    ASSERT_TRUE(spec.has_value()) << c.id;
    EXPECT_EQ(spec->format, c.format);
    EXPECT_EQ(spec->base_url, c.base_url);
    EXPECT_EQ(spec->chat_path, c.chat_path);
    EXPECT_EQ(spec->default_model, c.model);
    EXPECT_EQ(spec->label, c.label);
  }
  // The lookup is case-sensitive and treats an empty id as unknown. Falling back to a default
  // provider is left to Resolved, as the next test shows.
  EXPECT_FALSE(Provider("Anthropic").has_value());
  EXPECT_FALSE(Provider("").has_value());
}

// Resolved returns a filled copy, so one variable can take the result of several inputs in turn. A
// default-constructed value resolves to the first provider of the table and stays disabled.
TEST(ResolvedTest, FillsDefaults) {
  Online empty;
  Online r = empty.Resolved();
  EXPECT_EQ(r.provider, "anthropic");
  EXPECT_EQ(r.model, "claude-sonnet-5-5");
  EXPECT_EQ(r.base_url, "https://api.anthropic.com");
  EXPECT_FALSE(r.enabled);

  // The initializers give enabled, provider, model and base_url in that order. Empty strings ask
  // for the defaults of the named provider, and the enabled flag passes through unchanged.
  Online gem{true, "gemini", "", ""};
  r = gem.Resolved();
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.model, "gemini-4-hydrogen");
  EXPECT_EQ(r.base_url,
            "https://generativelanguage.googleapis.com/v1beta/openai");

  // This provider has no base URL of its own, so the field stays empty after resolving; Check
  // reports that state as an error further down.
  Online proto{false, "protostar", "", ""};
  EXPECT_EQ(proto.Resolved().base_url, "");
  // An unknown provider is no failure at this stage: the model falls back to the same default as
  // for an empty provider, while the base URL stays empty. Rejecting the name is the job of Check.
  Online unknown{false, "acme", "", ""};
  r = unknown.Resolved();
  EXPECT_EQ(r.model, "claude-sonnet-5-5");
  EXPECT_EQ(r.base_url, "");

  // Exactly one trailing slash is dropped, so "/api//" becomes "/api/" and not "/api".
  Online slash{false, "protostar", "m", "https://ai.example.com/api//"};
  EXPECT_EQ(slash.Resolved().base_url, "https://ai.example.com/api/");
}

// The cases come in pairs around each limit: one trailing slash passes and two fail, a model name
// of 100 characters passes and one of 101 fails. The "GemMA-3" case shows that the model family is
// matched without regard to case.
TEST(OnlineCheckTest, Rules) {
  struct Case {
    Online online;
    const char* want;  // nullptr: passes
  } cases[] = {
      {{}, nullptr},
      {{false, "openai", "", "https://api.openai.com/"}, nullptr},
      {{false, "openai", "", "https://api.openai.com"}, nullptr},
      {{false, "openai", "", "https://api.openai.com//"},
       "online.base_url must be empty or https://api.openai.com for the "
       "openai provider"},
      {{false, "openai", "", "https://proxy.example.com"},
       "online.base_url must be empty or https://api.openai.com for the "
       "openai provider"},
      {{false, "acme", "", ""},
       "online.provider \"acme\": use anthropic, protostar, openai, gemini, "
       "mistral"},
      {{false, "anthropic", std::string(101, 'a'), ""},
       "online.model "
       "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" is not a valid model "
       "name"},
      {{false, "anthropic", std::string(100, 'a'), ""}, nullptr},
      {{false, "anthropic", "-claude", ""},
       "online.model \"-claude\" is not a valid model name"},
      {{false, "anthropic", "claude sonnet", ""},
       "online.model \"claude sonnet\" is not a valid model name"},
      {{false, "gemini", "GemMA-3", ""},
       "online.model \"GemMA-3\": model family is not allowed"},
      {{false, "protostar", "", ""},
       "online.base_url is required for the protostar provider"},
      {{false, "protostar", "", "https://ai.example.com/v1/"}, nullptr},
      {{false, "protostar", "", "http://ai.example.com"},
       "online.base_url \"http://ai.example.com\" must use https"},
  };
  for (const Case& c : cases) {
    Result<void> r = c.online.Check();
    if (c.want == nullptr) {
      // The streamed operands are evaluated only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(r.ok()) << c.online.provider << " " << c.online.base_url
                          << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.ok()) << c.want;
      EXPECT_EQ(r.error().text(), c.want);
    }
  }
}

// Scheme and host are accepted in any case, and an explicit port 443 is as good as none. IP
// literals are refused even when the address is a public one, as are names without a dot and names
// ending in one.
TEST(CheckBaseURLTest, PlainPublicHttpsOnly) {
  struct Case {
    const char* url;
    const char* want;  // nullptr: accepted; "%q" stands for the quoted URL
  } cases[] = {
      {"https://ai.example.com", nullptr},
      {"https://ai.example.com:443/v1/", nullptr},
      {"HTTPS://AI.Example.com/x", nullptr},
      {"http://ai.example.com", "online.base_url %q must use https"},
      {"ftp://ai.example.com", "online.base_url %q must use https"},
      {"https://1.2.3.4/v1", "online.base_url %q must name a public host"},
      {"https://10.0.0.1", "online.base_url %q must name a public host"},
      {"https://[2001:db8::1]", "online.base_url %q must name a public host"},
      {"https://[::ffff:1.2.3.4%25eth0]",
       "online.base_url %q must name a public host"},
      {"https://[fe80::1%25en0.lan]/v1",
       "online.base_url %q must name a public host"},
      {"https://localhost/v1", "online.base_url %q must name a public host"},
      {"https://intranet/v1", "online.base_url %q must name a public host"},
      {"https://ai.example.com./v1",
       "online.base_url %q must name a public host"},
      {"https://box.LocalHost", "online.base_url %q must name a public host"},
      {"https://ai.example.com:8443", "online.base_url %q must use port 443"},
      {"https://user@ai.example.com",
       "online.base_url %q must be a plain https://host[/path] address"},
      {"https://ai.example.com/?key=1",
       "online.base_url %q must be a plain https://host[/path] address"},
      {"https://ai.example.com/#top",
       "online.base_url %q must be a plain https://host[/path] address"},
      {"https:///v1",
       "online.base_url %q must be a plain https://host[/path] address"},
      {"https:opaque",
       "online.base_url %q must be a plain https://host[/path] address"},
  };
  for (const Case& c : cases) {
    Result<URL> r = CheckBaseURL(c.url);
    if (c.want == nullptr) {
      EXPECT_TRUE(r.ok()) << c.url << ": " << r.error().text();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.url;
    std::string want = c.want;
    // Puts the quoted URL in place of the two characters "%q". Each non-null want must contain
    // that marker, since find would otherwise return npos and replace would throw.
    want.replace(want.find("%q"), 2, std::string("\"") + c.url + "\"");
    EXPECT_EQ(r.error().text(), want);
  }
  // Kept out of the table because only the start of this message is fixed here; the rest is left
  // open. The rfind call with position 0 tests for a prefix.
  Result<URL> bad = CheckBaseURL("https://a b.com");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text().rfind("online.base_url: parse ", 0), 0u)
      << bad.error().text();
}

}  // namespace
}  // namespace brm::config
