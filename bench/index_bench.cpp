// The full-text index against its peers, on books of manual-page English
// (bench/man_corpus.h) of BRM_BENCH_ARTICLES articles (default 50,000) and
// a fifth of that:
//
// - BM_Build: the index build through the program (`brindlemarsh index`,
//   archive decoding and HTML-to-text included) on a book packed afresh in
//   the same run, against the Xapian index that zimwriterfs makes of the
//   same site (its time with the index minus its time without) and against
//   the direct-SQLite limit: the same titles
//   and texts inserted straight through SQLite into the same schema, one
//   transaction, merging deferred to one optimize. Counters: s, docs_per_s,
//   peak_mb and size_mb are ours; xapian_s and the limit's limit_docs_per_s
//   and limit_size_mb (after optimize and VACUUM) the peers'; xapian_ratio
//   is xapian_s / s, limit_ratio docs_per_s / limit_docs_per_s, size_ratio
//   size_mb / limit_size_mb. Goals: limit_ratio >= 0.9, size_ratio <= 1.02,
//   peak_mb < 150.
// - BM_Search: the top 25 hits in process, no snippets, each of the 20 fixed
//   queries timed warm (the best of 5 runs), against libzim's searcher on the
//   archive's Xapian index asked for the same 25 paths. Counters: median and
//   slowest query, ours and libzim's; ratio is libzim's median / ours.
// - BM_SearchSnippets: the library's search (hits, entries, text and
//   snippets of 25 results) against libzim's results with their snippets,
//   warm, and the first query of a freshly opened book for both.
// - BM_SearchParallel: the same queries from several threads on one index.
//
// The machine is shared: figures vary from run to run; compare the ratios,
// which come from the same run on the same files.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
// libzim's headers by way of search.h: <zim/archive.h> names our own
// reader's header, which comes first on the include path.
#include <zim/item.h>
#include <zim/search.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "index/index.h"
#include "index/path.h"
#include "index/text.h"
#include "library/library.h"
#include "man_corpus.h"
#include "programs.h"
#include "zim/archive.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using brm::bench::Child;
using brm::bench::Program;
using brm::bench::RunMeasured;

double Since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Megabytes(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<double>(n) / 1e6;
}

int Articles() {
  const char* env = std::getenv("BRM_BENCH_ARTICLES");
  return env != nullptr ? std::max(100, std::atoi(env)) : 50000;
}

// A book packed afresh in a temporary folder, with the time zimwriterfs
// took for its full-text index; removed with the Fresh.
struct Fresh {
  std::string dir, zim;
  int articles = 0;
  double xapian_s = 0;

  explicit Fresh(int n) : articles(n) {
    char tmpl[] = "/tmp/brm-index-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    zim = dir + "/zim/bench.zim";
    fs::create_directories(dir + "/zim");
    const std::string html = dir + "/html";
    brm::bench::WriteSite(html, n);
    const double plain = brm::bench::Pack(html, dir + "/plain.zim", false);
    xapian_s = brm::bench::Pack(html, zim, true) - plain;
    fs::remove(dir + "/plain.zim");
    fs::remove_all(html);
  }
  ~Fresh() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Builds the book's index in dir/index with the program.
Child BuildWithProgram(const std::string& dir, const std::string& zim) {
  fs::remove_all(dir + "/index");
  fs::create_directories(dir + "/index");
  return RunMeasured({Program(), "--data", dir, "index", zim});
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    std::fprintf(stderr, "index_bench: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

struct Limit {
  double docs_per_s = 0;
  double size_mb = 0;
};

// The same documents straight through SQLite: the single writer's limit.
// The titles and texts are made before the clock starts.
Limit DirectBuild(const brm::zim::Archive& a, const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> docs;
  for (uint32_t j = 0; j < a.header().entry_count; ++j) {
    auto e = a.EntryAt(j);
    if (!e.ok() || !brm::zim::IsArticle(*e, a.ContentNamespace())) continue;
    auto html = a.Content(*e);
    if (!html.ok()) std::abort();
    docs.emplace_back(e->title, brm::index::Text(html->view(), 65536));
  }
  const std::string path = dir + "/direct.db";
  fs::remove(path);
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  for (const char* s :
       {"PRAGMA journal_mode=OFF", "PRAGMA synchronous=OFF",
        "PRAGMA cache_size=-65536",
        "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT)",
        "CREATE VIRTUAL TABLE docs USING fts5(title, body, content='', "
        "tokenize='unicode61 remove_diacritics 2')",
        "INSERT INTO docs(docs, rank) VALUES('automerge', 0)"}) {
    Check(sqlite3_exec(db, s, nullptr, nullptr, nullptr), db);
  }
  const auto t0 = Clock::now();
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* ins = nullptr;
  Check(sqlite3_prepare_v2(db,
                           "INSERT INTO docs(rowid, title, body) "
                           "VALUES(?, ?, ?)",
                           -1, &ins, nullptr),
        db);
  int64_t row = 0;
  for (const auto& [title, body] : docs) {
    sqlite3_bind_int64(ins, 1, row++);
    sqlite3_bind_text(ins, 2, title.data(), static_cast<int>(title.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, body.data(), static_cast<int>(body.size()),
                      SQLITE_STATIC);
    Check(sqlite3_step(ins), db);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  Check(sqlite3_exec(db,
                     "INSERT INTO docs(docs, rank) VALUES('automerge', 4);"
                     "INSERT INTO docs(docs) VALUES('optimize')",
                     nullptr, nullptr, nullptr),
        db);
  Limit l;
  l.docs_per_s = static_cast<double>(docs.size()) / Since(t0);
  Check(sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
  l.size_mb = Megabytes(path);
  fs::remove(path);
  return l;
}

void BM_Build(benchmark::State& state) {
  Fresh f(static_cast<int>(state.range(0)));
  auto a = brm::zim::Open(f.zim);
  if (!a.ok()) {
    state.SkipWithError(a.error().text().c_str());
    return;
  }
  const std::string index = brm::index::Path(f.dir + "/index", **a);
  Child ours;
  for (auto _ : state) {
    ours = BuildWithProgram(f.dir, f.zim);
    if (ours.status != 0) {
      state.SkipWithError("brindlemarsh index failed");
      return;
    }
    state.SetIterationTime(ours.seconds);
  }
  const Limit limit = DirectBuild(**a, f.dir);
  const double rate = f.articles / ours.seconds;
  state.counters["docs"] = f.articles;
  state.counters["s"] = ours.seconds;
  state.counters["docs_per_s"] = rate;
  state.counters["peak_mb"] = ours.peak_mb;
  state.counters["size_mb"] = Megabytes(index);
  state.counters["xapian_s"] = f.xapian_s;
  state.counters["xapian_ratio"] = f.xapian_s / ours.seconds;
  state.counters["limit_docs_per_s"] = limit.docs_per_s;
  state.counters["limit_ratio"] = rate / limit.docs_per_s;
  state.counters["limit_size_mb"] = limit.size_mb;
  state.counters["size_ratio"] = Megabytes(index) / limit.size_mb;
}
BENCHMARK(BM_Build)
    ->Arg(Articles() / 5)  // the small book first: against the large one
    ->Arg(Articles())
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The large book with its index, kept in the build folder and opened once
// by the search benchmarks.
struct Indexed {
  brm::bench::Corpus c = brm::bench::MakeCorpus(
      (brm::bench::BenchDir() / ("man-corpus-" + std::to_string(Articles())))
          .string(),
      Articles());
  std::vector<std::string> queries = brm::bench::Queries();
  std::unique_ptr<brm::zim::Archive> archive;
  std::unique_ptr<brm::index::Index> index;
  zim::Archive peer{c.zim};

  Indexed() {
    auto a = brm::zim::Open(c.zim);
    if (!a.ok()) std::abort();
    archive = std::move(a).value();
    auto idx = brm::index::Open(brm::index::Path(c.data + "/index", *archive),
                                *archive);
    if (!idx.ok()) std::abort();
    index = std::move(idx).value();
  }
};

Indexed& GetIndexed() {
  static Indexed i;
  return i;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double Max(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// The best of runs timings of f, in milliseconds.
template <typename F>
double BestMs(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, Since(t0) * 1e3);
  }
  return best;
}

size_t PeerSearch(zim::Archive& a, const std::string& q, bool snippets) {
  zim::Searcher searcher(a);
  zim::Search search = searcher.search(zim::Query(q));
  const zim::SearchResultSet set = search.getResults(0, 25);
  size_t bytes = 0;
  for (auto it = set.begin(); it != set.end(); ++it) {
    bytes += it.getPath().size();
    if (snippets) bytes += it.getSnippet().size();
  }
  return bytes;
}

void ReportQueries(benchmark::State& state, const std::vector<double>& ours,
                   const std::vector<double>& theirs) {
  state.counters["median_ms"] = Median(ours);
  state.counters["slowest_ms"] = Max(ours);
  state.counters["libzim_median_ms"] = Median(theirs);
  state.counters["libzim_slowest_ms"] = Max(theirs);
  state.counters["ratio"] = Median(theirs) / Median(ours);
  state.counters["slowest_ratio"] = Max(ours) / Max(theirs);
}

void BM_Search(benchmark::State& state) {
  Indexed& x = GetIndexed();
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    ours.clear();
    theirs.clear();
    for (const std::string& q : x.queries) {
      ours.push_back(BestMs(5, [&] {
        auto h = x.index->Search(brm::Context::Background(), q, 25);
        benchmark::DoNotOptimize(h.hits.data());
      }));
      theirs.push_back(BestMs(
          5, [&] { benchmark::DoNotOptimize(PeerSearch(x.peer, q, false)); }));
    }
  }
  ReportQueries(state, ours, theirs);
}
BENCHMARK(BM_Search)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SearchSnippets(benchmark::State& state) {
  Indexed& x = GetIndexed();
  const auto& queries = x.queries;
  double first = 0, peer_first = 0;
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    // The first query of a freshly opened book: nothing decoded yet.
    {
      auto lib = brm::library::Open(x.c.data + "/zim", x.c.data + "/index");
      if (!lib.ok()) std::abort();
      first = BestMs(1, [&] {
        auto r = (*lib)->Search(brm::Context::Background(), queries[0], 25);
        benchmark::DoNotOptimize(r.results.data());
      });
      zim::Archive fresh(x.c.zim);
      peer_first = BestMs(1, [&] {
        benchmark::DoNotOptimize(PeerSearch(fresh, queries[0], true));
      });
    }
    auto lib = brm::library::Open(x.c.data + "/zim", x.c.data + "/index");
    if (!lib.ok()) std::abort();
    ours.clear();
    theirs.clear();
    for (const std::string& q : queries) {
      ours.push_back(BestMs(3, [&] {
        auto r = (*lib)->Search(brm::Context::Background(), q, 25);
        benchmark::DoNotOptimize(r.results.data());
      }));
      theirs.push_back(BestMs(
          3, [&] { benchmark::DoNotOptimize(PeerSearch(x.peer, q, true)); }));
    }
  }
  ReportQueries(state, ours, theirs);
  state.counters["first_ms"] = first;
  state.counters["libzim_first_ms"] = peer_first;
  state.counters["first_ratio"] = peer_first / first;
}
BENCHMARK(BM_SearchSnippets)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same queries from several threads at once on one open index: each
// query takes a connection of its own.
void BM_SearchParallel(benchmark::State& state) {
  Indexed& x = GetIndexed();
  const auto& queries = x.queries;
  size_t q = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    auto h = x.index->Search(brm::Context::Background(),
                             queries[q++ % queries.size()], 25);
    benchmark::DoNotOptimize(h.hits.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SearchParallel)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
