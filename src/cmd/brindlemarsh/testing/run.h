// Runs the real program for end-to-end tests: arguments, environment and
// standard input in; standard output, standard error and exit status out.
#ifndef BRM_CMD_BRINDLEMARSH_TESTING_RUN_H_
#define BRM_CMD_BRINDLEMARSH_TESTING_RUN_H_

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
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
  int master = -1, slave = -1;
  char name[256];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
  termios tio{};
  tcgetattr(slave, &tio);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(slave, TCSANOW, &tio);
  SpawnOptions o = Program(bin, args, std::move(env));
  o.terminal = name;
  Result<Child> child = Spawn(o);
  close(slave);
  if (!child.ok()) {
    close(master);
    return RunResult{-1, "", child.error().text()};
  }
  RunResult r;
  char buf[65536];
  while (true) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once every holder of the terminal is gone
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  r.status = ExitStatus(child->Wait());
  return r;
}

}  // namespace brm::cli::testing

#endif  // BRM_CMD_BRINDLEMARSH_TESTING_RUN_H_
