#include "base/task_group.h"

#include <system_error>
#include <utility>

namespace brm {

TaskGroup::~TaskGroup() { Wait(); }

Result<void> TaskGroup::Go(std::function<void()> fn) {
  MutexLock lock(&mu_);
  ReapLocked();
  tasks_.emplace_back();
  auto task = std::prev(tasks_.end());
  try {
    // The list keeps its nodes in place, so the task may hold its iterator
    // until it marks itself done.
    task->thread = std::thread([this, task, fn = std::move(fn)] {
      fn();
      MutexLock done_lock(&mu_);
      task->done = true;
    });
  } catch (const std::system_error& e) {
    tasks_.erase(task);
    return Error::FromErrno(std::string("task: cannot start a thread: ") +
                                ErrnoText(e.code().value()),
                            e.code().value());
  }
  return {};
}

void TaskGroup::Wait() {
  for (;;) {
    std::list<Task> joining;
    {
      MutexLock lock(&mu_);
      if (tasks_.empty()) return;
      // Threads are joined outside the lock: a running task takes mu_ to
      // mark itself done and may start tasks of its own.
      joining.splice(joining.end(), tasks_);
    }
    for (Task& t : joining) t.thread.join();
  }
}

size_t TaskGroup::Running() const {
  MutexLock lock(&mu_);
  size_t n = 0;
  for (const Task& t : tasks_) n += t.done ? 0 : 1;
  return n;
}

void TaskGroup::ReapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace brm
