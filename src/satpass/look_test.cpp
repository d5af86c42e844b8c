/*
 * Checks the chain from sidereal angle to look angles against values worked out by hand. Each
 * function is called directly with simple inputs, so no satellite or propagation is involved and a
 * failure points at one conversion.
 */
#include "satpass/look.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brm::satpass {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(LookTest, GmstAtJ2000) {
  // 2000-01-01 12:00:00 UTC: 67310.54841 seconds of time.
  const double g = Gmst(Time::FromUnix(946728000));
  EXPECT_NEAR(g, 67310.54841 / 86400 * 2 * kPi, 1e-12);
  EXPECT_NEAR(g, 4.8949612128, 1e-9);
  // One sidereal day later it has come round again.
  const Time next =
      Time::FromUnixNanos(946728000LL * 1000000000LL + 86164090530000LL);
  EXPECT_NEAR(Gmst(next), g, 1e-6);
  // For 0 and -1000000000 the sidereal polynomial is negative, which exercises the step that lifts
  // the angle back into [0, 2π).
  for (int64_t s : {0LL, 946728000LL, 1700000000LL, -1000000000LL}) {
    const double v = Gmst(Time::FromUnix(s));
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 2 * kPi);
  }
}

TEST(LookTest, ObserverOnTheEllipsoid) {
  struct {
    Observer o;
    Vec3 want;
  } cases[] = {
      {{0, 0, 0}, {6378.137, 0, 0}},
      {{90, 0, 0}, {0, 0, 6356.7523142}},
      {{0, 90, 1}, {0, 6379.137, 0}},
      {{-90, 0, 0}, {0, 0, -6356.7523142}},
  };
  for (const auto& c : cases) {
    const Vec3 got = c.o.Ecef();
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(got[i], c.want[i], 1e-6) << c.o.lat_deg << " " << i;
    }
  }
}

TEST(LookTest, TemeToEcefTurnsByGmst) {
  const Time t = Time::FromUnix(1700000000);
  const double g = Gmst(t);
  StateVector teme;
  teme.position = {7000, 0, 100};
  teme.velocity = {0, 7.5, 0};
  const StateVector e = TemeToEcef(t, teme);
  EXPECT_NEAR(e.position[0], 7000 * std::cos(g), 1e-9);
  EXPECT_NEAR(e.position[1], -7000 * std::sin(g), 1e-9);
  // Exact equality holds because a turn about the polar axis copies z unchanged.
  EXPECT_EQ(e.position[2], 100);
  // The Earth's turn is taken out of the velocity.
  EXPECT_NEAR(e.velocity[0], 7.5 * std::sin(g) + 7.292115e-5 * e.position[1],
              1e-12);
  EXPECT_NEAR(e.velocity[1], 7.5 * std::cos(g) - 7.292115e-5 * e.position[0],
              1e-12);
  // A rotation keeps the distance from the axis, whatever the angle.
  EXPECT_NEAR(std::hypot(e.position[0], e.position[1]), 7000, 1e-9);
}

// At latitude 0 and longitude 0, up is +x, east is +y and north is +z, so the offsets can be read
// as directions. In the last case the two horizontal parts, 353.55 km each, combine to 500 km,
// equal to the height, which gives 45° twice.
TEST(LookTest, DirectionsFromTheObserver) {
  const Observer o{0, 0, 0};
  const Vec3 base = o.Ecef();
  struct {
    const char* what;
    Vec3 offset;
    double az, el;
  } cases[] = {
      {"north", {0, 0, 500}, 0, 0},
      {"east", {0, 500, 0}, 90, 0},
      {"south", {0, 0, -500}, 180, 0},
      {"west", {0, -500, 0}, 270, 0},
      {"overhead", {500, 0, 0}, -1, 90},
      {"north-east, up 45",
       {500, 500 / std::sqrt(2), 500 / std::sqrt(2)},
       45,
       45},
  };
  for (const auto& c : cases) {
    StateVector s;
    s.position = {base[0] + c.offset[0], base[1] + c.offset[1],
                  base[2] + c.offset[2]};
    const Look l = LookFrom(o, Time::FromUnix(0), s);
    // A negative az marks the overhead case, where north and east both vanish and the azimuth has
    // no meaning; its range is still checked below.
    if (c.az >= 0) {
      EXPECT_NEAR(l.az_deg, c.az, 1e-9) << c.what;
    }
    EXPECT_NEAR(l.el_deg, c.el, 1e-9) << c.what;
    EXPECT_GE(l.az_deg, 0) << c.what;
    EXPECT_LT(l.az_deg, 360) << c.what;
  }
}

TEST(LookTest, RangeAndRangeRate) {
  const Observer o{45, 10, 0.2};
  const Vec3 base = o.Ecef();
  StateVector s;
  // A 3-4-5 triangle: the distance is 500 km and the rate is (300 * 3 + 400 * 4) / 500 = 5 km/s.
  s.position = {base[0] + 300, base[1] - 400, base[2]};
  s.velocity = {3, -4, 0};  // straight away from the observer
  Look l = LookFrom(o, Time::FromUnix(0), s);
  EXPECT_NEAR(l.range_km, 500, 1e-9);
  EXPECT_NEAR(l.range_rate, 5, 1e-12);
  s.velocity = {-3, 4, 0};
  l = LookFrom(o, Time::FromUnix(0), s);
  EXPECT_NEAR(l.range_rate, -5, 1e-12);
}

}  // namespace
}  // namespace brm::satpass
