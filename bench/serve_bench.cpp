// `brindlemarsh serve` against kiwix-serve on the same books: the time from
// starting the program to its first successful answer, and its resident
// memory once it idles after that answer. The books are 20 generated small
// archives (BRM_SERVE_BENCH_BOOKS, default 20) with their full-text indexes
// in a zim folder made once in a temporary folder, plus the field guide that
// serve keeps there; kiwix-serve gets every archive of the same folder.
//
// Each iteration starts and stops both programs in turn. Counters: ms and
// rss_mb are ours, kiwix_ms and kiwix_rss_mb kiwix-serve's, ratio and
// rss_ratio theirs divided by ours (above 1: we start faster, use less).
// Targets: ready in under 300 ms and under 60 MB idle with 20 books.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "cmd/brindlemarsh/testing/http.h"
#include "cmd/brindlemarsh/testing/run.h"
#include "fieldguide/fieldguide.h"
#include "index/build.h"
#include "index/path.h"
#include "zim/archive.h"
#include "zim/zimwriter/writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using brm::cli::testing::FreePort;
using brm::cli::testing::Process;

// The status of one GET, or 0 when nothing answers yet.
int Status(int port, const std::string& path) {
  std::string answer = brm::cli::testing::Get(port, path);
  return answer.size() > 12 ? std::atoi(answer.c_str() + 9)
                            : 0;  // "HTTP/1.1 200"
}

long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::string Program() {
  if (const char* bin = std::getenv("BRINDLEMARSH_BIN")) return bin;
  // bench/serve_bench sits beside src/ in the build folder.
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() /
          "src/cmd/brindlemarsh/brindlemarsh")
      .string();
}

struct Books {
  std::string dir;  // the data folder
  std::string zim;
  std::vector<std::string> archives;

  Books() {
    char tmpl[] = "/tmp/brm-serve-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    zim = dir + "/zim";
    const std::string index = dir + "/index";
    std::filesystem::create_directories(zim);
    std::filesystem::create_directories(index);
    const char* env = std::getenv("BRM_SERVE_BENCH_BOOKS");
    int books = env != nullptr ? std::atoi(env) : 20;
    std::mt19937_64 rng(3);
    for (int b = 0; b < books; ++b) {
      std::vector<brm::zimwriter::Item> items;
      for (int i = 0; i < 200; ++i) {
        std::string body = "<html><head><title>Page " + std::to_string(i) +
                           "</title></head><body><h1>Page</h1><p>";
        for (int w = 0; w < 150; ++w)
          body += "word" + std::to_string(rng() % 5000) + " ";
        items.push_back(brm::zimwriter::Content(
            'C', "p/" + std::to_string(i), "Page " + std::to_string(i),
            "text/html", body + "</p></body></html>"));
      }
      items.push_back(
          brm::zimwriter::Metadata("Title", "Book " + std::to_string(b)));
      brm::zimwriter::Options options;
      options.main_page = "p/0";
      std::string path = zim + "/book" + std::to_string(100 + b) + ".zim";
      if (!brm::zimwriter::Write(path, items, options).ok()) std::abort();
      auto a = brm::zim::Open(path);
      if (!a.ok() || !brm::index::Build(brm::Context::Background(), **a,
                                        brm::index::Path(index, **a))
                          .ok()) {
        std::abort();
      }
    }
    // serve writes the field guide when it is missing: it is there already,
    // as on every start after the first.
    if (!brm::fieldguide::Ensure(brm::Context::Background(), zim, index).ok()) {
      std::abort();
    }
    for (const auto& e : std::filesystem::directory_iterator(zim)) {
      if (e.path().extension() == ".zim") archives.push_back(e.path().string());
    }
  }
  ~Books() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Books& Get() {
  static Books b;
  return b;
}

struct Run {
  double ms = -1;
  double rss_mb = -1;
};

// Starts a program, times it to its first answer of status 200 on path,
// lets it idle for half a second, reads its memory and stops it.
Run StartAndMeasure(const std::vector<std::string>& argv, int port,
                    const std::string& path) {
  Run run;
  auto t0 = Clock::now();
  Process p(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
  while (Clock::now() - t0 < std::chrono::seconds(30)) {
    if (Status(port, path) == 200) {
      run.ms =
          std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    if (p.Wait(std::chrono::milliseconds(0)) >= 0) break;  // it ended
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  run.rss_mb = static_cast<double>(RssKiB(p.pid())) / 1024.0;
  p.Signal(SIGINT);
  if (p.Wait(std::chrono::seconds(10)) < 0) p.Signal(SIGKILL);
  return run;
}

void BM_StartToFirstAnswer(benchmark::State& state) {
  Books& b = Get();
  double ours = 0, theirs = 0, rss = 0, their_rss = 0;
  for (auto _ : state) {
    int port = FreePort();
    std::ofstream(b.dir + "/config.json")
        << "{\"listen\": \"127.0.0.1:" << port << "\"}\n";
    Run us = StartAndMeasure({Program(), "--data", b.dir, "serve"}, port,
                             "/credits");
    int kport = FreePort();
    std::vector<std::string> kiwix = {"/usr/bin/kiwix-serve", "--address",
                                      "127.0.0.1", "--port",
                                      std::to_string(kport)};
    kiwix.insert(kiwix.end(), b.archives.begin(), b.archives.end());
    Run them = StartAndMeasure(kiwix, kport, "/");
    if (us.ms < 0 || them.ms < 0) {
      state.SkipWithError("a server did not answer within 30 s");
      return;
    }
    state.SetIterationTime(us.ms / 1000.0);
    ours += us.ms;
    theirs += them.ms;
    rss += us.rss_mb;
    their_rss += them.rss_mb;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["books"] = static_cast<double>(b.archives.size());
  state.counters["ms"] = ours / n;
  state.counters["kiwix_ms"] = theirs / n;
  state.counters["ratio"] = theirs / ours;
  state.counters["rss_mb"] = rss / n;
  state.counters["kiwix_rss_mb"] = their_rss / n;
  state.counters["rss_ratio"] = their_rss / rss;
}
BENCHMARK(BM_StartToFirstAnswer)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
