#include "importer/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "importer/child.h"

namespace brm::importer {

namespace {

using Clock = std::chrono::steady_clock;

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// True iff pid has ended; it is left unreaped, so its process group id
// cannot be taken by another process while the group is being killed.
bool Ended(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  if (::waitid(P_PID, static_cast<id_t>(pid), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;
  }
  return info.si_pid == pid;
}

}  // namespace

Result<ProgramRun> RunProgram(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env,
                              std::chrono::nanoseconds limit, size_t cap) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return Error::Syscall("pipe", errno);
  }
  SpawnSetup s;
  posix_spawn_file_actions_addopen(&s.actions_, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions_, fds[1], 1);
  posix_spawn_file_actions_adddup2(&s.actions_, fds[1], 2);
  // Only the three standard streams reach the program: a descriptor opened
  // elsewhere in this process without close-on-exec would otherwise leak
  // into it and everything it starts.
  posix_spawn_file_actions_addclosefrom_np(&s.actions_, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&s.attr_, &none);
  posix_spawnattr_setsigdefault(&s.attr_, &all);
  posix_spawnattr_setpgroup(&s.attr_, 0);
  posix_spawnattr_setflags(&s.attr_, POSIX_SPAWN_SETPGROUP |
                                         POSIX_SPAWN_SETSIGMASK |
                                         POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const Clock::time_point deadline = Clock::now() + limit;
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &s.actions_, &s.attr_,
                         args.data(), envp.data());
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return Error::FromErrno(Sprintf("fork/exec %s: %s", argv[0], ErrnoText(rc)),
                            rc);
  }

  ProgramRun run;
  Capped out(cap);
  bool eof = false;
  bool group_killed = false;
  Clock::time_point give_up{};
  char buf[1 << 16];
  for (;;) {
    const bool ended = Ended(pid);
    if (!group_killed && (ended || Clock::now() >= deadline)) {
      // Past the limit the conversion stops; after the program's own end any
      // helper it left behind goes with it, whether or not that helper still
      // holds the pipe. The leader is not reaped yet, so the group id is
      // still its own.
      run.timed_out = !ended;
      ::kill(-pid, SIGKILL);
      group_killed = true;
      give_up = Clock::now() + std::chrono::seconds(2);
    }
    if (ended && eof) break;
    // A helper that left the group could hold the pipe open for ever.
    if (ended && Clock::now() >= give_up) break;
    if (eof) {
      ::usleep(1000);
      continue;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    int wait_ms =
        group_killed
            ? 50
            : static_cast<int>(std::clamp<int64_t>(left.count(), 0, 50));
    int r = ::poll(&p, 1, wait_ms);
    if (r <= 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      eof = true;
    } else if (n == 0) {
      eof = true;
    } else {
      out.Write(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.wait_status = status;
  run.output = out.str();
  return run;
}

}  // namespace brm::importer
