#include "index/build_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace brm::index {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(100);

}  // namespace

Result<BuildLock> BuildLock::Acquire(const Context& ctx,
                                     const std::string& path) {
  bool waited = false;
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Error::PathError("open", path, errno);
    // Poll rather than block, so that the caller's context can end the wait.
    bool locked = false;
    while (!locked) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        locked = true;
        break;
      }
      const int e = errno;
      if (e == EINTR) continue;
      if (e != EWOULDBLOCK) {
        ::close(fd);
        return Error::PathError("lock", path, e);
      }
      waited = true;
      auto slept = SleepFor(ctx, kPoll);
      if (!slept.ok()) {
        ::close(fd);
        return slept.error();
      }
    }
    // The holder we waited for may have renamed the file into place or
    // removed it; then our lock guards a file that is no longer the work
    // file, and we start again on whatever the path names now.
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return BuildLock(path, fd, waited);
    }
    ::close(fd);
  }
}

BuildLock::BuildLock(BuildLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), waited_(other.waited_) {
  other.fd_ = -1;
}

BuildLock& BuildLock::operator=(BuildLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    waited_ = other.waited_;
    other.fd_ = -1;
  }
  return *this;
}

BuildLock::~BuildLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> BuildLock::Truncate() {
  if (::ftruncate(fd_, 0) != 0) {
    return Error::PathError("truncate", path_, errno);
  }
  return Ok();
}

Result<void> BuildLock::Sync() {
  if (::fsync(fd_) != 0) return Error::PathError("sync", path_, errno);
  return Ok();
}

}  // namespace brm::index
