/*
 * Checks the element-set reader from single fields up to whole texts, then the age levels of a
 * parsed set. Apart from the table for ParseImplied, the inputs are built from one valid pair of
 * lines, kIss1 and kIss2. Edit recomputes column 69, so an edited line gets past the checksum to
 * the check under test, while assigning to a character directly leaves column 69 as it was and
 * provokes the checksum error. Error texts are compared literally, so rewording a message in
 * tle.cpp means changing the expectations here.
 */
#include "satpass/tle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "satpass/test_tles.h"

namespace brm::satpass {
namespace {

using testing::Edit;
using testing::kIss1;
using testing::kIss2;
using testing::kIssName;

// The epoch is compared within 1000 ns because a double near 1.2e18 can only step by 256 ns, and
// the day number itself is rounded when read.
TEST(TleTest, ReadsEveryField) {
  auto t = ParseTLE(kIssName, kIss1, kIss2);
  ASSERT_TRUE(t.ok()) << t.error().text();
  EXPECT_EQ(t->name, "ISS (ZARYA)");
  EXPECT_EQ(t->line1, kIss1);
  EXPECT_EQ(t->line2, kIss2);
  EXPECT_EQ(t->catalog_number, 25544);
  // Day 264.51782528 of 2008 is 20 September, 12:25:40.104192.
  EXPECT_NEAR(static_cast<double>(t->epoch.UnixNanos()), 1221913540104192000.0,
              1000.0);
  EXPECT_DOUBLE_EQ(t->ndot, -0.00002182);
  EXPECT_DOUBLE_EQ(t->nddot, 0);
  EXPECT_DOUBLE_EQ(t->bstar, -0.000011606);
  EXPECT_DOUBLE_EQ(t->inclination, 51.6416);
  EXPECT_DOUBLE_EQ(t->raan, 247.4627);
  EXPECT_DOUBLE_EQ(t->eccentricity, 0.0006703);
  EXPECT_DOUBLE_EQ(t->arg_perigee, 130.5360);
  EXPECT_DOUBLE_EQ(t->mean_anomaly, 325.0288);
  EXPECT_DOUBLE_EQ(t->mean_motion, 15.72125391);
  EXPECT_EQ(t->revolution_num, 56353);
  EXPECT_EQ(t->element_set_num, 292);
}

// The replacement blanks must be exactly as wide as the field (10, 4 and 5 columns), since Edit
// overwrites as many columns as the text has.
TEST(TleTest, BlankOptionalFieldsReadAsZero) {
  std::string l1 = Edit(kIss1, 34, "          ");   // NDot
  l1 = Edit(l1, 65, "    ");                        // element set
  const std::string l2 = Edit(kIss2, 64, "     ");  // revolution
  auto t = ParseTLE("", l1, l2);
  ASSERT_TRUE(t.ok()) << t.error().text();
  EXPECT_EQ(t->ndot, 0);
  EXPECT_EQ(t->element_set_num, 0);
  EXPECT_EQ(t->revolution_num, 0);
}

// Years 57 to 99 belong to the 1900s and 00 to 56 to the 2000s. Day 1 is 1 January, so day 0 falls
// on 31 December of the year before, and day 60.25 of leap year 2024 is 59 days and 6 hours after
// 1 January. The fractions used are exact in binary, which lets the times be compared as text.
TEST(TleTest, EpochFromYearAndDay) {
  struct {
    std::string year, day, want;
  } cases[] = {
      {"57", "001.00000000", "1957-01-01T00:00:00Z"},
      {"56", "001.00000000", "2056-01-01T00:00:00Z"},
      {"00", "001.50000000", "2000-01-01T12:00:00Z"},
      {"24", "000.00000000", "2023-12-31T00:00:00Z"},
      {"24", "060.25000000", "2024-02-29T06:00:00Z"},
      {"99", "365.75000000", "1999-12-31T18:00:00Z"},
  };
  for (const auto& c : cases) {
    std::string l1 = Edit(kIss1, 19, c.year + c.day);
    auto t = ParseTLE("", l1, kIss2);
    // ASSERT leaves the whole test at the first failure, since t then holds no value to read; the
    // EXPECT below lets the remaining cases run.
    ASSERT_TRUE(t.ok()) << c.year << c.day << ": " << t.error().text();
    EXPECT_EQ(t->epoch.RFC3339(), c.want) << c.year << c.day;
  }
}

// A leading sign is taken off first, then the last sign left starts the exponent: "-11606-4"
// becomes -(0.11606e-4). Without a second sign the exponent is 0, so " 5" is 0.5.
TEST(TleTest, ImpliedDecimalFields) {
  struct {
    const char* field;
    double want;
  } good[] = {
      {" 12345-3", 0.00012345},
      {"-11606-4", -0.000011606},
      {" 00000+0", 0},
      {" 00000-0", 0},
      {"        ", 0},
      {"+12345-3", 0.00012345},
      {" 5", 0.5},
      {" 28098-4", 0.000028098},
  };
  for (const auto& c : good) {
    auto v = ParseImplied(c.field);
    ASSERT_TRUE(v.ok()) << c.field << ": " << v.error().text();
    EXPECT_DOUBLE_EQ(*v, c.want) << c.field;
  }
  // Only digits before the exponent, only a signed integer after it, and
  // no value beyond a double's range.
  for (const char* bad : {"nan", " inf", "1e5-3", "12.45-3", "12345+",
                          "1+999999", "1-10", "0x1p3", "12345-3a"}) {
    EXPECT_FALSE(ParseImplied(bad).ok()) << bad;
  }
}

// Each text reaches its field parser only because Edit renews the checksum; otherwise the error
// would be ErrChecksum. "400.00000000" and " 1234+99" are well-formed but out of range: the day
// must be below 367 and the exponent within -9 to 9.
TEST(TleTest, RefusesBadNumberFields) {
  struct {
    int line;
    size_t column;
    std::string text;
  } cases[] = {
      {2, 9, "     nan"},     {2, 9, "     inf"},  {2, 18, "0x1p+3  "},
      {2, 53, "      1e999"}, {2, 27, "-000001"},  {2, 27, "1e5    "},
      {1, 3, "2554A"},        {1, 19, "xx"},       {1, 21, "400.00000000"},
      {1, 54, " 1234+99"},    {2, 44, "1.5e2   "}, {2, 35, "1..5    "},
  };
  for (const auto& c : cases) {
    // Fresh copies for each case, so just one of the two lines differs from the valid set.
    std::string l1 = kIss1, l2 = kIss2;
    (c.line == 1 ? l1 : l2) = Edit(c.line == 1 ? l1 : l2, c.column, c.text);
    auto t = ParseTLE("", l1, l2);
    ASSERT_FALSE(t.ok()) << c.text;
    EXPECT_TRUE(t.error().text().starts_with("satpass: bad TLE field: "))
        << c.text << ": " << t.error().text();
  }
}

TEST(TleTest, LineFormatErrors) {
  struct {
    std::string l1, l2, want;
  } cases[] = {
      {std::string(kIss1).substr(0, 60), kIss2,
       "satpass: line 1 is 60 characters, want 69"},
      {kIss1, std::string(kIss2).substr(0, 68),
       "satpass: line 2 is 68 characters, want 69"},
      {Edit(kIss1, 1, "3"), kIss2,
       "satpass: line 1 does not start with \"1 \""},
      {kIss1, Edit(kIss2, 2, "5"),
       "satpass: line 2 does not start with \"2 \""},
      {kIss1, kIss1, "satpass: line 2 does not start with \"2 \""},
      {kIss1, Edit(kIss2, 3, "25545"),
       "satpass: catalog numbers differ (25544, 25545)"},
      {kIss1, Edit(kIss2, 53, " 0.00000000"),
       "satpass: mean motion or eccentricity out of range"},
  };
  for (const auto& c : cases) {
    auto t = ParseTLE("", c.l1, c.l2);
    ASSERT_FALSE(t.ok()) << c.want;
    EXPECT_EQ(t.error().text(), c.want);
  }
}

TEST(TleTest, ChecksumCountsDigitsAndMinusSigns) {
  std::string changed_digit = kIss2;
  changed_digit[10] = '2';  // 51.6416 -> 52.6416
  std::string minus_to_plus = kIss1;
  minus_to_plus[33] = '+';  // NDot's sign: '-' counts 1, '+' counts 0
  std::string letter_check = kIss1;
  letter_check[68] = 'X';
  struct {
    std::string l1, l2, want;
  } cases[] = {
      {kIss1, changed_digit, "satpass: TLE checksum mismatch on line 2"},
      {minus_to_plus, kIss2, "satpass: TLE checksum mismatch on line 1"},
      {letter_check, kIss2, "satpass: TLE checksum mismatch on line 1"},
  };
  for (const auto& c : cases) {
    auto t = ParseTLE("", c.l1, c.l2);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().text(), c.want);
    EXPECT_TRUE(t.error().Is(ErrChecksum));
  }
}

TEST(TleTest, TextsOfTwoAndThreeLineSets) {
  const std::string two = std::string(kIss1) + "\n" + kIss2 + "\n";
  const std::string three = std::string(kIssName) + "\n" + two;
  const std::string marked = std::string("0 ") + kIssName + "\n" + two;
  const std::string windows =
      std::string(kIssName) + "  \r\n" + kIss1 + "   \r\n" + kIss2 + " \r\n";
  const std::string commented =
      "# from the web\n\n" + std::string(kIss1) + "\n# between\n\n" + kIss2;
  struct {
    std::string text, name;
  } cases[] = {
      {two, ""},
      {three, "ISS (ZARYA)"},
      {marked, "ISS (ZARYA)"},
      {windows, "ISS (ZARYA)"},
      {commented, ""},
      {"first\nsecond\n" + two, "second"},
  };
  for (const auto& c : cases) {
    auto sets = ParseTLEs(c.text);
    ASSERT_TRUE(sets.ok()) << c.text << sets.error().text();
    ASSERT_EQ(sets->size(), 1u) << c.text;
    EXPECT_EQ((*sets)[0].name, c.name);
    EXPECT_EQ((*sets)[0].line1, kIss1);
    EXPECT_EQ((*sets)[0].line2, kIss2);
    EXPECT_EQ((*sets)[0].mean_motion, 15.72125391);
  }
}

TEST(TleTest, TextsWithoutSetsOrWithBadOnes) {
  const std::string short1 = std::string(kIss1).substr(0, 68);
  auto none = ParseTLEs("just a name\n" + short1 + "\n\n");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  struct {
    std::string text, want;
  } cases[] = {
      {std::string(kIss1) + "\n" + kIss1 + "\n" + kIss2,
       "line 2: satpass: line 2 does not start with \"2 \""},
      {std::string(kIssName) + "\n" + kIss1 + "\n" + kIss2 + "\n\nNEXT\n" +
           kIss1 + "\n" + Edit(kIss2, 53, " 0.00000000"),
       "line 7: satpass: mean motion or eccentricity out of range"},
      {std::string(kIss1) + "\n" + kIss2 + "\n" + kIss1 + "\n",
       "satpass: line 1 without line 2 at end of file"},
  };
  for (const auto& c : cases) {
    auto sets = ParseTLEs(c.text);
    ASSERT_FALSE(sets.ok()) << c.want;
    EXPECT_EQ(sets.error().text(), c.want);
  }
  // The wrapped cause stays recognisable behind the line number.
  std::string bad = kIss2;
  bad[10] = '2';
  auto sets = ParseTLEs(std::string(kIss1) + "\n" + bad);
  ASSERT_FALSE(sets.ok());
  EXPECT_EQ(sets.error().text(),
            "line 2: satpass: TLE checksum mismatch on line 2");
  EXPECT_TRUE(sets.error().Is(ErrChecksum));
}

// Both limits are inclusive: exactly 14 days is still fresh and exactly 30 still aging, and one
// nanosecond more moves to the next level. A time before the epoch gives a negative age, which
// counts as fresh.
TEST(TleTest, AgeLevels) {
  auto t = ParseTLE("", kIss1, kIss2);
  ASSERT_TRUE(t.ok());
  using std::chrono::hours;
  using std::chrono::nanoseconds;
  const Time e = t->epoch;
  using Age = TLE::Age;
  struct {
    std::chrono::nanoseconds age;
    Age want;
  } cases[] = {
      {-hours(48), Age::kFresh},
      {hours(14 * 24), Age::kFresh},
      {hours(14 * 24) + nanoseconds(1), Age::kAging},
      {hours(30 * 24), Age::kAging},
      {hours(30 * 24) + nanoseconds(1), Age::kOld},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t->AgeLevel(e.Add(c.age)), c.want) << c.age.count();
  }
}

}  // namespace
}  // namespace brm::satpass
