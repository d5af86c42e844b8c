#include "httpserver/pool.h"

#include <algorithm>
#include <utility>

#include "base/log.h"

namespace brm::httpserver {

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
  bool run_here = false;
  {
    MutexLock lock(&mu_);
    LaneQueue& q = lanes_[static_cast<int>(lane)];
    q.tasks.push_back(std::move(task));
    if (static_cast<size_t>(q.idle) >= q.tasks.size()) {
      q.wake.Signal();
    } else if (q.threads < q.max_threads) {
      auto started = threads_.Go([this, &q] { Loop(&q); });
      if (started.ok()) {
        ++q.threads;
      } else {
        Logf("http: %v", started.error());
        // Without any thread in the lane the task would wait forever;
        // running it on the caller's thread is slow but keeps it going.
        if (q.threads == 0) {
          task = std::move(q.tasks.back());
          q.tasks.pop_back();
          run_here = true;
        }
      }
    }
  }
  if (run_here) task();
}

void WorkerPool::Loop(LaneQueue* q) {
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(&mu_);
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

}  // namespace brm::httpserver
