// The worker threads that run handlers, in two lanes (inside the module).
//
// Each lane has its own queue and its own threads, started when a task
// finds no idle thread and the lane is below its cap, then kept for the
// next tasks; so a lane of long handlers can fill up without taking a
// thread from the other lane. Tasks of one lane start in the order they
// were submitted.
//
// Thread safety: Submit() may be called from any thread. The destructor
// drops tasks that never started and joins every thread.
#ifndef BRM_HTTPSERVER_POOL_H_
#define BRM_HTTPSERVER_POOL_H_

#include <deque>
#include <functional>

#include "base/mutex.h"
#include "base/task_group.h"
#include "httpserver/mux.h"

namespace brm::httpserver {

class WorkerPool {
 public:
  WorkerPool(int general_workers, int quick_workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(Lane lane, std::function<void()> task) EXCLUDES(mu_);

 private:
  struct LaneQueue {
    int max_threads = 1;
    int threads = 0;
    int idle = 0;
    std::deque<std::function<void()>> tasks;
    CondVar wake;
  };
  void Loop(LaneQueue* lane) EXCLUDES(mu_);

  Mutex mu_;
  LaneQueue lanes_[2] GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  // Last, so the threads are joined before the queues go.
  TaskGroup threads_;
};

}  // namespace brm::httpserver

#endif  // BRM_HTTPSERVER_POOL_H_
