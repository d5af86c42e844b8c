/*
 * Checks the satellite propagator against published reference runs and against edge cases made by
 * editing one ISS element set. The reference test parses two text files, rebuilds each run's time
 * steps, compares position and velocity row by row, and then checks that a run which stops early
 * does so with the expected error. The other tests build a satellite from two lines through one
 * helper and look at refused deep-space orbits, zero eccentricity, decay, and time counted from
 * the epoch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "satpass/satellite.h"
#include "satpass/test_tles.h"

namespace brm::satpass {
namespace {

struct Row {
  double minutes;
  StateVector state;
};

// tcppver.out: "NNNNN xx" headers, each followed by its rows.
std::map<int, std::vector<Row>> ReadReference(const std::string& text) {
  std::map<int, std::vector<Row>> out;
  // Points into the map entry being filled. Nodes of a std::map do not move, so the pointer stays
  // valid while later satellites are added.
  std::vector<Row>* rows = nullptr;
  for (const std::string& line : Split(text, "\n")) {
    std::vector<std::string> f = Fields(line);
    if (f.empty()) continue;
    if (f.size() == 2 && f[1] == "xx") {
      int n = static_cast<int>(*ParseInt(f[0]));
      // A second run of the same satellite is a deep-space case; keep the
      // first.
      rows = out.count(n) ? nullptr : &out[n];
      continue;
    }
    // Rows before the first header and rows of a repeated satellite are dropped here. A kept row
    // needs seven fields: the minutes, three of position and three of velocity.
    if (rows == nullptr || f.size() < 7) continue;
    Row r;
    r.minutes = *ParseFloat(f[0]);
    for (int i = 0; i < 3; ++i) {
      r.state.position[i] = *ParseFloat(f[1 + i]);
      r.state.velocity[i] = *ParseFloat(f[4 + i]);
    }
    rows->push_back(r);
  }
  return out;
}

struct Case {
  std::string line1, line2;
  double start, stop, step;
};

std::vector<Case> ReadCases(const std::string& text) {
  std::vector<Case> out;
  std::string line1;
  for (std::string line : Split(text, "\n")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
      line.pop_back();
    }
    if (line.rfind("1 ", 0) == 0) {
      line1 = line;
    } else if (line.rfind("2 ", 0) == 0) {
      // The run's start, stop and step stand after the 69 columns of the element line. substr
      // throws on a shorter line, while one of exactly 69 gives no fields and fails the size
      // check.
      std::vector<std::string> run = Fields(line.substr(69));
      EXPECT_EQ(run.size(), 3u) << line;
      if (run.size() != 3) continue;
      out.push_back({line1, line, *ParseFloat(run[0]), *ParseFloat(run[1]),
                     *ParseFloat(run[2])});
    }
  }
  return out;
}

// The times of the reference run: the epoch, then start to stop by step,
// the last step cut to stop.
std::vector<double> RunTimes(const Case& c) {
  std::vector<double> times = {0};
  double t = c.start;
  // Stepping back once makes the loop's first addition land on start itself; a start of 0 needs no
  // such step, as the epoch is already in the list. With start 120, stop 300 and step 100 the
  // times are 0, 120, 220 and 300.
  if (std::fabs(t) > 1e-8) t -= c.step;
  while (t < c.stop) {
    t += c.step;
    if (t > c.stop) t = c.stop;
    times.push_back(t);
  }
  return times;
}

// How the reference runs that stop early end (the published code's error 1,
// mean eccentricity out of range, and error 6, decayed), as the start and
// end of our text; the eccentricity's value is not part of the reference.
struct RunEnd {
  std::string prefix, suffix;
};
const std::map<int, RunEnd> kRunEnd = {
    {22312, {"satpass: eccentricity ", " out of range at 494.2 min"}},
    {28350, {"satpass: eccentricity ", " out of range at 1560.0 min"}},
    {28872, {"satpass: satellite decayed at 55.0 min", ""}},
    {29141, {"satpass: satellite decayed at 440.0 min", ""}},
};

TEST(Sgp4Test, MatchesPublishedVerificationRuns) {
  auto tle_text = ReadFile("testdata/SGP4-VER.TLE");
  auto out_text = ReadFile("testdata/tcppver.out");
  ASSERT_TRUE(tle_text.ok() && out_text.ok());
  const auto reference = ReadReference(*out_text);
  int near_earth = 0;
  int deep_space = 0;
  for (const Case& c : ReadCases(*tle_text)) {
    SCOPED_TRACE(c.line1);
    auto tle = ParseTLE("", c.line1, c.line2);
    if (!tle.ok()) {
      // The set of error-code cases carries deliberate checksum faults.
      EXPECT_TRUE(tle.error().Is(ErrChecksum)) << tle.error().text();
      continue;
    }
    auto sat = NewSatellite(*tle);
    // The only refusal accepted is the deep-space one, so any other construction error fails the
    // test.
    if (!sat.ok()) {
      EXPECT_EQ(sat.error().text(),
                "satpass: deep-space orbit (period >= 225 min) not supported");
      ++deep_space;
      continue;
    }
    ++near_earth;
    auto ref = reference.find(tle->catalog_number);
    ASSERT_NE(ref, reference.end());
    const std::vector<Row>& rows = ref->second;
    const std::vector<double> times = RunTimes(c);
    // Fewer rows than times means that the reference run stopped early; more would mean that the
    // times were rebuilt wrongly.
    ASSERT_LE(rows.size(), times.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      // Confirms the rebuilt time against the reference before states are compared, so a schedule
      // mistake is not taken for a propagation error.
      ASSERT_NEAR(rows[i].minutes, times[i], 1e-6);
      auto got = sat->PropagateMinutes(times[i]);
      ASSERT_TRUE(got.ok()) << times[i] << ": " << got.error().text();
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(got->position[k], rows[i].state.position[k], 1e-3)
            << "t=" << times[i] << " axis " << k;
        EXPECT_NEAR(got->velocity[k], rows[i].state.velocity[k], 1e-6)
            << "t=" << times[i] << " axis " << k;
      }
    }
    auto end = kRunEnd.find(tle->catalog_number);
    if (rows.size() == times.size()) {
      EXPECT_EQ(end, kRunEnd.end()) << "run was expected to stop early";
      continue;
    }
    ASSERT_NE(end, kRunEnd.end()) << "run stops early without a known cause";
    // The first time without a reference row is where the propagator has to fail. For satellite
    // 28872 the message must give decay at 55.0 min.
    auto failed = sat->PropagateMinutes(times[rows.size()]);
    ASSERT_FALSE(failed.ok());
    const std::string& text = failed.error().text();
    EXPECT_TRUE(text.starts_with(end->second.prefix) &&
                text.ends_with(end->second.suffix))
        << text;
  }
  // Guards against a test that passes because cases were skipped or never read.
  EXPECT_EQ(near_earth, 9);
  EXPECT_GT(deep_space, 20);
}

}  // namespace
}  // namespace brm::satpass

namespace brm::satpass {
namespace {

using testing::Edit;
using testing::kIss1;
using testing::kIss2;

Result<Satellite> Build(const std::string& l1, const std::string& l2) {
  auto tle = ParseTLE("", l1, l2);
  if (!tle.ok()) return tle.error();
  return NewSatellite(*tle);
}

double Norm(const Vec3& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

TEST(Sgp4Test, NearEarthBuildsAndDeepSpaceIsRefused) {
  auto iss = Build(kIss1, kIss2);
  ASSERT_TRUE(iss.ok()) << iss.error().text();
  // The mean motion is in radians per minute, so a full turn divided by it gives the period in
  // minutes.
  const double period = 2 * 3.14159265358979 / iss->brouwer_mean_motion();
  EXPECT_NEAR(period, 91.6, 0.2);
  EXPECT_FALSE(iss->simplified_drag());
  auto at_epoch = iss->PropagateMinutes(0);
  ASSERT_TRUE(at_epoch.ok());
  EXPECT_NEAR(Norm(at_epoch->position), 6720, 30);
  EXPECT_NEAR(Norm(at_epoch->velocity), 7.7, 0.1);

  // The edited field is in revolutions per day. 6.4 of them make a period of 1440 / 6.4 = 225
  // minutes, right at the limit, which must be refused as well.
  struct {
    const char* what;
    std::string motion;
  } refused[] = {{"geostationary", " 1.00270000"},
                 {"225 minutes", " 6.40000000"}};
  for (const auto& c : refused) {
    auto sat = Build(kIss1, Edit(kIss2, 53, c.motion));
    ASSERT_FALSE(sat.ok()) << c.what;
    EXPECT_EQ(sat.error().text(),
              "satpass: deep-space orbit (period >= 225 min) not supported");
  }
}

TEST(Sgp4Test, ZeroEccentricityPropagates) {
  auto sat = Build(kIss1, Edit(kIss2, 27, "0000000"));
  ASSERT_TRUE(sat.ok()) << sat.error().text();
  for (double t : {0.0, 45.0, 1440.0}) {
    auto s = sat->PropagateMinutes(t);
    ASSERT_TRUE(s.ok()) << t << ": " << s.error().text();
    EXPECT_GT(Norm(s->position), 6378.135);
  }
}

TEST(Sgp4Test, ConstructorReturnsTheEpochStepsError) {
  // Perigee inside the Earth, at perigee at the epoch.
  std::string l2 = Edit(kIss2, 27, "1000000");
  l2 = Edit(l2, 35, "  0.0000  0.0000");
  auto sat = Build(kIss1, l2);
  ASSERT_FALSE(sat.ok());
  EXPECT_EQ(sat.error().text(), "satpass: satellite decayed at 0.0 min");
}

TEST(Sgp4Test, HeavyDragEndsInAnErrorNotInsideTheEarth) {
  // A low orbit with a large B*: simplified and full drag models.
  for (const char* motion : {"16.20000000", "15.90000000"}) {
    // The B* field reads as 0.5e-1, that is 0.05.
    auto sat = Build(Edit(kIss1, 54, " 50000-1"), Edit(kIss2, 53, motion));
    ASSERT_TRUE(sat.ok()) << motion << ": " << sat.error().text();
    bool ended = false;
    // Steps of ten minutes for at most a year, so the test ends even if the orbit never decays.
    for (double t = 0; t < 60 * 24 * 365; t += 10) {
      auto s = sat->PropagateMinutes(t);
      if (!s.ok()) {
        const std::string& text = s.error().text();
        EXPECT_TRUE(text.starts_with("satpass: satellite decayed at ") ||
                    text.starts_with("satpass: eccentricity "))
            << text;
        ended = true;
        break;
      }
      // A state below the surface must come back as an error, not as a position.
      ASSERT_GE(Norm(s->position), 6378.135) << motion << " t=" << t;
    }
    EXPECT_TRUE(ended) << motion;
    // The model stays usable for other times.
    EXPECT_TRUE(sat->PropagateMinutes(0).ok());
  }
}

TEST(Sgp4Test, PropagateCountsFromTheEpoch) {
  auto sat = Build(kIss1, kIss2);
  ASSERT_TRUE(sat.ok());
  // Both calls must arrive at the same number of minutes, so the results are compared without a
  // tolerance. The second pair does the same for a time before the epoch, where the minutes are
  // negative.
  const Time later = sat->tle().epoch.Add(std::chrono::minutes(90));
  auto a = sat->Propagate(later);
  auto b = sat->PropagateMinutes(90);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->position, b->position);
  auto before = sat->Propagate(sat->tle().epoch.Add(-std::chrono::hours(6)));
  auto back = sat->PropagateMinutes(-360);
  ASSERT_TRUE(before.ok() && back.ok());
  EXPECT_EQ(before->velocity, back->velocity);
}

}  // namespace
}  // namespace brm::satpass
