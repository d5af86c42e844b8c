// UniqueFd: the one owner of a file descriptor.
//
// The descriptor is closed when the owner is destroyed or reset, so no path
// out of a function leaks it; release() hands it over to a caller that
// closes it otherwise. Where the result of the close matters (a file that was
// written), Close() reports it. A UniqueFd is moved, never copied.
//
//   BRM_ASSIGN_OR_RETURN(UniqueFd fd, OpenFile(path, O_RDONLY));
//   ... use fd.get() ...
//
// Thread safety: one owner belongs to one thread at a time, like any value.
#ifndef BRM_BASE_UNIQUE_FD_H_
#define BRM_BASE_UNIQUE_FD_H_

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brm {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes ownership of fd (a negative fd owns nothing).
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Gives up ownership: the caller closes the returned descriptor.
  [[nodiscard]] int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes the descriptor held (its close result is not wanted here) and
  // owns fd instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  // Closes the descriptor now and reports the close: "close <path>: <why>",
  // or "close: <why>" without a path. The descriptor is gone either way
  // (Linux frees it even when close fails). Closing nothing succeeds.
  Result<void> Close(std::string_view path = {}) {
    if (fd_ < 0) return Ok();
    const int fd = release();
    if (::close(fd) == 0) return Ok();
    const int e = errno;
    return path.empty() ? Error::Syscall("close", e)
                        : Error::PathError("close", path, e);
  }

 private:
  int fd_ = -1;
};

// Opens path with flags (O_CLOEXEC is always added) and mode, retrying on
// EINTR. A failure is "open <path>: <why>" (a missing file Is(ErrNotExist)).
Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode = 0);

// A pipe whose two ends close on exec.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
// Fails as "pipe: <why>".
Result<Pipe> MakePipe();

}  // namespace brm

#endif  // BRM_BASE_UNIQUE_FD_H_
