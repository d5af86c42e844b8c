// Work done in a forked child process under a time limit.
//
// RunInChild forks; the child runs the function and writes the bytes it
// returns to a pipe, then ends with _exit. The parent collects them until
// the child ends or the limit passes, and kills the child at the limit, so
// the work truly stops. Linux children also die with their parent.
//
// The child is a copy of a possibly multi-threaded process: the function
// must not need locks that another thread may hold (it may allocate; glibc
// keeps malloc usable across fork). Thread-safe: every call has its own
// child and pipe.
#ifndef BRM_IMPORTER_CHILD_H_
#define BRM_IMPORTER_CHILD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"

namespace brm::importer {

struct ChildOutcome {
  enum class Kind {
    ErrChatDone,      // the child wrote its answer and exited with status 0
    kTimedOut,  // killed at the limit
    kFailed,    // died by a signal or exited otherwise; how in `how`
  };
  Kind kind = Kind::ErrChatDone;
  std::string output;  // what the child wrote (all of it when ErrChatDone)
  std::string how;     // "signal: segmentation fault", "exit status 3"
};

// Fails only when the pipe or the fork cannot be made. A child whose answer
// grows past max_output bytes is killed (kFailed, "its answer is too
// large"), so it cannot make the caller hold more than that.
Result<ChildOutcome> RunInChild(const std::function<std::string()>& work,
                                std::chrono::nanoseconds limit,
                                size_t max_output = SIZE_MAX);

// Go's text of a wait status: "exit status 2", "signal: killed".
std::string DescribeWaitStatus(int status);

}  // namespace brm::importer

#endif  // BRM_IMPORTER_CHILD_H_
