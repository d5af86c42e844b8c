// The full-text index: build throughput (documents per second) and search
// latency (median and 99th percentile over a fixed list of queries), on a
// generated corpus of HTML articles (BRM_INDEX_BENCH_DOCS, default 50,000)
// written as an archive into a temporary folder when the first benchmark
// starts and removed at exit. The words follow a Zipf-like distribution over
// a made-up vocabulary, so common words have long posting lists and rare
// ones short, as in real books.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/context.h"
#include "index/build.h"
#include "index/index.h"
#include "index/path.h"
#include "library/library.h"
#include "zim/archive.h"
#include "zim/zimwriter/writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// A vocabulary of pronounceable made-up words; word i is drawn with weight
// 1 / (i + 1).
class Vocabulary {
 public:
  explicit Vocabulary(size_t n) {
    static constexpr const char* kSyllables[] = {
        "ka",  "lo",  "mi", "ner", "sta", "vo",  "ri", "pen", "tu", "gar",
        "shi", "del", "mo", "qua", "ze",  "bri", "fo", "lun", "te", "wa"};
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<size_t> syl(0, std::size(kSyllables) - 1);
    std::uniform_int_distribution<int> len(1, 4);
    while (words_.size() < n) {
      std::string w;
      for (int i = len(rng); i > 0; --i) w += kSyllables[syl(rng)];
      words_.push_back(w + std::to_string(words_.size() % 97));
    }
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
      sum += 1.0 / static_cast<double>(i + 1);
      cumulative_.push_back(sum);
    }
  }
  const std::string& Draw(std::mt19937_64& rng) const {
    std::uniform_real_distribution<double> u(0, cumulative_.back());
    const size_t i = static_cast<size_t>(
        std::lower_bound(cumulative_.begin(), cumulative_.end(), u(rng)) -
        cumulative_.begin());
    return words_[std::min(i, words_.size() - 1)];
  }
  const std::string& At(size_t i) const { return words_[i]; }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

std::string Article(const Vocabulary& v, std::mt19937_64& rng, int i) {
  std::uniform_int_distribution<int> paragraphs(3, 12);
  std::uniform_int_distribution<int> words(20, 60);
  std::string html = "<html><head><title>Article " + std::to_string(i) +
                     "</title><style>p{margin:0}</style></head><body><h1>" +
                     v.Draw(rng) + " " + v.Draw(rng) + "</h1>";
  for (int p = paragraphs(rng); p > 0; --p) {
    html += "<p>";
    for (int w = words(rng); w > 0; --w) {
      if (rng() % 23 == 0) {
        html += "<a href=\"x\">" + v.Draw(rng) + "</a> ";
      } else {
        html += v.Draw(rng);
        html += (rng() % 11 == 0) ? ", " : " ";
      }
    }
    html += "&amp; more.</p>\n";
  }
  return html + "<script>var x = 1;</script></body></html>";
}

struct Corpus {
  std::string dir;
  std::string zim_dir;
  std::string index_dir;
  std::shared_ptr<brm::zim::Archive> archive;
  std::string index_path;
  int docs = 0;
  std::vector<std::string> queries;

  Corpus() {
    const char* env = std::getenv("BRM_INDEX_BENCH_DOCS");
    docs = env != nullptr ? std::atoi(env) : 50000;
    char tmpl[] = "/tmp/brm-index-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    zim_dir = dir + "/zim";
    index_dir = dir + "/index";
    std::filesystem::create_directories(zim_dir);
    std::filesystem::create_directories(index_dir);
    Vocabulary vocab(20000);
    {
      std::mt19937_64 rng(42);
      std::vector<brm::zimwriter::Item> items;
      items.reserve(docs + 1);
      for (int i = 0; i < docs; ++i) {
        std::string title = vocab.Draw(rng) + " " + std::to_string(i);
        items.push_back(brm::zimwriter::Content('C', "a/" + std::to_string(i),
                                                std::move(title), "text/html",
                                                Article(vocab, rng, i)));
      }
      items.push_back(brm::zimwriter::Metadata("Title", "Bench"));
      auto w = brm::zimwriter::Write(zim_dir + "/bench.zim", items, {});
      if (!w.ok()) {
        std::fprintf(stderr, "index_bench: %s\n", w.error().text().c_str());
        std::abort();
      }
    }
    auto a = brm::zim::Open(zim_dir + "/bench.zim");
    if (!a.ok()) std::abort();
    archive = std::move(a).value();
    index_path = brm::index::Path(index_dir, *archive);

    // Fixed queries: common, middling and rare words, alone and together,
    // and pairs that no article holds together (the any-word retry).
    for (size_t i : {0, 1, 5, 20, 100, 500, 2000, 8000, 15000}) {
      queries.push_back(vocab.At(i));
    }
    for (size_t i : {0, 3, 40, 300, 1200}) {
      queries.push_back(vocab.At(i) + " " + vocab.At(i + 1));
      queries.push_back(vocab.At(i) + " " + vocab.At(i * 7 + 11) + " " +
                        vocab.At(i * 3 + 2));
    }
    queries.push_back(vocab.At(19000) + " " + vocab.At(19001));
    queries.push_back("How do I " + vocab.At(2) + " the " + vocab.At(60) +
                      "? (2 ways)");
  }
  ~Corpus() {
    archive.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Builds the index once for the search benchmarks.
  void EnsureIndex() {
    if (std::filesystem::exists(index_path)) return;
    auto r =
        brm::index::Build(brm::Context::Background(), *archive, index_path);
    if (!r.ok()) {
      std::fprintf(stderr, "index_bench: %s\n", r.error().text().c_str());
      std::abort();
    }
  }
};

Corpus& Get() {
  static Corpus c;
  return c;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(std::ceil(p * v.size())) - 1;
  return v[std::min(i, v.size() - 1)];
}

void ReportLatency(benchmark::State& state, const std::vector<double>& us) {
  state.counters["p50_us"] = Percentile(us, 0.50);
  state.counters["p99_us"] = Percentile(us, 0.99);
}

void BM_Build(benchmark::State& state) {
  Corpus& c = Get();
  const std::string out = c.dir + "/build.db";
  for (auto _ : state) {
    auto r = brm::index::Build(brm::Context::Background(), *c.archive, out);
    if (!r.ok()) state.SkipWithError(r.error().text().c_str());
  }
  // The search benchmarks use this index rather than build another.
  std::error_code ec;
  if (!std::filesystem::exists(c.index_path)) {
    std::filesystem::rename(out, c.index_path, ec);
  }
  std::filesystem::remove(out, ec);
  state.counters["docs"] = c.docs;
  state.counters["docs_per_s"] = benchmark::Counter(
      static_cast<double>(c.docs) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Build)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One query of the fixed list per iteration, in turn.
void BM_Search(benchmark::State& state) {
  Corpus& c = Get();
  c.EnsureIndex();
  auto idx = brm::index::Open(c.index_path, *c.archive);
  if (!idx.ok()) {
    state.SkipWithError(idx.error().text().c_str());
    return;
  }
  std::vector<double> us;
  size_t q = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    brm::index::Hits h = (*idx)->Search(brm::Context::Background(),
                                        c.queries[q++ % c.queries.size()], 20);
    us.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(h.hits.data());
  }
  ReportLatency(state, us);
}
BENCHMARK(BM_Search)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The same queries from several threads at once on one open index: each
// query takes a connection of its own.
void BM_SearchParallel(benchmark::State& state) {
  Corpus& c = Get();
  static std::unique_ptr<brm::index::Index> shared;
  if (state.thread_index() == 0) {
    c.EnsureIndex();
    auto idx = brm::index::Open(c.index_path, *c.archive);
    if (!idx.ok()) std::abort();
    shared = std::move(idx).value();
  }
  size_t q = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    brm::index::Hits h = shared->Search(brm::Context::Background(),
                                        c.queries[q++ % c.queries.size()], 20);
    benchmark::DoNotOptimize(h.hits.data());
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) shared.reset();
}
BENCHMARK(BM_SearchParallel)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// What the search page waits for: hits, entries, text and snippets of 20
// results through the library.
void BM_LibrarySearch(benchmark::State& state) {
  Corpus& c = Get();
  c.EnsureIndex();
  auto lib = brm::library::Open(c.zim_dir, c.index_dir);
  if (!lib.ok() || (*lib)->Books().empty() || !(*lib)->Books()[0]->index) {
    state.SkipWithError("library without index");
    return;
  }
  std::vector<double> us;
  size_t q = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto found = (*lib)->Search(brm::Context::Background(),
                                c.queries[q++ % c.queries.size()], 20);
    us.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(found.results.data());
  }
  ReportLatency(state, us);
}
BENCHMARK(BM_LibrarySearch)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
