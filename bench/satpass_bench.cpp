// SGP4 propagation rate and a 48-hour pass search, next to python3-sgp4 on
// the same element set when /usr/bin/python3 can import it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "satpass/satellite.h"
#include "satpass/test_tles.h"

namespace {

using brm::satpass::NewSatellite;
using brm::satpass::Observer;
using brm::satpass::ParseTLE;
using brm::satpass::Satellite;

using brm::satpass::testing::kIss1;
using brm::satpass::testing::kIss2;
using brm::satpass::testing::kIssName;

Satellite Iss() {
  auto tle = ParseTLE(kIssName, kIss1, kIss2);
  if (!tle.ok()) std::abort();
  auto sat = NewSatellite(*tle);
  if (!sat.ok()) std::abort();
  return std::move(sat).value();
}

void BM_Propagate(benchmark::State& state) {
  const Satellite sat = Iss();
  double t = 0;
  for (auto _ : state) {
    auto s = sat.PropagateMinutes(t);
    benchmark::DoNotOptimize(s);
    t += 0.5;
    if (t > 1440) t = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Propagate);

void BM_LookAt(benchmark::State& state) {
  const Satellite sat = Iss();
  const Observer london{51.5, -0.1, 0};
  brm::Time t = sat.tle().epoch;
  for (auto _ : state) {
    auto l = sat.LookAt(t, london);
    benchmark::DoNotOptimize(l);
    t = t.Add(std::chrono::seconds(20));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookAt);

// What the pass list of the satellite page costs: 48 hours at 20 s steps.
void BM_PassSearch48h(benchmark::State& state) {
  const Satellite sat = Iss();
  const Observer london{51.5, -0.1, 0};
  const brm::Time from = sat.tle().epoch;
  size_t passes = 0;
  for (auto _ : state) {
    auto p = sat.Passes(from, from.Add(std::chrono::hours(48)), {}, 0, london,
                        0, 10);
    if (!p.ok()) {
      state.SkipWithError(p.error().text().c_str());
      return;
    }
    passes = p->size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["passes"] = static_cast<double>(passes);
}
BENCHMARK(BM_PassSearch48h)->Unit(benchmark::kMillisecond);

// python3-sgp4 on the same set, timed by a helper script beside this file;
// its rate is reported as a counter. Skipped when the package is missing.
void BM_PythonSgp4Reference(benchmark::State& state) {
  const std::filesystem::path script =
      std::filesystem::path(__FILE__).parent_path() /
      "satpass_sgp4_reference.py";
  const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" +
                          kIss1 + "' '" + kIss2 + "' 1.0 2>/dev/null";
  std::string kind;
  double rate = 0;
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) break;
    char word[64] = {0};
    if (std::fscanf(p, "%63s %lf", word, &rate) != 2) rate = 0;
    kind = word;
    ::pclose(p);
  }
  if (rate <= 0) {
    state.SkipWithError("python3-sgp4 is not available");
    return;
  }
  state.SetLabel("python3-sgp4 " + kind);
  state.counters["props_per_s"] = rate;
}
BENCHMARK(BM_PythonSgp4Reference)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
