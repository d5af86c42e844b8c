// BuildLock: the exclusive hold of one index build on its work file.
//
// Two builds of the same archive (the web server after a download and the
// index command beside it, or two requests in one process) would otherwise
// write one ".part" file at once and could move a half-built index into
// place. The lock is an advisory flock on the work file itself, so nothing
// is left beside the index: after taking it the holder checks that the path
// still names the locked file (a finished build renames it away, and the
// next one makes a fresh file), and takes the lock again when not.
//
// Not copyable; movable. Releasing (destruction) is thread-safe; one holder
// uses one BuildLock from one thread.
#ifndef BRM_INDEX_BUILD_LOCK_H_
#define BRM_INDEX_BUILD_LOCK_H_

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace brm::index {

class BuildLock {
 public:
  // Takes the lock on path, making the file when missing. While another
  // holder has it, waits (looking again every poll interval) until it is
  // free or ctx ends (then the context's error).
  static Result<BuildLock> Acquire(const Context& ctx, const std::string& path);

  BuildLock(BuildLock&& other) noexcept = default;
  BuildLock& operator=(BuildLock&& other) noexcept = default;
  BuildLock(const BuildLock&) = delete;
  BuildLock& operator=(const BuildLock&) = delete;

  // True iff another holder had the lock when Acquire began.
  bool waited() const { return waited_; }

  // Empties the locked file (what is left of an earlier, failed build).
  Result<void> Truncate();
  // Flushes the locked file's data to disk.
  Result<void> Sync();

  // How many times, in this process, an Acquire has found the lock held
  // (once per look), so that a test can see a builder waiting.
  static int64_t Refusals();

 private:
  BuildLock(std::string path, UniqueFd fd, bool waited)
      : path_(std::move(path)), fd_(std::move(fd)), waited_(waited) {}

  std::string path_;
  UniqueFd fd_;
  bool waited_ = false;
};

}  // namespace brm::index

#endif  // BRM_INDEX_BUILD_LOCK_H_
