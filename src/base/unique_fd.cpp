/*
 * Opens files and pipes with close-on-exec set in the same system call, and returns them already
 * owned by a UniqueFd or as an Error built from errno.
 */
#include "base/unique_fd.h"

namespace brm {

Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::PathError("open", path, errno);
  return UniqueFd(fd);
}

Result<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::Syscall("pipe", errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace brm
