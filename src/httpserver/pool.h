// The worker threads that run handlers, in two lanes (inside the module).
//
// Each lane has its own queue and its own threads, started when a task
// finds no idle thread and the lane is below its cap, then kept for the
// next tasks; so a lane of long handlers can fill up without taking a
// thread from the other lane. Tasks of one lane start in the order they
// were submitted.
//
// A worker that waits for a client to take the bytes of an answer (inside a
// ClientWait) does not count against its lane's cap: a client that stops
// reading must not hold a thread of the lane, or a few such clients would
// stop every other request of the lane. The lane starts another thread
// instead; once the wait is over and the task done, a thread above the cap
// leaves. So the threads of a lane are at most its cap plus the workers
// waiting on clients.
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
  struct LaneQueue;

 public:
  WorkerPool(int general_workers, int quick_workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(Lane lane, std::function<void()> task) EXCLUDES(mu_);

  // Marks the calling thread, for the guard's lifetime, as waiting on a
  // client rather than working. Does nothing on a thread that is not a
  // worker of a pool.
  class ClientWait {
   public:
    ClientWait();
    ~ClientWait();
    ClientWait(const ClientWait&) = delete;
    ClientWait& operator=(const ClientWait&) = delete;

   private:
    WorkerPool* pool_;
    LaneQueue* lane_;
  };

  // How many threads the lane has (tests).
  int Threads(Lane lane) EXCLUDES(mu_);

 private:
  struct LaneQueue {
    int max_threads = 1;
    int threads = 0;
    int idle = 0;
    int waiting = 0;  // threads inside a ClientWait
    std::deque<std::function<void()>> tasks;
    CondVar wake;
  };
  void Loop(LaneQueue* lane) EXCLUDES(mu_);
  // Wakes an idle thread for a queued task, or starts one while the lane's
  // working threads are below its cap. Gives the task to run on the
  // caller's thread when no thread could be started and the lane has none.
  std::function<void()> StartLocked(LaneQueue* q) REQUIRES(mu_);

  Mutex mu_;
  LaneQueue lanes_[2] GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  // Last, so the threads are joined before the queues go.
  TaskGroup threads_;
};

}  // namespace brm::httpserver

#endif  // BRM_HTTPSERVER_POOL_H_
