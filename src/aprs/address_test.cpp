/*
 * Checks ParseAddress against a table of accepted and refused texts, then String, both on
 * addresses built by hand and on texts that are parsed and written back.
 */
#include "aprs/address.h"

#include <gtest/gtest.h>

namespace brm::aprs {
namespace {

TEST(ParseAddressTest, Table) {
  struct Case {
    const char* text;
    bool ok;
    const char* call;
    int ssid;
    bool h;
  };
  const Case cases[] = {
      {"WIDE1-1", true, "WIDE1", 1, false},
      {"WIDE1-1*", true, "WIDE1", 1, true},
      {"N0CALL", true, "N0CALL", 0, false},
      {"ARISS*", true, "ARISS", 0, true},
      {"K1ABC-15", true, "K1ABC", 15, false},
      {"K1ABC-01", true, "K1ABC", 1, false},
      {"A", true, "A", 0, false},
      {"K1ABC-16", false, "", 0, false},
      {"K1ABC-", false, "", 0, false},
      {"K1ABC-123", false, "", 0, false},
      {"K1ABC-+1", false, "", 0, false},
      {"K1ABC-1-2", false, "", 0, false},
      {"ABCDEFG", false, "", 0, false},
      {"wide1-1", false, "", 0, false},
      {"", false, "", 0, false},
      {"*", false, "", 0, false},
      {"-1", false, "", 0, false},
      {"K1*BC", false, "", 0, false},
      {"WIDE1-1**", false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Address> a = ParseAddress(c.text);
    // This has to be an ASSERT, because reading through an empty optional below would be
    // undefined.
    ASSERT_EQ(a.has_value(), c.ok);
    // Refused rows have no address to compare, so their last three cells are only fillers.
    if (!c.ok) continue;
    EXPECT_EQ(a->call, c.call);
    EXPECT_EQ(a->ssid, c.ssid);
    EXPECT_EQ(a->h, c.h);
  }
}

TEST(AddressTest, StringRoundTrips) {
  EXPECT_EQ((Address{"N0CALL", 0, false}).String(), "N0CALL");
  EXPECT_EQ((Address{"WIDE2", 1, true}).String(), "WIDE2-1*");
  EXPECT_EQ((Address{"ARISS", 0, true}).String(), "ARISS*");
  for (const char* text : {"WIDE2-1*", "N0CALL", "K1ABC-15"}) {
    // Only texts already in String's own form can come back unchanged: "K1ABC-01" parses, but
    // would be written as "K1ABC-1".
    EXPECT_EQ(ParseAddress(text)->String(), text);
  }
}

}  // namespace
}  // namespace brm::aprs
