// Runs the real program for end-to-end tests: arguments, environment and
// standard input in; standard output, standard error and exit status out.
#ifndef BRM_CMD_BRINDLEMARSH_TESTING_RUN_H_
#define BRM_CMD_BRINDLEMARSH_TESTING_RUN_H_

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"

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

inline int ExitStatus(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                : 128 + WTERMSIG(wait_status);
}

// The program bin with args in front, for Spawn or RunProcess.
inline SpawnOptions Program(const std::string& bin,
                            const std::vector<std::string>& args,
                            std::map<std::string, std::string> env) {
  SpawnOptions o;
  o.argv = {bin};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = ChildEnv(std::move(env));
  return o;
}

// env replaces the whole environment (PATH and HOME are kept unless given).
inline RunResult Run(const std::string& bin,
                     const std::vector<std::string>& args,
                     std::map<std::string, std::string> env = {},
                     const std::string& input = "") {
  RunOptions run;
  run.spawn = Program(bin, args, std::move(env));
  run.spawn.in = Stream::kPipe;
  run.spawn.err = Stream::kPipe;
  run.input = input;
  run.output_cap = SIZE_MAX;
  Result<brm::RunResult> r = RunProcess(Context::Background(), run);
  if (!r.ok()) return RunResult{-1, "", r.error().text()};
  return RunResult{ExitStatus(r->wait_status), std::move(r->output),
                   std::move(r->errors)};
}

// Runs the program with a pseudo-terminal as standard input, output and
// error, so that it sees a console. Output processing is off, so out holds
// the bytes as the program wrote them (standard error is mixed in; err stays
// empty).
inline RunResult RunOnConsole(const std::string& bin,
                              const std::vector<std::string>& args,
                              std::map<std::string, std::string> env = {}) {
  int master_fd = -1, slave_fd = -1;
  char name[256];
  if (openpty(&master_fd, &slave_fd, name, nullptr, nullptr) != 0) {
    std::abort();
  }
  UniqueFd master(master_fd), slave(slave_fd);
  termios tio{};
  tcgetattr(slave.get(), &tio);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(slave.get(), TCSANOW, &tio);
  SpawnOptions o = Program(bin, args, std::move(env));
  o.terminal = name;
  Result<Child> child = Spawn(o);
  // The program holds the terminal now; the end of its output is the end
  // of the last holder.
  slave.reset();
  if (!child.ok()) return RunResult{-1, "", child.error().text()};
  RunResult r;
  char buf[65536];
  while (true) {
    ssize_t n = read(master.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once every holder of the terminal is gone
    r.out.append(buf, static_cast<size_t>(n));
  }
  r.status = ExitStatus(child->Wait());
  return r;
}

// A run of the program that goes on in the background, such as `serve`:
// its standard output and error are collected as it writes them.
class Process {
 public:
  Process(const std::string& bin, const std::vector<std::string>& args,
          std::map<std::string, std::string> env = {}) {
    SpawnOptions o = Program(bin, args, std::move(env));
    o.err = Stream::kPipe;
    Result<Child> child = Spawn(o);
    if (!child.ok()) std::abort();
    child_.emplace(std::move(*child));
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // The program is killed if it still runs (when child_ goes).

  pid_t pid() const { return child_->pid(); }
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

  void Signal(int sig) { kill(child_->pid(), sig); }

  // Waits for the program to end: its exit status (128 + signal when a
  // signal ended it), or -1 when it still runs after timeout. Output
  // written meanwhile is collected.
  int Wait(std::chrono::milliseconds timeout) {
    if (status_ >= 0) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (child_->Ended()) {
        while (ReadSome(std::chrono::steady_clock::now())) {
        }
        status_ = ExitStatus(child_->Wait());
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
    UniqueFd* fds[2] = {&child_->out(), &child_->err()};
    if (!fds[0]->valid() && !fds[1]->valid()) return false;
    pollfd p[2] = {{fds[0]->get(), POLLIN, 0}, {fds[1]->get(), POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    int n = poll(p, 2, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (n <= 0) return false;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (!fds[i]->valid() || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t got = read(fds[i]->get(), buf, sizeof buf);
      if (got <= 0) {
        fds[i]->reset();
      } else {
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(got));
      }
    }
    return true;
  }

  std::optional<Child> child_;
  int status_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace brm::cli::testing

#endif  // BRM_CMD_BRINDLEMARSH_TESTING_RUN_H_
