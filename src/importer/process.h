// One outside program run to its end under a time limit.
//
// RunProgram starts the program with posix_spawn from an argument list (no
// shell ever reads it), in a process group of its own with standard input
// from /dev/null and standard output and error into one pipe, of which the
// first `cap` bytes are kept. At the limit, and once the program has ended,
// the whole group is killed, so helpers it started cannot linger.
//
// Thread-safe: every call has its own child, group and pipe.
#ifndef BRM_IMPORTER_PROCESS_H_
#define BRM_IMPORTER_PROCESS_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brm::importer {

// A byte buffer that keeps the first `limit` bytes written to it; a write
// always reports the whole length as taken.
class Capped {
 public:
  explicit Capped(size_t limit) : limit_(limit) {}
  size_t Write(std::string_view data) {
    if (kept_.size() < limit_) {
      kept_.append(data.substr(0, limit_ - kept_.size()));
    }
    return data.size();
  }
  const std::string& str() const { return kept_; }

 private:
  size_t limit_;
  std::string kept_;
};

struct ProgramRun {
  bool timed_out = false;
  int wait_status = 0;  // when not timed out
  std::string output;   // the kept start of standard output and error
};

// Fails only when the program cannot be started ("fork/exec <path>: ...").
// env holds "NAME=value" texts.
Result<ProgramRun> RunProgram(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env,
                              std::chrono::nanoseconds limit, size_t cap);

}  // namespace brm::importer

#endif  // BRM_IMPORTER_PROCESS_H_
