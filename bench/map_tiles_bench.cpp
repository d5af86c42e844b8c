// Map tiles from `brindlemarsh serve` under 32 concurrent clients, next to
// kiwix-serve answering one static entry of the same size from a ZIM
// archive (the nearest peer here: a small binary answer read from an
// archive file).
//
// The archive holds 1024 tiles of 16 KiB each (zoom 10, a 32 x 32 block,
// gzip-stored, asked with "Accept-Encoding: gzip" so that they pass through
// as stored); the clients ask for them in turn. Each client keeps one
// connection open and sends its next request as soon as the last answer is
// in; kiwix-serve closes the connection after every answer, so its clients
// connect again for each request. Both programs are warmed up with one
// round first.
//
// Counters: rps and p99_ms are ours, kiwix_rps and kiwix_p99_ms
// kiwix-serve's; ratio is our requests per second divided by theirs (above
// 1: we answer more), p99_ratio their 99th-percentile latency divided by
// ours (above 1: ours is lower).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/strings.h"
#include "cmd/brindlemarsh/testing/http.h"
#include "cmd/brindlemarsh/testing/run.h"
#include "fieldguide/fieldguide.h"
#include "pmtiles/testing/writer.h"
#include "zim/zimwriter/writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using brm::cli::testing::Connect;
using brm::cli::testing::FreePort;
using brm::cli::testing::Process;

constexpr int kClients = 32;
constexpr int kSide = 32;  // tiles per side of the block at zoom 10
constexpr size_t kTileBytes = 16 * 1024;
constexpr auto kRunFor = std::chrono::seconds(3);

std::string Program() {
  if (const char* bin = std::getenv("BRINDLEMARSH_BIN")) return bin;
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() /
          "src/cmd/brindlemarsh/brindlemarsh")
      .string();
}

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
        tiles.push_back({10, 500 + x, 300 + y,
                         brm::pmtiles::testing::Gzip(Noise(rng, kTileBytes))});
      }
    }
    brm::pmtiles::testing::Layout l;
    l.tile_compression = 2;  // gzip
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

// One exchange on a kept-alive connection: sends a GET and reads one
// answer by its Content-Length. Returns the status, or 0 when the exchange
// failed; closing is set when the answer says "Connection: close" (as
// kiwix-serve's do), after which the connection is not used again.
int Exchange(int fd, int port, const std::string& path, std::string& buf,
             bool& closing) {
  const std::string req =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nAccept-Encoding: gzip\r\n\r\n";
  if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
    return 0;
  }
  buf.clear();
  size_t head_end = std::string::npos;
  size_t want = 0;
  char chunk[65536];
  while (true) {
    if (head_end == std::string::npos) {
      head_end = buf.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::string head = brm::AsciiLower(buf.substr(0, head_end));
        closing = head.find("\r\nconnection: close") != std::string::npos;
        const size_t at = head.find("\r\ncontent-length:");
        const size_t length =
            at == std::string::npos ? 0 : std::atol(head.c_str() + at + 17);
        want = head_end + 4 + length;
      }
    }
    if (head_end != std::string::npos && buf.size() >= want) break;
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return 0;
    buf.append(chunk, static_cast<size_t>(n));
  }
  return buf.size() > 12 ? std::atoi(buf.c_str() + 9) : 0;
}

struct Load {
  double rps = 0;
  double p99_ms = 0;
  bool ok = false;
  int bad_status = 0;  // the first status other than 200 (0: no answer)
};

// kClients clients asking for paths in turn for kRunFor, each over one
// connection for as long as the server keeps it open (a new connection
// counts in the time of the request it is made for).
Load Hammer(int port, const std::vector<std::string>& paths) {
  std::atomic<bool> failed{false};
  std::atomic<int> bad_status{0};
  std::vector<std::vector<double>> latencies(kClients);
  std::vector<std::thread> clients;
  const auto end = Clock::now() + kRunFor;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      brm::UniqueFd fd;
      std::string buf;
      for (size_t i = c; Clock::now() < end; i += kClients) {
        const auto t0 = Clock::now();
        if (!fd.valid()) fd = Connect(port);
        bool closing = false;
        if (int st =
                Exchange(fd.get(), port, paths[i % paths.size()], buf, closing);
            st != 200) {
          int none = 0;
          bad_status.compare_exchange_strong(none, st);
          failed = true;
          return;
        }
        latencies[c].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0)
                .count());
        if (closing) fd.reset();
      }
    });
  }
  for (auto& t : clients) t.join();
  Load load;
  load.bad_status = bad_status;
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  if (failed || all.empty()) return load;
  std::sort(all.begin(), all.end());
  load.rps = static_cast<double>(all.size()) /
             std::chrono::duration<double>(kRunFor).count();
  load.p99_ms = all[all.size() * 99 / 100];
  load.ok = true;
  return load;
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
  const std::vector<std::string> entry = {"/bench/tile"};
  Load ours, theirs;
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
    Hammer(port, tiles);  // warm-up
    ours = Hammer(port, tiles);
    Stop(us);

    int kport = FreePort();
    Process them("/usr/bin/kiwix-serve", {"--address", "127.0.0.1", "--port",
                                          std::to_string(kport), d.zim});
    if (std::string e = WaitFor(kport, entry[0]); !e.empty()) {
      state.SkipWithError(("kiwix-serve, " + entry[0] + ": " + e).c_str());
      Stop(them);
      return;
    }
    Hammer(kport, entry);  // warm-up
    theirs = Hammer(kport, entry);
    Stop(them);
    if (!ours.ok || !theirs.ok) {
      const Load& bad = ours.ok ? theirs : ours;
      state.SkipWithError(
          ((ours.ok ? "kiwix-serve" : "brindlemarsh serve") +
           std::string(": a request failed under load, status ") +
           std::to_string(bad.bad_status))
              .c_str());
      return;
    }
  }
  state.counters["clients"] = kClients;
  state.counters["rps"] = ours.rps;
  state.counters["p99_ms"] = ours.p99_ms;
  state.counters["kiwix_rps"] = theirs.rps;
  state.counters["kiwix_p99_ms"] = theirs.p99_ms;
  state.counters["ratio"] = ours.rps / theirs.rps;
  state.counters["p99_ratio"] = theirs.p99_ms / ours.p99_ms;
}
BENCHMARK(BM_TilesUnderLoad)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
