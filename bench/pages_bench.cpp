// Reading and searching one large book, `brindlemarsh serve` against
// kiwix-serve, in the same run on the same archive: 50,000 articles of
// manual-page English (man_corpus.h; BRM_PAGES_BENCH_ARTICLES to change
// the count) with our full-text index beside it and the archive's own
// index inside it for kiwix-serve.
//
//   BM_Articles     random articles under /content/ (kiwix-serve: its
//                   article URL /<book>/<path>) from 32 clients for 10 s:
//                   rps and p99_ms are ours, kiwix_* theirs; ratio is our
//                   rate over theirs. Goal: ratio >= 3 at a p99 no higher.
//   BM_SearchOne    20 fixed queries, 5 rounds, one at a time: our
//                   /api/search against kiwix-serve's search page. Goal:
//                   our median and p99 at most a fifth of theirs
//                   (median_ratio and p99_ratio, theirs over ours, >= 5).
//   BM_SearchLoad   the same queries from 32 clients for 10 s: searches per
//                   second. Goal: ratio >= 10.
//   BM_Suggest      20 title prefixes, 5 rounds, one at a time: our
//                   /api/suggest against kiwix-serve's /suggest. Goal: our
//                   median under 20 ms.
//
// Both programs run as the user would start them (kiwix-serve with its
// default settings); the load generator is http_load.h.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/url.h"
#include "cmd/brindlemarsh/testing/http.h"
#include "cmd/brindlemarsh/testing/run.h"
#include "http_load.h"
#include "man_corpus.h"
#include "programs.h"

namespace {

using brm::bench::LoadResult;
using brm::cli::testing::FreePort;
using brm::cli::testing::Process;

constexpr int kClients = 32;
constexpr auto kLoadTime = std::chrono::seconds(10);
constexpr int kRounds = 5;

const std::vector<std::string>& Queries() {
  static const auto* q = new std::vector<std::string>{"file system",
                                                      "network interface",
                                                      "print version",
                                                      "configuration file",
                                                      "user password",
                                                      "standard output",
                                                      "environment variable",
                                                      "kernel module",
                                                      "default value",
                                                      "signal handler",
                                                      "memory allocation",
                                                      "shell script",
                                                      "regular expression",
                                                      "command line options",
                                                      "time zone",
                                                      "directory tree",
                                                      "error message",
                                                      "socket connection",
                                                      "character set",
                                                      "log file"};
  return *q;
}

using brm::bench::Program;

// Waits until GET path answers 200; false after 60 s.
bool Ready(int port, const std::string& path) {
  for (int i = 0; i < 6000; ++i) {
    std::string a = brm::cli::testing::Get(port, path);
    if (a.size() > 12 && a.compare(9, 3, "200") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The corpus and both servers, started once for every benchmark.
struct Servers {
  brm::bench::Corpus corpus;
  int ours = 0;
  int kiwix = 0;
  std::unique_ptr<Process> us;
  std::unique_ptr<Process> them;

  Servers() {
    const char* env = std::getenv("BRM_PAGES_BENCH_ARTICLES");
    const int n = env != nullptr ? std::atoi(env) : 50000;
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    corpus = brm::bench::MakeCorpus(
        (self.parent_path() / ("man-corpus-" + std::to_string(n))).string(), n);
    ours = FreePort();
    std::ofstream(corpus.data + "/config.json")
        << "{\"listen\": \"127.0.0.1:" << ours << "\"}\n";
    us = std::make_unique<Process>(
        Program(), std::vector<std::string>{"--data", corpus.data, "serve"});
    kiwix = FreePort();
    them = std::make_unique<Process>(
        "/usr/bin/kiwix-serve",
        std::vector<std::string>{"--address", "127.0.0.1", "--port",
                                 std::to_string(kiwix), corpus.zim});
    if (!Ready(ours, "/credits") || !Ready(kiwix, "/")) {
      std::fprintf(stderr, "a server did not start\n%s\n", us->err().c_str());
      std::exit(1);
    }
  }
  ~Servers() {
    for (Process* p : {us.get(), them.get()}) {
      p->Signal(SIGINT);
      if (p->Wait(std::chrono::seconds(10)) < 0) p->Signal(SIGKILL);
    }
  }

  // The article URL of article i on each server.
  std::string Ours(size_t i) const {
    return "/content/bench/" + corpus.articles[i].path;
  }
  std::string Theirs(size_t i) const {
    return "/bench/" + corpus.articles[i].path;
  }
};

Servers& Get() {
  static Servers* s = new Servers;
  return *s;
}

// Counters of one side: its rate or latencies, prefixed for kiwix-serve.
void Report(benchmark::State& state, const std::string& prefix, LoadResult& r) {
  state.counters[prefix + "rps"] = r.PerSecond();
  state.counters[prefix + "median_ms"] = r.Percentile(50);
  state.counters[prefix + "p99_ms"] = r.Percentile(99);
  state.counters[prefix + "failed"] = static_cast<double>(r.failed);
}

void BM_Articles(benchmark::State& state) {
  Servers& s = Get();
  const size_t n = s.corpus.articles.size();
  LoadResult us, them;
  for (auto _ : state) {
    auto pick = [n](std::mt19937_64& rng) { return rng() % n; };
    us = brm::bench::RunLoad(s.ours, kClients, kLoadTime,
                             [&](auto& rng) { return s.Ours(pick(rng)); });
    them = brm::bench::RunLoad(s.kiwix, kClients, kLoadTime,
                               [&](auto& rng) { return s.Theirs(pick(rng)); });
  }
  Report(state, "", us);
  Report(state, "kiwix_", them);
  state.counters["ratio"] = us.PerSecond() / them.PerSecond();
}
BENCHMARK(BM_Articles)->Iterations(1)->Unit(benchmark::kSecond);

std::vector<std::string> SearchTargets(bool ours) {
  std::vector<std::string> t;
  for (const std::string& q : Queries()) {
    t.push_back(ours ? "/api/search?q=" + brm::QueryEscape(q)
                     : "/search?content=bench&pattern=" + brm::QueryEscape(q));
  }
  return t;
}

void BM_SearchOne(benchmark::State& state) {
  Servers& s = Get();
  LoadResult us, them;
  for (auto _ : state) {
    // One round first, so that both start with the index pages cached.
    brm::bench::Sequential(s.ours, SearchTargets(true), 1);
    brm::bench::Sequential(s.kiwix, SearchTargets(false), 1);
    us = brm::bench::Sequential(s.ours, SearchTargets(true), kRounds);
    them = brm::bench::Sequential(s.kiwix, SearchTargets(false), kRounds);
  }
  Report(state, "", us);
  Report(state, "kiwix_", them);
  state.counters["median_ratio"] = them.Percentile(50) / us.Percentile(50);
  state.counters["p99_ratio"] = them.Percentile(99) / us.Percentile(99);
}
BENCHMARK(BM_SearchOne)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SearchLoad(benchmark::State& state) {
  Servers& s = Get();
  LoadResult us, them;
  const std::vector<std::string> ours = SearchTargets(true);
  const std::vector<std::string> theirs = SearchTargets(false);
  for (auto _ : state) {
    us = brm::bench::RunLoad(s.ours, kClients, kLoadTime, [&](auto& rng) {
      return ours[rng() % ours.size()];
    });
    them = brm::bench::RunLoad(s.kiwix, kClients, kLoadTime, [&](auto& rng) {
      return theirs[rng() % theirs.size()];
    });
  }
  Report(state, "", us);
  Report(state, "kiwix_", them);
  state.counters["ratio"] = us.PerSecond() / them.PerSecond();
}
BENCHMARK(BM_SearchLoad)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Suggest(benchmark::State& state) {
  Servers& s = Get();
  // Prefixes of 20 titles spread over the book, 3 to 6 letters long.
  std::vector<std::string> ours, theirs;
  const size_t n = s.corpus.articles.size();
  for (size_t i = 0; i < 20; ++i) {
    const std::string& title = s.corpus.articles[i * (n / 20)].title;
    const std::string prefix =
        title.substr(0, std::min<size_t>(title.size(), 3 + i % 4));
    ours.push_back("/api/suggest?q=" + brm::QueryEscape(prefix));
    theirs.push_back("/suggest?content=bench&term=" + brm::QueryEscape(prefix));
  }
  LoadResult us, them;
  for (auto _ : state) {
    brm::bench::Sequential(s.ours, ours, 1);
    brm::bench::Sequential(s.kiwix, theirs, 1);
    us = brm::bench::Sequential(s.ours, ours, kRounds);
    them = brm::bench::Sequential(s.kiwix, theirs, kRounds);
  }
  Report(state, "", us);
  Report(state, "kiwix_", them);
  state.counters["median_ratio"] = them.Percentile(50) / us.Percentile(50);
}
BENCHMARK(BM_Suggest)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
