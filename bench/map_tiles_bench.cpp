// Map tiles from `brindlemarsh serve` under 32 concurrent clients, next to
// kiwix-serve answering one static entry of the same size from a ZIM
// archive (the nearest peer here: a small binary answer read from an
// archive file).
//
// The archive holds 1024 tiles of 16 KiB each (zoom 10, a 32 x 32 block,
// stored uncompressed, so that they pass through as stored); the clients
// ask for them at random. The load comes from http_load.h: each client
// keeps its connection open while the server allows it (kiwix-serve closes
// it after every answer, so its clients connect again for each request).
// Both programs are warmed up with one round first.
//
// Counters: rps and p99_ms are ours, kiwix_rps and kiwix_p99_ms
// kiwix-serve's; ratio is our requests per second divided by theirs (above
// 1: we answer more), p99_ratio their 99th-percentile latency divided by
// ours (above 1: ours is lower).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "cmd/brindlemarsh/testing/http.h"
#include "cmd/brindlemarsh/testing/run.h"
#include "fieldguide/fieldguide.h"
#include "http_load.h"
#include "pmtiles/testing/writer.h"
#include "programs.h"
#include "zim/zimwriter/writer.h"

namespace {

using brm::bench::Clock;
using brm::bench::LoadResult;
using brm::bench::Program;
using brm::cli::testing::FreePort;
using brm::cli::testing::Process;

constexpr int kClients = 32;
constexpr int kSide = 32;  // tiles per side of the block at zoom 10
constexpr size_t kTileBytes = 16 * 1024;
constexpr auto kRunFor = std::chrono::seconds(3);

// Bytes that do not compress, so that no side gains by compressing.
std::string Noise(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

struct Data {
  std::string dir;  // brindlemarsh's data folder, with maps/bench.pmtiles
  std::string zim;  // kiwix-serve's archive

  Data() {
    char tmpl[] = "/tmp/brm-map-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    std::filesystem::create_directories(dir + "/maps");
    std::mt19937_64 rng(7);
    std::vector<brm::pmtiles::testing::TileBytes> tiles;
    for (uint32_t x = 0; x < kSide; ++x) {
      for (uint32_t y = 0; y < kSide; ++y) {
        tiles.push_back({10, 500 + x, 300 + y, Noise(rng, kTileBytes)});
      }
    }
    brm::pmtiles::testing::Layout l;
    l.tile_compression = 1;  // none
    l.min_zoom = 10;
    l.max_zoom = 10;
    std::ofstream(dir + "/maps/bench.pmtiles", std::ios::binary)
        << brm::pmtiles::testing::BuildTiles(l, std::move(tiles));
    // serve writes the field guide when it is missing: it is there already,
    // as on every start after the first.
    std::filesystem::create_directories(dir + "/zim");
    std::filesystem::create_directories(dir + "/index");
    if (!brm::fieldguide::Ensure(brm::Context::Background(), dir + "/zim",
                                 dir + "/index")
             .ok()) {
      std::abort();
    }
    zim = dir + "/bench.zim";
    brm::zimwriter::Options options;
    options.main_page = "tile";
    if (!brm::zimwriter::Write(
             zim,
             {brm::zimwriter::Content('C', "tile", "Tile",
                                      "application/octet-stream",
                                      Noise(rng, kTileBytes)),
              brm::zimwriter::Metadata("Title", "Bench")},
             options)
             .ok()) {
      std::abort();
    }
  }
  ~Data() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Data& Files() {
  static Data d;
  return d;
}

// Waits until path answers 200, at most 60 s. Returns "" then, else the
// last answer's first line.
std::string WaitFor(int port, const std::string& path) {
  const auto t0 = Clock::now();
  std::string a;
  while (Clock::now() - t0 < std::chrono::seconds(60)) {
    a = brm::cli::testing::Get(port, path);
    if (a.size() > 12 && std::atoi(a.c_str() + 9) == 200) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return a.empty() ? "no answer" : a.substr(0, a.find('\r'));
}

void Stop(Process& p) {
  p.Signal(SIGINT);
  if (p.Wait(std::chrono::seconds(10)) < 0) p.Signal(SIGKILL);
}

// A load of kClients clients for kRunFor, after as long a warm-up.
LoadResult Load(int port, const brm::bench::Targets& next) {
  brm::bench::RunLoad(port, kClients, kRunFor, next);
  return brm::bench::RunLoad(port, kClients, kRunFor, next);
}

void BM_TilesUnderLoad(benchmark::State& state) {
  Data& d = Files();
  std::vector<std::string> tiles;
  for (int x = 0; x < kSide; ++x) {
    for (int y = 0; y < kSide; ++y) {
      tiles.push_back("/maps/bench/10/" + std::to_string(500 + x) + "/" +
                      std::to_string(300 + y) + ".mvt");
    }
  }
  // kiwix-serve answers an entry at /<book>/<path>, the book named after
  // its file.
  const std::string entry = "/bench/tile";
  LoadResult ours, theirs;
  for (auto _ : state) {
    int port = FreePort();
    std::ofstream(d.dir + "/config.json")
        << "{\"listen\": \"127.0.0.1:" << port << "\"}\n";
    Process us(Program(), {"--data", d.dir, "serve"});
    if (std::string e = WaitFor(port, tiles[0]); !e.empty()) {
      state.SkipWithError(
          ("brindlemarsh serve, " + tiles[0] + ": " + e).c_str());
      Stop(us);
      return;
    }
    ours = Load(port, [&](std::mt19937_64& rng) {
      return tiles[rng() % tiles.size()];
    });
    Stop(us);

    int kport = FreePort();
    Process them("/usr/bin/kiwix-serve", {"--address", "127.0.0.1", "--port",
                                          std::to_string(kport), d.zim});
    if (std::string e = WaitFor(kport, entry); !e.empty()) {
      state.SkipWithError(("kiwix-serve, " + entry + ": " + e).c_str());
      Stop(them);
      return;
    }
    theirs = Load(kport, [&](std::mt19937_64&) { return entry; });
    Stop(them);
    if (ours.failed > 0 || theirs.failed > 0 || ours.ok == 0 ||
        theirs.ok == 0) {
      state.SkipWithError(ours.failed > 0 || ours.ok == 0
                              ? "brindlemarsh serve: requests failed"
                              : "kiwix-serve: requests failed");
      return;
    }
  }
  const double p99 = ours.Percentile(99);
  const double kiwix_p99 = theirs.Percentile(99);
  state.counters["clients"] = kClients;
  state.counters["rps"] = ours.PerSecond();
  state.counters["p99_ms"] = p99;
  state.counters["kiwix_rps"] = theirs.PerSecond();
  state.counters["kiwix_p99_ms"] = kiwix_p99;
  state.counters["ratio"] = ours.PerSecond() / theirs.PerSecond();
  state.counters["p99_ratio"] = kiwix_p99 / p99;
}
BENCHMARK(BM_TilesUnderLoad)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
