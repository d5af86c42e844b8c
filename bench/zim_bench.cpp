// Reading a large archive: random entry reads (one and many threads) and
// whole-archive sequential reads, plus writing. The archive, a few hundred
// MB of generated HTML (BRM_ZIM_BENCH_MB, default 300), is written into a
// temporary folder when the first benchmark starts and removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zim/archive.h"
#include "zim/zimwriter/writer.h"

namespace {

using brm::zim::Archive;

constexpr const char* kWords[] = {
    "water", "boil",    "filter", "shelter", "fire",    "radio", "signal",
    "north", "battery", "solar",  "panel",   "ration",  "seed",  "garden",
    "knot",  "rope",    "first",  "aid",     "bandage", "map",   "compass",
    "the",   "and",     "of",     "to",      "in",      "with",  "keep",
    "dry",   "warm",    "safe",   "check",   "store",   "cool",  "clean"};

// Builds one HTML page by adding random words until the text is at least `bytes` long, so the
// result runs over by up to one word, its separator and the closing tags. The generator is the
// caller's and moves on with each draw, so a page's text depends on what was drawn before it.
std::string Page(std::mt19937_64& rng, int i, size_t bytes) {
  std::string html = "<html><head><title>Page " + std::to_string(i) +
                     "</title></head><body><h1>Page " + std::to_string(i) +
                     "</h1><p>";
  std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
  while (html.size() < bytes) {
    html += kWords[word(rng)];
    // About one word in 17 ends a paragraph and opens the next; the tags added on return close the
    // one still open.
    html += (rng() % 17 == 0) ? ".</p>\n<p>" : " ";
  }
  return html + "</p></body></html>";
}

// Makes pages until their content reaches total_bytes; the last may pass it, and 0 gives an empty
// list. The fixed seed makes a smaller set the beginning of a larger one. Paths count up from
// page/0 without gaps, which BM_RandomFindAndRead needs to pick a path by number.
std::vector<brm::zimwriter::Item> Items(size_t total_bytes) {
  std::mt19937_64 rng(42);
  std::vector<brm::zimwriter::Item> items;
  std::uniform_int_distribution<size_t> size(2000, 14000);
  size_t sum = 0;
  for (int i = 0; sum < total_bytes; ++i) {
    brm::zimwriter::Item it;
    it.ns = 'C';
    it.path = "page/" + std::to_string(i);
    it.title = "Page " + std::to_string(i);
    it.mime = "text/html";
    it.content = Page(rng, i, size(rng));
    // Must come before the move below, which gives the content away.
    sum += it.content.size();
    items.push_back(std::move(it));
  }
  return items;
}

// The archive that the benchmarks share, with the folder that holds it. It is built once and then
// only read, from several threads in some benchmarks.
struct Fixture {
  std::string dir;
  std::string path;
  std::unique_ptr<Archive> archive;
  uint32_t entries = 0;
  uint64_t html_bytes = 0;

  Fixture() {
    const char* mb_env = std::getenv("BRM_ZIM_BENCH_MB");
    // Counted in units of 1024 * 1024 bytes, so the default 300 asks for 314,572,800 bytes of
    // HTML.
    size_t mb = mb_env != nullptr ? std::strtoul(mb_env, nullptr, 10) : 300;
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/brm-zim-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    path = dir + "/bench.zim";
    {
      // The inner block frees the generated pages before the archive is opened, so they don't take
      // up memory while reads are timed.
      auto items = Items(mb * 1024 * 1024);
      for (const auto& it : items) html_bytes += it.content.size();
      brm::zimwriter::Options o;
      o.main_page = "page/0";
      auto w = brm::zimwriter::Write(path, items, o);
      if (!w.ok()) {
        std::fprintf(stderr, "zim_bench: %s\n", w.error().text().c_str());
        std::abort();
      }
    }
    auto a = brm::zim::Open(path);
    if (!a.ok()) std::abort();
    archive = std::move(a).value();
    entries = archive->header().entry_count;
  }
  ~Fixture() {
    // Lets go of the archive before its file is deleted; members would otherwise be destroyed only
    // after this body. rmdir removes only an empty folder, so BM_Write has to delete its own
    // output.
    archive.reset();
    std::remove(path.c_str());
    ::rmdir(dir.c_str());
  }
};

Fixture& Get() {
  // Built on the first call; other threads that arrive meanwhile wait for it to finish.
  static Fixture f;
  return f;
}

// Find by path and read, at random: what the web reader does per request.
void BM_RandomFindAndRead(benchmark::State& state) {
  Fixture& f = Get();
  // With 1,001 entries this is 1,000, and the picks run from page/0 to page/999.
  const uint32_t pages = f.entries - 1;  // all but the listing
  // A generator per thread, seeded by its index, gives each thread its own repeatable sequence
  // without sharing state.
  std::mt19937 rng(state.thread_index() + 1);
  std::uniform_int_distribution<uint32_t> pick(0, pages - 1);
  int64_t bytes = 0;
  for (auto _ : state) {
    auto e = f.archive->Find('C', "page/" + std::to_string(pick(rng)));
    auto c = f.archive->Content(*e);
    benchmark::DoNotOptimize(c->data());
    bytes += static_cast<int64_t>(c->size());
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomFindAndRead)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

// Entry number to bytes at random, without the path search.
void BM_RandomEntryRead(benchmark::State& state) {
  Fixture& f = Get();
  std::mt19937 rng(state.thread_index() + 7);
  // Picks by number over the full range, so the listing can come up here too.
  std::uniform_int_distribution<uint32_t> pick(0, f.entries - 1);
  int64_t bytes = 0;
  for (auto _ : state) {
    auto e = f.archive->EntryAt(pick(rng));
    auto c = f.archive->Content(*e);
    benchmark::DoNotOptimize(c->data());
    bytes += static_cast<int64_t>(c->size());
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomEntryRead)->Threads(1)->Threads(8)->UseRealTime();

// Every entry in number order, as the full-text index build reads them.
void BM_SequentialWholeArchive(benchmark::State& state) {
  Fixture& f = Get();
  int64_t bytes = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < f.entries; ++i) {
      auto e = f.archive->EntryAt(i);
      auto c = f.archive->Content(*e);
      benchmark::DoNotOptimize(c->data());
      bytes += static_cast<int64_t>(c->size());
    }
  }
  state.SetBytesProcessed(bytes);
  state.counters["entries"] = f.entries;
}
BENCHMARK(BM_SequentialWholeArchive)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SuggestTitles(benchmark::State& state) {
  Fixture& f = Get();
  for (auto _ : state) {
    auto s = f.archive->SuggestTitles("page 12", 10);
    benchmark::DoNotOptimize(s.matches.data());
  }
}
BENCHMARK(BM_SuggestTitles);

void BM_Verify(benchmark::State& state) {
  Fixture& f = Get();
  for (auto _ : state) {
    if (!f.archive->Verify().ok()) state.SkipWithError("checksum mismatch");
  }
  // The rate counts the archive's own size, not the HTML it holds.
  state.SetBytesProcessed(state.iterations() * f.archive->size());
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond);

// Writing 32 MB of HTML into a file.
void BM_Write(benchmark::State& state) {
  Fixture& f = Get();
  // Generated before the timed loop, so only the writing is measured. Each iteration writes to the
  // same path, and the rate is in HTML bytes taken in, not file bytes put out.
  auto items = Items(32 * 1024 * 1024);
  int64_t html = 0;
  for (const auto& it : items) html += static_cast<int64_t>(it.content.size());
  const std::string out = f.dir + "/write.zim";
  for (auto _ : state) {
    if (!brm::zimwriter::Write(out, items, {}).ok()) {
      state.SkipWithError("write failed");
    }
  }
  std::remove(out.c_str());
  state.SetBytesProcessed(state.iterations() * html);
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

}  // namespace
