/*
 * Checks address parsing, printing and classification against tables of literal addresses, then
 * queries the running machine. Parsing and class tests need no network, while the last test
 * depends on the host having a loopback interface that is up and a host name that is not empty.
 */
#include "base/ip.h"

#include <gtest/gtest.h>

namespace brm {
namespace {

TEST(ParseIP, StrictForms) {
  const std::pair<std::string, std::string> ok[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"2001:0DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"::1.2.3.4", "::102:304"},
      {"::", "::"},
  };
  for (const auto& [in, want] : ok) {
    auto ip = ParseIP(in);
    ASSERT_TRUE(ip.has_value()) << in;
    EXPECT_EQ(ip->String(), want);
  }
  for (const char* bad :
       {"", "127.1", "0x7f.0.0.1", "0x7f.1", "2130706433", "127.0.0.01",
        "1.2.3.4.5", "fe80::1%eth0", "[::1]", "::1:80:", "127.0.0.1:80",
        " 127.0.0.1", "localhost", "1.2.3.256"}) {
    EXPECT_FALSE(ParseIP(bad).has_value()) << bad;
  }
  // The length 8 takes in the NUL after the seven characters of the address, which a plain literal
  // would lose.
  EXPECT_FALSE(ParseIP(std::string("1.2.3.4\0", 8)).has_value());
}

TEST(IPAddr, MappedAddressesAreJudgedAsIPv4) {
  auto mapped = *ParseIP("::ffff:127.0.0.1");
  EXPECT_TRUE(mapped.Is4In6());
  // Is4 looks at the stored length, which is still 16 here; only Unmap shortens it.
  EXPECT_FALSE(mapped.Is4());
  EXPECT_TRUE(mapped.IsLoopback());
  EXPECT_EQ(mapped.Unmap(), IPAddr::V4(127, 0, 0, 1));
  EXPECT_TRUE(ParseIP("::ffff:192.168.1.1")->IsPrivate());
  EXPECT_FALSE(ParseIP("::ffff:8.8.8.8")->IsPrivate());
}

TEST(IPAddr, Classes) {
  struct Case {
    const char* ip;
    bool loopback, priv, link_local, multicast, unspecified, global;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false, false, false, false, false},
      {"127.255.0.9", true, false, false, false, false, false},
      {"::1", true, false, false, false, false, false},
      {"10.1.2.3", false, true, false, false, false, true},
      {"172.16.0.1", false, true, false, false, false, true},
      {"172.31.255.255", false, true, false, false, false, true},
      {"172.32.0.1", false, false, false, false, false, true},
      {"192.168.0.1", false, true, false, false, false, true},
      {"fc00::1", false, true, false, false, false, true},
      {"fdff::1", false, true, false, false, false, true},
      {"fe00::1", false, false, false, false, false, true},
      {"169.254.1.1", false, false, true, false, false, false},
      {"fe80::1", false, false, true, false, false, false},
      {"febf::1", false, false, true, false, false, false},
      {"224.0.0.1", false, false, false, true, false, false},
      {"ff02::1", false, false, false, true, false, false},
      {"0.0.0.0", false, false, false, false, true, false},
      {"::", false, false, false, false, true, false},
      {"255.255.255.255", false, false, false, false, false, false},
      {"8.8.8.8", false, false, false, false, false, true},
      {"2001:db8::1", false, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    auto ip = ParseIP(c.ip);
    ASSERT_TRUE(ip.has_value());
    EXPECT_EQ(ip->IsLoopback(), c.loopback);
    EXPECT_EQ(ip->IsPrivate(), c.priv);
    EXPECT_EQ(ip->IsLinkLocalUnicast(), c.link_local);
    EXPECT_EQ(ip->IsMulticast(), c.multicast);
    EXPECT_EQ(ip->IsUnspecified(), c.unspecified);
    EXPECT_EQ(ip->IsGlobalUnicast(), c.global);
  }
  EXPECT_TRUE(ParseIP("224.0.0.251")->IsLinkLocalMulticast());
  // The third byte is 1, outside 224.0.0/24, though the address is still multicast.
  EXPECT_FALSE(ParseIP("224.0.1.1")->IsLinkLocalMulticast());
  EXPECT_TRUE(ParseIP("ff01::1")->IsInterfaceLocalMulticast());
  EXPECT_FALSE(IPAddr().IsLoopback());
  EXPECT_FALSE(IPAddr().IsGlobalUnicast());
  EXPECT_EQ(IPAddr().String(), "invalid IP");
}

TEST(LocalAddresses, IncludeLoopback) {
  auto addrs = LocalAddresses();
  ASSERT_TRUE(addrs.ok()) << addrs.error().text();
  bool loopback = false;
  for (const auto& a : *addrs) loopback = loopback || a.IsLoopback();
  EXPECT_TRUE(loopback);
  EXPECT_TRUE(IsLocalAddress(*ParseIP("::ffff:127.0.0.1")));
  EXPECT_FALSE(IsLocalAddress(*ParseIP("192.0.2.77")));
  auto name = HostName();
  ASSERT_TRUE(name.ok());
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace brm
