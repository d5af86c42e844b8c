#include "index/feed.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "base/format.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "index/text.h"
#include "zim/entry.h"

namespace brm::index {
namespace {

// Where an article's content lies, and its entry number.
struct Ref {
  uint32_t cluster = 0;
  uint32_t blob = 0;
  uint32_t entry = 0;
};

// Batches prepared ahead of the one being added: enough that the caller
// never waits on the workers, few enough to bound the texts held.
constexpr size_t kBatchesAhead = 2;

// One worker's share: the articles of one cluster within one batch.
struct Job {
  size_t batch = 0;
  size_t begin = 0, end = 0;  // refs [begin, end)
};

struct Made {
  bool done = false;
  std::vector<Doc> docs;
  std::optional<Error> error;  // the first failure, after docs made before it
};

int Workers(int asked) {
  if (asked > 0) return asked;
  // The writer is one thread; four makers keep it busy on text-heavy
  // archives without taking the whole machine.
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(n / 2), 1, 4);
}

// The workers and the caller's thread share one list of jobs; the caller
// takes the results batch by batch, in order.
class Makers {
 public:
  Makers(const zim::Archive& archive, int64_t cap, std::vector<Ref> refs,
         size_t batch)
      : archive_(archive), cap_(cap), refs_(std::move(refs)) {
    for (size_t b = 0, begin = 0; begin < refs_.size(); ++b) {
      const size_t end = std::min(refs_.size(), begin + batch);
      batch_jobs_.push_back(jobs_.size());
      for (size_t i = begin; i < end;) {
        size_t j = i + 1;
        while (j < end && refs_[j].cluster == refs_[i].cluster) ++j;
        jobs_.push_back(Job{b, i, j});
        i = j;
      }
      begin = end;
    }
    batch_jobs_.push_back(jobs_.size());
    made_.resize(jobs_.size());
  }

  ~Makers() {
    Stop();
    tasks_.Wait();
  }

  size_t batches() const { return batch_jobs_.size() - 1; }

  Result<void> Start(int workers) {
    for (int i = 0; i < workers; ++i) {
      BRM_RETURN_IF_ERROR(tasks_.Go([this] { Work(); }));
    }
    return Ok();
  }

  void Stop() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    stop_ = true;
    cv_.SignalAll();
  }

  // Waits for batch b (taken in order from 0) and returns its documents in
  // ascending entry number, or the first failure in visiting order.
  Result<std::vector<Doc>> Take(size_t b) EXCLUDES(mu_) {
    std::vector<Doc> docs;
    MutexLock lock(&mu_);
    for (size_t j = batch_jobs_[b]; j < batch_jobs_[b + 1]; ++j) {
      while (!made_[j].done) cv_.Wait(&mu_);
      Made m = std::move(made_[j]);
      if (m.error) return *m.error;
      std::move(m.docs.begin(), m.docs.end(), std::back_inserter(docs));
    }
    taken_ = b + 1;
    cv_.SignalAll();
    std::sort(docs.begin(), docs.end(),
              [](const Doc& x, const Doc& y) { return x.entry < y.entry; });
    return docs;
  }

 private:
  void Work() EXCLUDES(mu_) {
    for (;;) {
      size_t j;
      {
        MutexLock lock(&mu_);
        while (!stop_ && next_ < jobs_.size() &&
               jobs_[next_].batch > taken_ + kBatchesAhead) {
          cv_.Wait(&mu_);
        }
        if (stop_ || next_ == jobs_.size()) return;
        j = next_++;
      }
      Made m = Make(jobs_[j]);
      MutexLock lock(&mu_);
      made_[j] = std::move(m);
      made_[j].done = true;
      cv_.SignalAll();
    }
  }

  Made Make(const Job& job) const {
    Made m;
    for (size_t i = job.begin; i < job.end; ++i) {
      auto e = archive_.EntryAt(refs_[i].entry);
      if (!e.ok()) {
        m.error = e.error();
        break;
      }
      auto html = archive_.Content(*e);
      if (!html.ok()) {
        m.error = Errorf("index: %s: %w", e->path, html.error());
        break;
      }
      m.docs.push_back(
          Doc{refs_[i].entry, std::move(e->title), Text(html->view(), cap_)});
    }
    return m;
  }

  // Constant after construction.
  const zim::Archive& archive_;
  const int64_t cap_;
  const std::vector<Ref> refs_;  // by (cluster, blob, entry)
  std::vector<Job> jobs_;
  std::vector<size_t> batch_jobs_;  // batch b's jobs: [b], up to [b + 1]

  Mutex mu_;
  CondVar cv_;
  size_t next_ GUARDED_BY(mu_) = 0;   // the next job to start
  size_t taken_ GUARDED_BY(mu_) = 0;  // batches handed to the caller
  bool stop_ GUARDED_BY(mu_) = false;
  std::vector<Made> made_ GUARDED_BY(mu_);  // one per job

  TaskGroup tasks_;  // last: joined before the fields above go
};

}  // namespace

Result<void> Feed(const Context& ctx, const zim::Archive& archive, int64_t cap,
                  const Tick& tick, const Add& add,
                  const FeedOptions& options) {
  const char ns = archive.ContentNamespace();
  const uint32_t total = archive.header().entry_count;
  // Entries begun so far, in visiting order: the ones that are no article
  // as the directory is read, then the articles as they are added.
  uint32_t visited = 0;
  auto begin = [&]() -> Result<void> {
    if (visited % options.every == 0) BRM_RETURN_IF_ERROR(tick(visited));
    ++visited;
    return Ok();
  };

  // Every directory entry first: the articles' places in the file.
  std::vector<Ref> refs;
  for (uint32_t j = 0; j < total; ++j) {
    if (j % options.every == 0) {
      if (auto err = ctx.Err()) return *err;
    }
    BRM_ASSIGN_OR_RETURN(zim::Entry e, archive.EntryAt(j));
    if (zim::IsArticle(e, ns)) {
      refs.push_back(Ref{e.cluster, e.blob, j});
    } else {
      BRM_RETURN_IF_ERROR(begin());
    }
  }
  std::sort(refs.begin(), refs.end(), [](const Ref& x, const Ref& y) {
    return std::tie(x.cluster, x.blob, x.entry) <
           std::tie(y.cluster, y.blob, y.entry);
  });

  Makers makers(archive, cap, std::move(refs),
                std::max<size_t>(1, options.batch));
  BRM_RETURN_IF_ERROR(makers.Start(Workers(options.workers)));
  for (size_t b = 0; b < makers.batches(); ++b) {
    BRM_ASSIGN_OR_RETURN(std::vector<Doc> docs, makers.Take(b));
    for (const Doc& d : docs) {
      BRM_RETURN_IF_ERROR(begin());
      BRM_RETURN_IF_ERROR(add(d));
    }
  }
  return Ok();
}

}  // namespace brm::index
