// Reading every entry of the manual-page book (bench/man_corpus.h, of
// BRM_BENCH_ARTICLES articles, default 50,000) in cluster order, as the index
// build does: our reader against libzim's (its entries in its own efficient
// order) and against Zstandard alone decoding the same cluster spans into one
// reused buffer, the floor under any reader. Each iteration opens the archive
// afresh, so no cluster is decoded before it starts; the file itself is in
// the page cache after the first.
//
// Counters: mb_s is ours (content bytes per second), libzim_mb_s libzim's
// over the same bytes, zstd_mb_s Zstandard's over the decoded cluster bytes;
// ratio is mb_s / zstd_mb_s (goal: 0.8 or more), libzim_ratio mb_s /
// libzim_mb_s. Figures from a shared, loaded machine vary; the ratios come
// from the same run on the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
// libzim's headers by way of search.h: <zim/archive.h> names our own
// reader's header, which comes first on the include path.
#include <zim/item.h>
#include <zim/search.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "man_corpus.h"
#include "programs.h"
#include "zim/archive.h"

namespace {

using Clock = std::chrono::steady_clock;

const brm::bench::Corpus& Book() {
  static const brm::bench::Corpus c = [] {
    const char* env = std::getenv("BRM_BENCH_ARTICLES");
    const int n = env != nullptr ? std::max(100, std::atoi(env)) : 50000;
    return brm::bench::MakeCorpus(
        (brm::bench::BenchDir() / ("man-corpus-" + std::to_string(n))).string(),
        n);
  }();
  return c;
}

double Since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Every entry with content in the content namespace through our reader, by
// (cluster, blob); libzim's iteration visits the same entries.
uint64_t ReadOurs(const std::string& path) {
  auto a = brm::zim::Open(path);
  if (!a.ok()) std::abort();
  std::vector<brm::zim::Entry> entries;
  for (uint32_t i = 0; i < (*a)->header().entry_count; ++i) {
    auto e = (*a)->EntryAt(i);
    if (e.ok() && e->ns == (*a)->ContentNamespace() && !e->redirect &&
        !e->mime.empty()) {
      entries.push_back(*e);
    }
  }
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
    return std::tie(x.cluster, x.blob) < std::tie(y.cluster, y.blob);
  });
  uint64_t bytes = 0;
  for (const auto& e : entries) {
    auto c = (*a)->Content(e);
    if (c.ok()) bytes += c->size();
  }
  return bytes;
}

uint64_t ReadLibzim(const std::string& path) {
  zim::Archive a(path);
  uint64_t bytes = 0;
  for (const zim::Entry& e : a.iterEfficient()) {
    if (e.isRedirect()) continue;
    bytes += e.getItem().getData().size();
  }
  return bytes;
}

uint64_t U64(const std::string& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

// The raw spans of the archive's Zstandard clusters, read once.
std::vector<std::string> ZstdSpans(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) std::abort();
  std::string file;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) file.append(buf, n);
  std::fclose(f);
  const uint32_t clusters = static_cast<uint32_t>(U64(file, 28) & 0xFFFFFFFF);
  const uint64_t ptrs = U64(file, 48), checksum = U64(file, 72);
  std::vector<std::string> spans;
  for (uint32_t i = 0; i < clusters; ++i) {
    const uint64_t start = U64(file, ptrs + 8 * i);
    const uint64_t end =
        i + 1 < clusters ? U64(file, ptrs + 8 * (i + 1)) : checksum;
    if ((file[start] & 0x0F) == 5) {
      spans.push_back(file.substr(start + 1, end - start - 1));
    }
  }
  return spans;
}

uint64_t DecodeAll(const std::vector<std::string>& spans, ZSTD_DCtx* d,
                   std::vector<char>& out) {
  uint64_t bytes = 0;
  for (const std::string& s : spans) {
    ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
    ZSTD_inBuffer in{s.data(), s.size(), 0};
    while (in.pos < in.size) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      if (ZSTD_isError(ZSTD_decompressStream(d, &o, &in))) std::abort();
      bytes += o.pos;
    }
  }
  return bytes;
}

void BM_ReadEveryEntry(benchmark::State& state) {
  const std::string path = Book().zim;
  const std::vector<std::string> spans = ZstdSpans(path);
  ZSTD_DCtx* d = ZSTD_createDCtx();
  std::vector<char> out(8 << 20);
  double ours = 0, theirs = 0, zstd = 0;
  uint64_t bytes = 0, peer_bytes = 0, decoded = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bytes = ReadOurs(path);
    ours += Since(t0);
    state.SetIterationTime(Since(t0));
    t0 = Clock::now();
    peer_bytes = ReadLibzim(path);
    theirs += Since(t0);
    t0 = Clock::now();
    decoded = DecodeAll(spans, d, out);
    zstd += Since(t0);
  }
  ZSTD_freeDCtx(d);
  const double n = static_cast<double>(state.iterations());
  const double mb = static_cast<double>(bytes) / 1e6;
  state.counters["content_mb"] = mb;
  state.counters["libzim_content_mb"] = static_cast<double>(peer_bytes) / 1e6;
  state.counters["mb_s"] = mb * n / ours;
  state.counters["libzim_mb_s"] = mb * n / theirs;
  state.counters["zstd_mb_s"] = static_cast<double>(decoded) / 1e6 * n / zstd;
  state.counters["ratio"] =
      (mb * n / ours) / (static_cast<double>(decoded) / 1e6 * n / zstd);
  state.counters["libzim_ratio"] = theirs / ours;
}
BENCHMARK(BM_ReadEveryEntry)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
