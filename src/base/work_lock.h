// WorkLock: the exclusive hold of one writer on a work file ("<target>.part")
// that it fills and then renames onto its target.
//
// Two writers of the same target (an index build of the web server after a
// download and the index command beside it; two `add` runs of one book)
// would otherwise write one ".part" file at once and could move a half-made
// file into place, or find it renamed away under them. The lock is an
// advisory flock on the work file itself, so nothing is left beside the
// target: after taking it the holder checks that the path still names the
// locked file (a finished writer renames it away, and the next one makes a
// fresh file), and takes the lock again when not. A holder that waited can
// tell (waited()) and look whether the writer before it has already put the
// target in place.
//
// Not copyable; movable. Releasing (destruction) is thread-safe; one holder
// uses one WorkLock from one thread.
#ifndef BRM_BASE_WORK_LOCK_H_
#define BRM_BASE_WORK_LOCK_H_

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace brm {

class WorkLock {
 public:
  // Takes the lock on path, making the file when missing. While another
  // holder has it, waits (looking again every poll interval) until it is
  // free or ctx ends (then the context's error).
  static Result<WorkLock> Acquire(const Context& ctx, const std::string& path);

  WorkLock(WorkLock&& other) noexcept = default;
  WorkLock& operator=(WorkLock&& other) noexcept = default;
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;

  // True iff another holder had the lock when Acquire began.
  bool waited() const { return waited_; }

  // Empties the locked file (what is left of an earlier, failed writer).
  Result<void> Truncate();
  // Flushes the locked file's data to disk.
  Result<void> Sync();

  // How many times, in this process, an Acquire has found the lock held
  // (once per look), so that a test can see a builder waiting.
  static int64_t Refusals();

 private:
  WorkLock(std::string path, UniqueFd fd, bool waited)
      : path_(std::move(path)), fd_(std::move(fd)), waited_(waited) {}

  std::string path_;
  UniqueFd fd_;
  bool waited_ = false;
};

}  // namespace brm

#endif  // BRM_BASE_WORK_LOCK_H_
