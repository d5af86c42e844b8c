// Runs the real program for end-to-end tests: arguments, environment and
// standard input in; standard output, standard error and exit status out.
#ifndef BRM_CMD_BRINDLEMARSH_TESTING_RUN_H_
#define BRM_CMD_BRINDLEMARSH_TESTING_RUN_H_

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brm::cli::testing {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// The environment for the child: env, with PATH and HOME of this process
// unless env gives them.
inline std::vector<std::string> ChildEnv(
    std::map<std::string, std::string> env) {
  for (const char* keep : {"PATH", "HOME"}) {
    if (!env.count(keep) && std::getenv(keep) != nullptr)
      env[keep] = std::getenv(keep);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// In the child after fork: runs bin with args and env, or exits 127.
[[noreturn]] inline void Exec(const std::string& bin,
                              const std::vector<std::string>& args,
                              std::vector<std::string>& env) {
  std::vector<char*> argv{const_cast<char*>(bin.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  execve(bin.c_str(), argv.data(), envp.data());
  _exit(127);
}

// env replaces the whole environment (PATH and HOME are kept unless given).
inline RunResult Run(const std::string& bin,
                     const std::vector<std::string>& args,
                     std::map<std::string, std::string> env = {},
                     const std::string& input = "") {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0)
    std::abort();
  std::vector<std::string> env_strings = ChildEnv(std::move(env));
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1],
                   in_pipe[0], in_pipe[1]})
      close(fd);
    Exec(bin, args, env_strings);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t n = write(in_pipe[1], input.data(), input.size());
    (void)n;
  }
  close(in_pipe[1]);
  RunResult r;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status =
      WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

// Runs the program with a pseudo-terminal as standard input, output and
// error, so that it sees a console. Output processing is off, so out holds
// the bytes as the program wrote them (standard error is mixed in; err stays
// empty).
inline RunResult RunOnConsole(const std::string& bin,
                              const std::vector<std::string>& args,
                              std::map<std::string, std::string> env = {}) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
  termios tio{};
  tcgetattr(slave, &tio);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(slave, TCSANOW, &tio);
  std::vector<std::string> env_strings = ChildEnv(std::move(env));
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(slave);
    close(master);
    Exec(bin, args, env_strings);
  }
  close(slave);
  RunResult r;
  char buf[65536];
  while (true) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once every holder of the terminal is gone
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status =
      WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

// A run of the program that goes on in the background, such as `serve`:
// its standard output and error are collected as it writes them.
class Process {
 public:
  Process(const std::string& bin, const std::vector<std::string>& args,
          std::map<std::string, std::string> env = {}) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) std::abort();
    std::vector<std::string> env_strings = ChildEnv(std::move(env));
    pid_ = fork();
    if (pid_ == 0) {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
      for (int fd :
           {devnull, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
        close(fd);
      Exec(bin, args, env_strings);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    fds_[0] = out_pipe[0];
    fds_[1] = err_pipe[0];
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Kills the program if it still runs.
  ~Process() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      Wait(std::chrono::seconds(5));
    }
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Reads until standard error holds text; false when the time runs out or
  // the program closes its output first.
  bool WaitForErr(std::string_view text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (err_.find(text) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }

  void Signal(int sig) { kill(pid_, sig); }

  // Waits for the program to end: its exit status (128 + signal when a
  // signal ended it), or -1 when it still runs after timeout. Output
  // written meanwhile is collected.
  int Wait(std::chrono::milliseconds timeout) {
    if (status_ >= 0) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      int wstatus = 0;
      pid_t got = waitpid(pid_, &wstatus, WNOHANG);
      if (got == pid_) {
        while (ReadSome(std::chrono::steady_clock::now())) {
        }
        status_ =
            WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        return status_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      if (!ReadSome(std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(20))) {
        usleep(20000);  // output closed: wait for the exit
      }
    }
  }

 private:
  // Reads what is there until deadline; false when nothing came and
  // nothing more can come in time.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    if (fds_[0] < 0 && fds_[1] < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    int n = poll(p, 2, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (n <= 0) return false;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds_[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t got = read(fds_[i], buf, sizeof buf);
      if (got <= 0) {
        close(fds_[i]);
        fds_[i] = -1;
      } else {
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(got));
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
  int status_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace brm::cli::testing

#endif  // BRM_CMD_BRINDLEMARSH_TESTING_RUN_H_
