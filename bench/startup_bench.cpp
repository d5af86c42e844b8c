// Whole commands, from the start of the process to its end, against
// zimsearch from zim-tools:
//
// - BM_Version: `brindlemarsh --version` against `zimsearch --version`
//   (goal: under 10 ms);
// - BM_SearchCommand: `brindlemarsh search <query>` on the manual-page book
//   (bench/man_corpus.h, BRM_BENCH_ARTICLES articles, default 50,000) with its
//   index, one process per query, against `zimsearch <book> <query>` (all hits,
//   no snippets) on the same book's own index, warm (goal: under 40 ms).
//
// Each iteration runs every query (or the version) once with both programs;
// counters are medians over all runs: ms ours, zimsearch_ms theirs, ratio
// theirs / ours (above 1: we are faster). The machine is shared: figures
// vary from run to run, the ratio less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "man_corpus.h"
#include "programs.h"

namespace {

namespace fs = std::filesystem;
using brm::bench::Program;
using brm::bench::RunMeasured;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Runs {
  std::vector<double> ours, theirs;
  void Report(benchmark::State& state) const {
    state.counters["ms"] = Median(ours);
    state.counters["zimsearch_ms"] = Median(theirs);
    state.counters["ratio"] = Median(theirs) / Median(ours);
  }
};

// Times one run of argv in milliseconds; a failed run stops the benchmark.
bool Time(benchmark::State& state, const std::vector<std::string>& argv,
          std::vector<double>& into) {
  const brm::bench::Child c = RunMeasured(argv);
  if (c.status != 0) {
    state.SkipWithError((argv[0] + " failed").c_str());
    return false;
  }
  into.push_back(c.seconds * 1e3);
  return true;
}

void BM_Version(benchmark::State& state) {
  Runs r;
  for (auto _ : state) {
    if (!Time(state, {Program(), "--version"}, r.ours)) return;
    if (!Time(state, {"zimsearch", "--version"}, r.theirs)) return;
    state.SetIterationTime(r.ours.back() / 1e3);
  }
  r.Report(state);
}
BENCHMARK(BM_Version)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SearchCommand(benchmark::State& state) {
  const char* env = std::getenv("BRM_BENCH_ARTICLES");
  const int n = env != nullptr ? std::max(100, std::atoi(env)) : 50000;
  const brm::bench::Corpus book = brm::bench::MakeCorpus(
      (brm::bench::BenchDir() / ("man-corpus-" + std::to_string(n))).string(),
      n);
  const std::vector<std::string> queries = brm::bench::Queries();
  Runs r;
  for (auto _ : state) {
    for (const std::string& q : queries) {
      if (!Time(state, {Program(), "--data", book.data, "search", q}, r.ours) ||
          !Time(state, {"zimsearch", book.zim, q}, r.theirs)) {
        return;
      }
    }
    state.SetIterationTime(Median(r.ours) / 1e3);
  }
  r.Report(state);
}
BENCHMARK(BM_SearchCommand)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
