/*
 * Checks the pass search by comparing its answers with elevations taken straight from LookAt and
 * with the answers of other searches over the same orbit. The fixture builds a fresh satellite for
 * each test and starts most windows at its epoch. Two tests cover searches that must end in an
 * error, and the last test drives Bisect and Peak alone with functions whose root or peak is
 * known.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "satpass/satellite.h"
#include "satpass/search.h"
#include "satpass/test_tles.h"

namespace brm::satpass {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// El and Search share this observer, so elevations sampled by a test are the ones the search
// itself saw.
const Observer kLondon{51.5, -0.1, 0};

class PassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tle = ParseTLE("", testing::kIss1, testing::kIss2);
    ASSERT_TRUE(tle.ok());
    auto sat = NewSatellite(*tle);
    ASSERT_TRUE(sat.ok());
    sat_.emplace(std::move(sat).value());
    from_ = sat_->tle().epoch;
  }

  // Returns NaN on failure, which makes the caller's comparison fail as well. EXPECT is used
  // because gtest's ASSERT macros need a function returning void.
  double El(Time t) const {
    auto l = sat_->LookAt(t, kLondon);
    EXPECT_TRUE(l.ok());
    return l.ok() ? l->el_deg : NAN;
  }

  // A step of {} is zero nanoseconds and selects the default step. A failed search is recorded and
  // gives an empty list, so callers check the size before they index.
  std::vector<Pass> Search(Time from, Time to, std::chrono::nanoseconds step,
                           int max, double mask, double min_peak) const {
    auto p = sat_->Passes(from, to, step, max, kLondon, mask, min_peak);
    EXPECT_TRUE(p.ok()) << p.error().text();
    return p.ok() ? *p : std::vector<Pass>{};
  }

  // Optional because Satellite's default constructor is private; SetUp fills it before a test body
  // runs.
  std::optional<Satellite> sat_;
  Time from_;
};

TEST_F(PassesTest, EmptyWindow) {
  // Covers a window of no length as well as a reversed one, since the search demands to > from.
  for (auto to : {from_, from_.Add(-seconds(1))}) {
    auto p = sat_->Passes(from_, to, seconds(20), 0, kLondon, 0, 0);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().text(), "satpass: empty search window");
  }
}

TEST_F(PassesTest, CrossingsAndPeakAreWhereTheyShouldBe) {
  const std::vector<Pass> passes =
      Search(from_, from_.Add(hours(48)), {}, 0, 5, 0);
  ASSERT_GE(passes.size(), 4u);
  Time last;
  // last holds the previous set time, so the passes must be in time order and must not overlap.
  for (const Pass& p : passes) {
    EXPECT_LT(last, p.aos.time);
    EXPECT_LT(p.aos.time, p.tca.time);
    EXPECT_LT(p.tca.time, p.los.time);
    last = p.los.time;
    EXPECT_EQ(p.max_el_deg, p.tca.el_deg);
    // The mask is crossed within 10 ms of each reported crossing.
    EXPECT_LT(El(p.aos.time.Add(-milliseconds(10))), 5);
    // Bisect stops at a bracket of at most 10 ms and returns its middle, so the crossing is no
    // more than about 5 ms away and a 10 ms offset lands on the other side of the mask.
    EXPECT_GT(El(p.aos.time.Add(milliseconds(10))), 5);
    EXPECT_GT(El(p.los.time.Add(-milliseconds(10))), 5);
    EXPECT_LT(El(p.los.time.Add(milliseconds(10))), 5);
    // The true peak lies within 100 ms: the elevation 200 ms either side
    // is lower.
    EXPECT_GT(p.max_el_deg, El(p.tca.time.Add(-milliseconds(200))));
    // Peak can be some 50 ms off, which still leaves the nearer probe about 150 ms from the true
    // top.
    EXPECT_GT(p.max_el_deg, El(p.tca.time.Add(milliseconds(200))));
    EXPECT_GE(p.aos.az_deg, 0);
    EXPECT_LT(p.los.az_deg, 360);
    const auto length = p.los.time.Sub(p.aos.time);
    EXPECT_GT(length, seconds(0));
    EXPECT_LT(length, minutes(12));
  }
}

TEST_F(PassesTest, PassInProgressAtEitherEndIsReportedWhole) {
  const std::vector<Pass> all =
      Search(from_, from_.Add(hours(48)), {}, 0, 0, 0);
  ASSERT_GE(all.size(), 3u);
  const Pass& middle = all[1];
  // A different start shifts the sample grid and so the brackets given to Bisect. Two answers for
  // one crossing, each about 5 ms off at worst, can then differ by 10 ms, and 20 ms leaves room
  // for that.
  auto near = [](Time a, Time b) {
    return std::chrono::abs(a.Sub(b)) <= milliseconds(20);
  };
  // Starting while the satellite is up: the rise lies before from.
  std::vector<Pass> from_mid =
      Search(middle.tca.time, middle.tca.time.Add(hours(6)), {}, 0, 0, 0);
  ASSERT_FALSE(from_mid.empty());
  EXPECT_LT(from_mid[0].aos.time, middle.tca.time);
  EXPECT_TRUE(near(from_mid[0].aos.time, middle.aos.time));
  EXPECT_TRUE(near(from_mid[0].los.time, middle.los.time));
  // Ending while it is up: the real set time past the window.
  std::vector<Pass> to_mid = Search(from_, middle.tca.time, {}, 0, 0, 0);
  // The window closes at the second pass's peak. That pass rose inside it, so it counts along with
  // the first.
  ASSERT_EQ(to_mid.size(), 2u);
  EXPECT_GT(to_mid[1].los.time, middle.tca.time);
  EXPECT_TRUE(near(to_mid[1].los.time, middle.los.time));
}

TEST_F(PassesTest, PassBetweenTwoSamplesIsMissed) {
  const std::vector<Pass> all =
      Search(from_, from_.Add(hours(24)), {}, 0, 0, 0);
  ASSERT_FALSE(all.empty());
  const Pass& p = all[0];
  // Samples one minute before the rise and one minute after the set.
  const Time before = p.aos.time.Add(-minutes(1));
  // For a 10 minute pass the step is 12 minutes: one sample falls a minute before the rise and the
  // next a minute after the set. Both are below the horizon, so the search sees no change of sign.
  // A step must be shorter than the passes it is meant to find.
  const auto step = p.los.time.Sub(p.aos.time) + minutes(2);
  auto missed = sat_->Passes(before, before.Add(step), step, 0, kLondon, 0, 0);
  ASSERT_TRUE(missed.ok());
  EXPECT_TRUE(missed->empty());
}

TEST_F(PassesTest, MinimumPeakAndLimit) {
  const Time to = from_.Add(hours(48));
  const std::vector<Pass> all = Search(from_, to, {}, 0, 0, 0);
  std::vector<Pass> high_ones;
  for (const Pass& p : all) {
    if (p.max_el_deg >= 25) high_ones.push_back(p);
  }
  // Without passes on both sides of 25° the comparison below would prove nothing.
  ASSERT_GE(high_ones.size(), 2u);
  ASSERT_LT(high_ones.size(), all.size());
  const std::vector<Pass> high = Search(from_, to, {}, 0, 0, 25);
  ASSERT_EQ(high.size(), high_ones.size());
  for (size_t i = 0; i < high.size(); ++i) {
    // Times match exactly because both searches start at from_ with the same step; the peak limit
    // drops a pass only after it has been located.
    EXPECT_EQ(high[i].aos.time, high_ones[i].aos.time);
  }
  const std::vector<Pass> two = Search(from_, to, {}, 2, 0, 0);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].aos.time, all[1].aos.time);
}

TEST_F(PassesTest, MaskThatNeverSetsEndsTheSearch) {
  // Elevation is never below -90°, so against a mask of -91° the satellite is up at every sample.
  // The walk back from the window's start gives up after a day.
  auto p = sat_->Passes(from_, from_.Add(hours(1)), {}, 0, kLondon, -91, 0);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().text(),
            "satpass: satellite does not set within 24 hours");
}

TEST_F(PassesTest, PropagationErrorEndsTheSearch) {
  // A heavy-drag orbit that decays within the window.
  auto tle = ParseTLE("", testing::Edit(testing::kIss1, 54, " 50000-1"),
                      testing::Edit(testing::kIss2, 53, "16.20000000"));
  ASSERT_TRUE(tle.ok());
  auto sat = NewSatellite(*tle);
  ASSERT_TRUE(sat.ok());
  // The error replaces the whole result, including passes found before the decay. Which of the two
  // messages comes depends on whether the eccentricity or the radius leaves its range first.
  auto p = sat->Passes(tle->epoch, tle->epoch.Add(hours(24 * 30)), {}, 0,
                       kLondon, 0, 0);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(p.error().text().starts_with("satpass: satellite decayed at ") ||
              p.error().text().starts_with("satpass: eccentricity "))
      << p.error().text();
}

TEST(SearchTest, BisectAndPeakResolution) {
  const Time t0 = Time::FromUnixNanos(1700000000123456789LL);
  const TimeFunction rising = [&](Time t) -> Result<double> {
    return static_cast<double>(t.Sub(t0).count()) / 1e9;
  };
  const TimeFunction falling = [&](Time t) -> Result<double> {
    return -static_cast<double>(t.Sub(t0).count()) / 1e9;
  };
  // Bisect compares signs with its lower end, so it has to handle both directions of crossing.
  for (const TimeFunction* f : {&rising, &falling}) {
    // The extra 3 ms keeps the root off the first midpoint. With 7 ms the bracket runs from -7 to
    // 10 ms; the midpoint 1.5 becomes the upper end, and the answer is -2.75 ms.
    for (milliseconds half :
         {milliseconds(10000), milliseconds(1000), milliseconds(7)}) {
      auto r = Bisect(*f, t0.Add(-half), t0.Add(half + milliseconds(3)));
      ASSERT_TRUE(r.ok());
      EXPECT_LE(std::chrono::abs(r->Sub(t0)), milliseconds(10));
    }
  }
  for (auto offset : {seconds(-200), seconds(0), seconds(137)}) {
    const Time top = t0.Add(offset);
    const TimeFunction hill = [&](Time t) -> Result<double> {
      const double s = static_cast<double>(t.Sub(top).count()) / 1e9;
      return 50 - s * s;
    };
    auto r = Peak(hill, t0.Add(-minutes(5)), t0.Add(minutes(6)));
    ASSERT_TRUE(r.ok());
    EXPECT_LE(std::chrono::abs(r->Sub(top)), milliseconds(100))
        << offset.count();
  }

  int calls = 0;
  const TimeFunction failing = [&](Time) -> Result<double> {
    // Bisect calls f once and Peak twice before their loops, so the third call falls inside the
    // loop of either one.
    if (++calls == 3) return Error("boom");
    return 1.0;
  };
  auto b = Bisect(failing, t0, t0.Add(seconds(20)));
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().text(), "boom");
  // Without the reset the counter would already be past 3 and the function would no longer fail.
  calls = 0;
  auto pk = Peak(failing, t0, t0.Add(seconds(20)));
  ASSERT_FALSE(pk.ok());
  EXPECT_EQ(pk.error().text(), "boom");
}

}  // namespace
}  // namespace brm::satpass
