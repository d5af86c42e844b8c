/*
 * Checks which addresses New() accepts and what base it keeps, then which hosts the dial filter
 * lets through. No server is needed, because neither one opens a connection.
 */
#include "ollama/loopback.h"

#include <gtest/gtest.h>

#include "ollama/client.h"

namespace brm::ollama {
namespace {

// The base is rebuilt from scheme, host and port, so a final "/" disappears and "HTTP" becomes
// lower case. The host gets no such folding: "LOCALHOST" is refused.
TEST(NewTest, AcceptsHttpOnLoopbackOnly) {
  struct Case {
    const char* address;
    const char* base;  // nullptr: refused
  } cases[] = {
      {"http://127.0.0.1:11434", "http://127.0.0.1:11434"},
      {"http://127.0.0.1:11434/", "http://127.0.0.1:11434"},
      {"http://localhost:11434", "http://localhost:11434"},
      {"http://[::1]:11434", "http://[::1]:11434"},
      {"http://127.8.9.10:11434", "http://127.8.9.10:11434"},
      {"HTTP://127.0.0.1:11434", "http://127.0.0.1:11434"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      // Query, fragment and user information are not looked at and do not
      // reach the base.
      {"http://u:p@127.0.0.1:11434/?x=1#f", "http://127.0.0.1:11434"},
      {"https://127.0.0.1:11434", nullptr},
      {"http://0.0.0.0:11434", nullptr},
      {"http://192.168.1.5:11434", nullptr},
      {"http://LOCALHOST:11434", nullptr},
      {"http://127.0.0.1:11434/api", nullptr},
      {"http://localhost.:11434", nullptr},
      {"localhost:11434", nullptr},  // scheme "localhost"
      {"", nullptr},
  };
  for (const Case& c : cases) {
    Result<Client> client = New(c.address);
    if (c.base == nullptr) {
      ASSERT_FALSE(client.ok()) << c.address;
      // Refusals quote the address as it was given, even when it is empty.
      EXPECT_EQ(client.error().text(),
                std::string("ollama: \"") + c.address +
                    "\" is not an http address on loopback")
          << c.address;
    } else {
      ASSERT_TRUE(client.ok()) << c.address << ": " << client.error().text();
      EXPECT_EQ(client->base(), c.base);
    }
  }
}

TEST(NewTest, UnparsableAddressGivesTheParserError) {
  // The closing bracket of the IPv6 literal is missing, so parsing fails before the loopback rule
  // is applied.
  Result<Client> client = New("http://[::1");
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().text().rfind("parse \"http://[::1\": ", 0), 0u)
      << client.error().text();
}

TEST(LoopbackDialTest, RefusesEveryOtherHost) {
  httpclient::AddressFilter filter = LoopbackDial();
  httpclient::Dial dial;
  dial.port = 80;
  dial.host = "localhost";
  dial.ip = IPAddr::V4(127, 0, 0, 1);
  EXPECT_TRUE(filter(dial).ok());
  // dial.ip still holds the IPv4 address from above; the filter judges the host text.
  dial.host = "::1";
  EXPECT_TRUE(filter(dial).ok());

  dial.host = "example.com";
  dial.ip = IPAddr::V4(127, 0, 0, 1);  // the name is what counts
  Result<void> r = filter(dial);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "ollama: refusing to dial example.com:80");

  // The colons of an IPv6 literal would run into the port, so the message puts the host in
  // brackets.
  dial.host = "fe80::1";
  dial.port = 11434;
  r = filter(dial);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "ollama: refusing to dial [fe80::1]:11434");
}

}  // namespace
}  // namespace brm::ollama
