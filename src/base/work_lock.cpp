#include "base/work_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "base/files.h"

namespace brm {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(100);

std::atomic<int64_t> refusals{0};

}  // namespace

int64_t WorkLock::Refusals() { return refusals.load(); }

Result<WorkLock> WorkLock::Acquire(const Context& ctx,
                                   const std::string& path) {
  bool waited = false;
  for (;;) {
    BRM_ASSIGN_OR_RETURN(UniqueFd fd, OpenFile(path, O_RDWR | O_CREAT, 0644));
    // Poll rather than block, so that the caller's context can end the wait.
    for (;;) {
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
      const int e = errno;
      if (e == EINTR) continue;
      if (e != EWOULDBLOCK) return Error::PathError("lock", path, e);
      waited = true;
      ++refusals;
      BRM_RETURN_IF_ERROR(SleepFor(ctx, kPoll));
    }
    // The holder we waited for may have renamed the file into place or
    // removed it; then our lock guards a file that is no longer the work
    // file, and we start again on whatever the path names now.
    struct stat held, named;
    if (::fstat(fd.get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return WorkLock(path, std::move(fd), waited);
    }
  }
}

Result<void> WorkLock::Truncate() {
  if (::ftruncate(fd_.get(), 0) != 0) {
    return Error::PathError("truncate", path_, errno);
  }
  return Ok();
}

Result<void> WorkLock::Sync() { return SyncFile(fd_.get(), path_); }

}  // namespace brm
