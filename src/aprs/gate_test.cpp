/*
 * Tests the transmit gate, from the callsign rule to the open or closed state. Each Gate test
 * builds its own gate, changes it through Set or Restore and reads it back with permit or State.
 * Times are passed in, not read from a clock, so the stored confirmation date can be compared
 * exactly.
 */
#include "aprs/gate.h"

#include <gtest/gtest.h>

#include "aprs/errors.h"

namespace brm::aprs {
namespace {

TEST(ValidCallsign, AcceptsAndRefuses) {
  struct Case {
    const char* in;
    const char* clean;
    bool valid;
  };
  // K1AB2 fails because the last character must be a letter, ABC because it has no digit, and
  // K1ABC-7 because it is 7 characters long. K1ÄB shows that a letter outside A to Z stays in the
  // cleaned text but is refused.
  const Case cases[] = {
      {" k1abc ", "K1ABC", true},    {"W1AW", "W1AW", true},
      {"2E0ABC", "2E0ABC", true},    {"VK2ABC", "VK2ABC", true},
      {"9A1AA", "9A1AA", true},      {"N0CALL", "N0CALL", false},
      {"nocall", "NOCALL", false},   {"MYCALL", "MYCALL", false},
      {"AB", "AB", false},           {"ABCDEFG", "ABCDEFG", false},
      {"ABC", "ABC", false},         {"K1AB2", "K1AB2", false},
      {"K1ABC-7", "K1ABC-7", false}, {"", "", false},
      {"K1ÄB", "K1ÄB", false},
  };
  for (const Case& c : cases) {
    auto [clean, valid] = ValidCallsign(c.in);
    EXPECT_EQ(clean, c.clean) << c.in;
    EXPECT_EQ(valid, c.valid) << c.in;
  }
}

TEST(Gate, SetOpensAndGivesTheAddress) {
  Gate g(true);
  EXPECT_TRUE(g.permit().error().Is(ErrNoCallsign));
  Time t = Time::FromUnix(1700000000);
  ASSERT_TRUE(g.Set("k1abc", 7, true, t).ok());
  Result<Permit> p = g.permit();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->String(), "K1ABC-7");
  GateState s = g.State();
  EXPECT_TRUE(s.policy);
  EXPECT_TRUE(s.open);
  EXPECT_TRUE(s.confirmed);
  EXPECT_EQ(s.callsign, "K1ABC");
  EXPECT_EQ(s.date, t);

  // A second Set replaces the values of a gate that is already open, and SSID 0 leaves no suffix.
  ASSERT_TRUE(g.Set("K1ABC", 0, true, t).ok());
  EXPECT_EQ(g.permit()->String(), "K1ABC");
}

TEST(Gate, SetRefusesInOrderAndKeepsTheGate) {
  struct Case {
    const char* call;
    int64_t ssid;
    bool licensed;
    const char* error;
  };
  // The last case breaks all three rules and must report the callsign, which is checked first. The
  // empty callsign is an error here, not a clearing, because its box is ticked.
  const Case cases[] = {
      {"K1ABC", 3, false, "Tick the box to confirm your licence."},
      {"K1ABC", 16, true, "SSID is 0 to 15."},
      {"K1ABC", -1, true, "SSID is 0 to 15."},
      {"", 0, true, "That is not a valid callsign."},
      {"N0CALL", 20, false, "That is not a valid callsign."},
  };
  Gate g(true);
  Time t = Time::FromUnix(1700000000);
  ASSERT_TRUE(g.Set("W1AW", 2, true, t).ok());
  for (const Case& c : cases) {
    // Each attempt is dated an hour later, so a refusal that still stored the date would show
    // below.
    Result<void> r =
        g.Set(c.call, c.ssid, c.licensed, t.Add(std::chrono::hours(1)));
    ASSERT_FALSE(r.ok()) << c.call;
    EXPECT_TRUE(IsInputError(r.error()));
    EXPECT_EQ(r.error().text(), c.error) << c.call << " " << c.ssid;
    GateState s = g.State();
    EXPECT_EQ(s.callsign, "W1AW");
    EXPECT_EQ(s.ssid, 2);
    EXPECT_EQ(s.date, t);
  }
}

TEST(Gate, BlankCallsignWithoutTickClears) {
  Gate g(true);
  ASSERT_TRUE(g.Set("W1AW", 2, true, Time::FromUnix(1700000000)).ok());
  // The 9 and the later time must not be stored: clearing resets both fields.
  ASSERT_TRUE(g.Set("  ", 9, false, Time::FromUnix(1800000000)).ok());
  GateState s = g.State();
  EXPECT_EQ(s.callsign, "");
  EXPECT_EQ(s.ssid, 0);
  EXPECT_FALSE(s.confirmed);
  EXPECT_TRUE(s.date.IsZero());
  EXPECT_FALSE(s.open);
}

TEST(Gate, WithoutPermissionNeverOpens) {
  Gate g(false);
  // These values would open a gate that has the permission, so the refusal can come only from the
  // policy.
  g.Restore("K1ABC", 0, true, Time::FromUnix(1700000000));
  EXPECT_TRUE(g.permit().error().Is(ErrTXPolicy));
  EXPECT_EQ(g.permit().error().text(), "Sending is in the desktop app.");
  GateState s = g.State();
  EXPECT_FALSE(s.policy);
  EXPECT_FALSE(s.open);
  // Values are still stored.
  ASSERT_TRUE(g.Set("W1AW", 1, true, Time::FromUnix(1700000001)).ok());
  EXPECT_EQ(g.State().callsign, "W1AW");
  EXPECT_FALSE(g.State().open);
}

TEST(Gate, RestoredValuesThatFailTheRuleKeepItClosed) {
  struct Case {
    const char* call;
    int64_t ssid;
    bool licensed;
  };
  // The first three cases each break one condition: the placeholder call, the missing tick, the
  // SSID.
  const Case cases[] = {{"N0CALL", 0, true},
                        {"K1ABC", 0, false},
                        {"K1ABC", 16, true},
                        {"k1abc", 3, true}};
  for (const Case& c : cases) {
    Gate g(true);
    g.Restore(c.call, c.ssid, c.licensed, Time());
    GateState s = g.State();
    EXPECT_EQ(s.callsign, c.call);  // shown as stored
    // A lower-case stored call is cleaned by the rule and still opens.
    EXPECT_EQ(s.open, std::string(c.call) == "k1abc") << c.call;
  }
}

}  // namespace
}  // namespace brm::aprs
