#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "satpass/satellite.h"

namespace brm::satpass {
namespace {

struct Row {
  double minutes;
  StateVector state;
};

// tcppver.out: "NNNNN xx" headers, each followed by its rows.
std::map<int, std::vector<Row>> ReadReference(const std::string& text) {
  std::map<int, std::vector<Row>> out;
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
      EXPECT_TRUE(tle.error().Is(kErrChecksum)) << tle.error().text();
      continue;
    }
    auto sat = NewSatellite(*tle);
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
    ASSERT_LE(rows.size(), times.size());
    for (size_t i = 0; i < rows.size(); ++i) {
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
    auto failed = sat->PropagateMinutes(times[rows.size()]);
    ASSERT_FALSE(failed.ok());
    const std::string& text = failed.error().text();
    EXPECT_TRUE(text.starts_with(end->second.prefix) &&
                text.ends_with(end->second.suffix))
        << text;
  }
  EXPECT_EQ(near_earth, 9);
  EXPECT_GT(deep_space, 20);
}

}  // namespace
}  // namespace brm::satpass
