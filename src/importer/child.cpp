#include "importer/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "base/format.h"
#include "base/strings.h"

namespace brm::importer {

namespace {

using Clock = std::chrono::steady_clock;

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int RemainingMillis(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 50));
}

// Closes every descriptor above the standard streams but keep. A fork
// copies them all, and exec never follows to drop the close-on-exec ones:
// another call's pipe held here would keep that call waiting for its end
// of file for as long as this child runs.
void CloseInherited(int keep) {
  const unsigned above = static_cast<unsigned>(std::max(keep, 2)) + 1;
  if (keep > 3 && ::close_range(3, static_cast<unsigned>(keep) - 1, 0) != 0) {
    for (int fd = 3; fd < keep; ++fd) ::close(fd);
  }
  if (::close_range(above, ~0U, 0) != 0) {
    const long max = ::sysconf(_SC_OPEN_MAX);
    const int last = static_cast<int>(std::clamp<long>(max, 1024, 1 << 16));
    for (int fd = static_cast<int>(above); fd < last; ++fd) ::close(fd);
  }
}

[[noreturn]] void ChildMain(int fd, pid_t parent,
                            const std::function<std::string()>& work) {
#ifdef __linux__
  // Work that outlives the program that asked for it is of no use to anyone.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(120);
#else
  (void)parent;
#endif
  CloseInherited(fd);
  std::string out;
  try {
    out = work();
  } catch (...) {
    ::_exit(121);
  }
  ::_exit(WriteAll(fd, out) ? 0 : 122);
}

}  // namespace

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return Sprintf("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    std::string text =
        name != nullptr ? AsciiLower(name) : Sprintf("%d", WTERMSIG(status));
    return "signal: " + text;
  }
  return Sprintf("wait status %d", status);
}

Result<ChildOutcome> RunInChild(const std::function<std::string()>& work,
                                std::chrono::nanoseconds limit,
                                size_t max_output) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return Error::Syscall("pipe", errno);
  }
  const Clock::time_point deadline = Clock::now() + limit;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return Error::Syscall("fork", e);
  }
  if (pid == 0) {
    ::close(fds[0]);
    ChildMain(fds[1], parent, work);
  }
  ::close(fds[1]);

  ChildOutcome out;
  bool eof = false;
  bool timed_out = false;
  bool too_large = false;
  char buf[1 << 16];
  while (!eof) {
    if (Clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    int r = ::poll(&p, 1, RemainingMillis(deadline));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) {
      eof = true;
    } else {
      out.output.append(buf, static_cast<size_t>(n));
      if (out.output.size() > max_output) {
        too_large = true;
        break;
      }
    }
  }
  ::close(fds[0]);
  if (too_large) {
    ::kill(pid, SIGKILL);
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    out.output.clear();
    out.kind = ChildOutcome::Kind::kFailed;
    out.how = "its answer is too large";
    return out;
  }

  // The pipe closes a moment before the child is gone; that moment still
  // counts against the limit.
  int status = 0;
  pid_t got = 0;
  while (!timed_out) {
    got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) break;
    if (Clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (timed_out) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.kind = ChildOutcome::Kind::kTimedOut;
    return out;
  }
  if (got == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    out.kind = ChildOutcome::Kind::ErrChatDone;
  } else {
    out.kind = ChildOutcome::Kind::kFailed;
    out.how = got == pid ? DescribeWaitStatus(status) : "lost the child";
  }
  return out;
}

}  // namespace brm::importer
