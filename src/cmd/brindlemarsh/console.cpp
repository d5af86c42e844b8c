#include "cmd/brindlemarsh/console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace brm::cli {

namespace {

// The console's settings as they were, put back when this goes.
class EchoOff {
 public:
  EchoOff() = default;
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }

  Result<void> Start() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) {
      return Error::Syscall("tcgetattr", errno);
    }
    termios hidden = saved_;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The terminal still edits the line and turns Ctrl-C into an
    // interrupt; a carriage return ends the line like a line feed. The
    // change applies at once, so nothing typed ahead is lost.
    hidden.c_lflag |= ICANON | ISIG;
    hidden.c_iflag |= ICRNL;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &hidden) != 0) {
      return Error::Syscall("tcsetattr", errno);
    }
    active_ = true;
    return Ok();
  }

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

bool StdinIsConsole() { return ::isatty(STDIN_FILENO) == 1; }

Result<std::string> ReadHiddenLine(const Context& ctx) {
  // The context's end wakes the wait through a pipe.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Error::Syscall("pipe", errno);
  }
  UniqueFd wake_read(fds[0]), wake_write(fds[1]);
  Registration on_done = ctx.OnDone([fd = wake_write.get()] {
    char b = 1;
    ssize_t n = ::write(fd, &b, 1);
    (void)n;
  });

  EchoOff echo;
  BRM_RETURN_IF_ERROR(echo.Start());
  std::string line;
  while (true) {
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
    int ready = ::poll(p, 2, -1);
    if (ctx.Done()) return *ctx.Cause();
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error::Syscall("poll", errno);
    }
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buf[512];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error::Syscall("read", errno);
    }
    if (n == 0) {
      if (line.empty()) return Error("EOF");
      return line;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') return line;
      if (buf[i] != '\r') line.push_back(buf[i]);
    }
  }
}

}  // namespace brm::cli
