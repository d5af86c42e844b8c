// A TaskGroup owns background tasks and joins them.
//
// Go() starts a function on a thread of its own; Wait() blocks until every
// task started so far (and any task those start) has returned; the
// destructor waits too. The owner of what the tasks use keeps the group as
// its last member, so no task outlives the data it touches: this replaces
// detached threads, which could still run during shutdown after their data
// was freed. Tasks that should stop early watch a Context; the group itself
// never interrupts them.
//
// Threads that have finished are joined by the next Go(), so a long-lived
// group running many short tasks holds no dead threads.
//
// Thread safety: Go() and Wait() may be called from any thread, also from a
// task of the same group (a task must not Wait() for its own group).
#ifndef BRM_BASE_TASK_GROUP_H_
#define BRM_BASE_TASK_GROUP_H_

#include <cstddef>
#include <functional>
#include <list>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"

namespace brm {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn on a new thread. Fails only when the system cannot start a
  // thread ("task: cannot start a thread: ..."); fn has not run then.
  Result<void> Go(std::function<void()> fn) EXCLUDES(mu_);

  // Blocks until no task of the group is running.
  void Wait() EXCLUDES(mu_);

  // How many tasks have been started and not yet returned.
  size_t Running() const EXCLUDES(mu_);

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };
  // Joins and removes every finished task. REQUIRES: the caller holds mu_;
  // a finished task's thread only has to leave, so the joins are short.
  void ReapLocked() REQUIRES(mu_);

  mutable Mutex mu_;
  std::list<Task> tasks_ GUARDED_BY(mu_);
};

}  // namespace brm

#endif  // BRM_BASE_TASK_GROUP_H_
