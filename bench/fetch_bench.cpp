// Download throughput from a local HTTPS server (loopback TLS with a test
// CA), next to the curl command fetching the same file in the same run. The
// file (BRM_FETCH_BENCH_MB, default 64) is served from memory under a
// made-up mirror name that both clients map to 127.0.0.1.
//
// BM_DownloadFrom includes what a real download does beyond the transfer:
// the SHA-256 of every byte and the flush to disk before the rename; the
// curl command only writes the file (neither is kept between iterations).
// BM_RatioToCurl runs both in turn in each iteration and reports ratio = our
// throughput / curl's (above 1 is faster than curl).
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "fetch/client.h"
#include "fetch/download.h"
#include "httpclient/testing/certs.h"
#include "httpclient/testing/server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kHost = "mirror.example";

struct Fixture {
  brm::testutil::TempDir dir;
  brm::httpclient::testing::TestCerts certs;
  std::unique_ptr<brm::httpclient::testing::TestServer> server;
  std::string data;
  brm::catalog::Pack pack;
  brm::fetch::Settings settings;
  std::string folder;
  bool ok = false;

  Fixture() {
    size_t mb = 64;
    if (const char* v = std::getenv("BRM_FETCH_BENCH_MB")) mb = std::atoi(v);
    data.resize(mb << 20);
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&data[i], &x, 8);
    }
    auto made = brm::httpclient::testing::MakeCerts(dir.path(), {kHost}, {});
    if (!made.ok()) {
      std::fprintf(stderr, "fetch_bench: %s\n", made.error().text().c_str());
      return;
    }
    certs = *made;
    server = std::make_unique<brm::httpclient::testing::TestServer>(certs);
    server->server().Get(
        "/pack.bin", [this](const httplib::Request&, httplib::Response& res) {
          res.set_content_provider(
              data.size(), "application/octet-stream",
              [this](size_t offset, size_t length, httplib::DataSink& sink) {
                size_t n = std::min<size_t>(length, 256 << 10);
                return sink.write(data.data() + offset, n);
              });
        });
    server->Start();

    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
    pack.file = "pack.bin";
    pack.url = std::string("https://") + kHost + "/pack.bin";
    pack.size = static_cast<int64_t>(data.size());
    pack.sha256 =
        brm::HexEncode(std::string_view(reinterpret_cast<char*>(d), sizeof d));

    brm::httpclient::ClientOptions o = brm::fetch::TransportOptions();
    o.ca_pem = certs.ca_pem;
    o.host_mappings.push_back({kHost, 443, "127.0.0.1", server->port()});
    settings.transport = std::make_shared<const brm::httpclient::Client>(o);
    folder = dir.File("out");
    ok = true;
  }

  // One download by the module; returns false (and says why) on failure.
  bool Fetch(benchmark::State& state) {
    auto r =
        brm::fetch::DownloadFrom(brm::Context::Background(), folder, nullptr,
                                 pack, brm::fetch::Mirrors({kHost}), settings);
    if (!r.ok()) state.SkipWithError(r.error().text().c_str());
    std::error_code ec;
    fs::remove(folder + "/" + pack.file, ec);
    return r.ok();
  }

  // The same file with the curl command.
  bool Curl(benchmark::State& state) {
    std::string out = dir.File("curl.bin");
    std::string cmd = "curl -sS --fail --cacert '" + certs.ca_file +
                      "' --connect-to " + kHost +
                      ":443:127.0.0.1:" + std::to_string(server->port()) +
                      " -o '" + out + "' '" + pack.url + "'";
    int rc = std::system(cmd.c_str());
    std::error_code ec;
    bool ok = rc == 0 && fs::file_size(out, ec) == data.size();
    // Gone before its pages are written back, so that the disk is idle
    // again for whichever download comes next.
    fs::remove(out, ec);
    if (!ok) state.SkipWithError("curl failed");
    return ok;
  }
};

Fixture& Get() {
  static Fixture* f = new Fixture();
  return *f;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_DownloadFrom(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("no local server");
  for (auto _ : state) {
    if (!f.Fetch(state)) break;
  }
  state.SetBytesProcessed(state.iterations() * f.pack.size);
}
BENCHMARK(BM_DownloadFrom)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlCommand(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("no local server");
  for (auto _ : state) {
    if (!f.Curl(state)) break;
  }
  state.SetBytesProcessed(state.iterations() * f.pack.size);
}
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RatioToCurl(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("no local server");
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!f.Fetch(state)) break;
    auto t1 = Clock::now();
    if (!f.Curl(state)) break;
    auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
    state.SetIterationTime(Seconds(t1 - t0));
  }
  double n = static_cast<double>(state.iterations());
  double mb = static_cast<double>(f.pack.size) / (1 << 20);
  if (Seconds(ours) > 0 && Seconds(theirs) > 0) {
    state.counters["fetch_MiB_per_s"] = mb * n / Seconds(ours);
    state.counters["curl_MiB_per_s"] = mb * n / Seconds(theirs);
    state.counters["ratio"] = Seconds(theirs) / Seconds(ours);
  }
}
BENCHMARK(BM_RatioToCurl)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(8);

}  // namespace
