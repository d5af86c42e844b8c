#include "httpserver/pool.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "base/log.h"

namespace brm::httpserver {

namespace {

// The pool and lane of the worker running on this thread; null elsewhere.
thread_local WorkerPool* current_pool = nullptr;
thread_local void* current_lane = nullptr;  // a LaneQueue of current_pool

}  // namespace

WorkerPool::WorkerPool(int general_workers, int quick_workers) {
  MutexLock lock(&mu_);
  lanes_[static_cast<int>(Lane::kGeneral)].max_threads =
      std::max(1, general_workers);
  lanes_[static_cast<int>(Lane::kQuick)].max_threads =
      std::max(1, quick_workers);
}

WorkerPool::~WorkerPool() {
  std::deque<std::function<void()>> dropped[2];
  {
    MutexLock lock(&mu_);
    stopping_ = true;
    for (int i = 0; i < 2; ++i) {
      dropped[i].swap(lanes_[i].tasks);
      lanes_[i].wake.SignalAll();
    }
  }
  threads_.Wait();
}

void WorkerPool::Submit(Lane lane, std::function<void()> task) {
  std::function<void()> run_here;
  {
    MutexLock lock(&mu_);
    LaneQueue& q = lanes_[static_cast<int>(lane)];
    q.tasks.push_back(std::move(task));
    run_here = StartLocked(&q);
  }
  if (run_here) run_here();
}

std::function<void()> WorkerPool::StartLocked(LaneQueue* q) {
  if (q->tasks.empty()) return nullptr;
  if (static_cast<size_t>(q->idle) >= q->tasks.size()) {
    q->wake.Signal();
    return nullptr;
  }
  if (q->threads - q->waiting >= q->max_threads) return nullptr;
  auto started = threads_.Go([this, q] { Loop(q); });
  if (started.ok()) {
    ++q->threads;
    return nullptr;
  }
  Logf("http: %v", started.error());
  // Without any thread in the lane the task would wait forever; running it
  // on the caller's thread is slow but keeps it going.
  if (q->threads > 0) return nullptr;
  std::function<void()> task = std::move(q->tasks.back());
  q->tasks.pop_back();
  return task;
}

void WorkerPool::Loop(LaneQueue* q) {
  current_pool = this;
  current_lane = q;
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(&mu_);
      // A thread started while another waited on its client is one too
      // many once that wait is over.
      if (q->threads - q->waiting > q->max_threads) {
        --q->threads;
        return;
      }
      while (q->tasks.empty() && !stopping_) {
        ++q->idle;
        q->wake.Wait(&mu_);
        --q->idle;
      }
      if (stopping_) return;
      task = std::move(q->tasks.front());
      q->tasks.pop_front();
    }
    task();
  }
}

int WorkerPool::Threads(Lane lane) {
  MutexLock lock(&mu_);
  return lanes_[static_cast<int>(lane)].threads;
}

WorkerPool::ClientWait::ClientWait()
    : pool_(current_pool), lane_(static_cast<LaneQueue*>(current_lane)) {
  if (pool_ == nullptr) return;
  MutexLock lock(&pool_->mu_);
  ++lane_->waiting;
  // Tasks queued behind this thread get a thread of their own now; one
  // that cannot be started waits as it did before. The lane has this
  // thread, so no task comes back to run here.
  std::function<void()> none = pool_->StartLocked(lane_);
  assert(!none);
}

WorkerPool::ClientWait::~ClientWait() {
  if (pool_ == nullptr) return;
  MutexLock lock(&pool_->mu_);
  --lane_->waiting;
}

}  // namespace brm::httpserver
