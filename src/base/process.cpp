#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/strings.h"

extern char** environ;

namespace brm {

namespace {

using Clock = std::chrono::steady_clock;

// How long the output of a program that has ended may stay open: a helper
// that left the group could hold the pipe for ever.
constexpr std::chrono::seconds kDrainAfterEnd{2};
// The longest single wait of the run loop, so that the program's own end is
// noticed soon even when it closes no pipe.
constexpr int kPollMillis = 50;

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// Points standard stream fd of the child at what mode asks; pipe is the
// child's end when mode is kPipe.
void AddStream(SpawnSetup& s, int fd, Stream mode, int pipe) {
  switch (mode) {
    case Stream::kNull:
      posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null",
                                       fd == 0 ? O_RDONLY : O_WRONLY, 0);
      break;
    case Stream::kPipe:
      posix_spawn_file_actions_adddup2(&s.actions, pipe, fd);
      break;
    case Stream::kWithOutput:
      posix_spawn_file_actions_adddup2(&s.actions, 1, fd);
      break;
    case Stream::kInherit:
      break;
  }
}

std::vector<char*> CStrings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& t : texts)
    out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Writes what the pipe takes of data now. A reader that has gone makes the
// write fail with EPIPE and raise SIGPIPE at this thread, which would end
// the program: the signal is blocked around the write, and one that the
// write raised is taken back before the mask is restored.
ssize_t WriteWithoutSigpipe(int fd, std::string_view data) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  sigset_t pending;
  sigemptyset(&pending);
  const bool was_pending =
      sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  ssize_t n = ::write(fd, data.data(), data.size());
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    const struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

// The bytes of one output stream: the first cap of them kept, all counted.
struct Capture {
  explicit Capture(size_t cap) : cap(cap) {}
  void Add(std::string_view data) {
    total += data.size();
    if (kept.size() < cap) kept.append(data.substr(0, cap - kept.size()));
  }
  bool Over() const { return total > cap; }

  size_t cap;
  size_t total = 0;
  std::string kept;
};

int MillisUntil(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return kPollMillis;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, kPollMillis));
}

Clock::time_point DeadlineAfter(std::chrono::nanoseconds limit) {
  const Clock::time_point now = Clock::now();
  if (limit >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      own_group_(other.own_group_),
      reaped_(other.reaped_),
      status_(other.status_),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
  other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    KillAndReap();
    pid_ = other.pid_;
    own_group_ = other.own_group_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() { KillAndReap(); }

void Child::KillAndReap() {
  if (pid_ <= 0 || reaped_) return;
  Kill();
  Wait();
}

void Child::Kill() {
  if (pid_ <= 0 || reaped_) return;
  // The leader is not reaped yet, so the group id is still its own.
  ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
}

bool Child::Ended() {
  if (pid_ <= 0 || reaped_) return true;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;
  }
  return info.si_pid == pid_;
}

int Child::Wait() {
  if (pid_ <= 0 || reaped_) return status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = status;
  return status_;
}

Result<Child> Spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return Error("fork/exec: no program given");
  const bool on_terminal = !options.terminal.empty();
  Child child;
  child.own_group_ = options.own_group || on_terminal;
  // The child's ends of the pipes; closed here once the child has them.
  UniqueFd child_in, child_out, child_err;
  auto pipe_for = [](Stream mode, UniqueFd& ours, UniqueFd& theirs,
                     bool ours_writes) -> Result<void> {
    if (mode != Stream::kPipe) return Ok();
    BRM_ASSIGN_OR_RETURN(Pipe p, MakePipe());
    ours = std::move(ours_writes ? p.write : p.read);
    theirs = std::move(ours_writes ? p.read : p.write);
    return Ok();
  };
  if (!on_terminal) {
    BRM_RETURN_IF_ERROR(pipe_for(options.in, child.in_, child_in, true));
    BRM_RETURN_IF_ERROR(pipe_for(options.out, child.out_, child_out, false));
    BRM_RETURN_IF_ERROR(pipe_for(options.err, child.err_, child_err, false));
  }

  SpawnSetup s;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (on_terminal) {
    // A session leader that opens a terminal it has none of gains it as its
    // controlling terminal.
    flags |= POSIX_SPAWN_SETSID;
    posix_spawn_file_actions_addopen(&s.actions, 0, options.terminal.c_str(),
                                     O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&s.actions, 0, 1);
    posix_spawn_file_actions_adddup2(&s.actions, 0, 2);
  } else {
    AddStream(s, 0, options.in, child_in.get());
    AddStream(s, 1, options.out, child_out.get());
    AddStream(s, 2, options.err, child_err.get());
    if (options.own_group) {
      flags |= POSIX_SPAWN_SETPGROUP;
      posix_spawnattr_setpgroup(&s.attr, 0);
    }
  }
  // Only the three standard streams reach the program: a descriptor opened
  // elsewhere in this process without close-on-exec would otherwise leak
  // into it and everything it starts.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setflags(&s.attr, flags);

  std::vector<char*> args = CStrings(options.argv);
  std::vector<char*> envp;
  if (options.env) envp = CStrings(*options.env);
  char** env = options.env ? envp.data() : environ;
  const std::string& program = options.argv[0];
  pid_t pid = 0;
  int rc = options.search_path
               ? ::posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr,
                                args.data(), env)
               : ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr,
                               args.data(), env);
  if (rc != 0) {
    return Error::FromErrno(Sprintf("fork/exec %s: %s", program, ErrnoText(rc)),
                            rc);
  }
  child.pid_ = pid;
  return child;
}

bool RunResult::Succeeded() const {
  return end == End::kExited && WIFEXITED(wait_status) &&
         WEXITSTATUS(wait_status) == 0;
}

Result<RunResult> RunProcess(const Context& ctx, const RunOptions& options) {
  // The Context's end wakes the loop at once through this pipe.
  BRM_ASSIGN_OR_RETURN(Pipe wake, MakePipe());
  ::fcntl(wake.write.get(), F_SETFL, O_NONBLOCK);
  BRM_ASSIGN_OR_RETURN(Child child, Spawn(options.spawn));
  const Clock::time_point deadline = DeadlineAfter(options.limit);
  Registration on_done = ctx.OnDone([fd = wake.write.get()] {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  });

  // Readable once the program has ended, so that its end is seen at once;
  // without it (older kernels) the loop looks every kPollMillis.
  UniqueFd ended_fd(
      static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));

  RunResult run;
  run.pid = child.pid();
  Capture out(options.output_cap), err(options.output_cap);
  std::string_view input = options.input;
  if (child.in().valid()) {
    ::fcntl(child.in().get(), F_SETFL, O_NONBLOCK);
    if (input.empty()) child.in().reset();
  }
  bool group_killed = false;
  Clock::time_point give_up{};
  char buf[1 << 16];
  for (;;) {
    const bool ended = child.Ended();
    const bool too_large = options.stop_past_cap && out.Over();
    if (!group_killed &&
        (ended || too_large || ctx.Done() || Clock::now() >= deadline)) {
      // Past the limit, at the Context's end or past the cap the program
      // stops; after its own end any helper it left behind goes with it,
      // whether or not that helper still holds a pipe.
      if (ended) {
        run.end = RunResult::End::kExited;
      } else if (too_large) {
        run.end = RunResult::End::kOutputTooLarge;
      } else if (ctx.Done()) {
        run.end = RunResult::End::kCanceled;
      } else {
        run.end = RunResult::End::kTimedOut;
      }
      if (ended && !options.spawn.own_group) {
        // The program shares this process's group: nothing more to kill.
      } else {
        child.Kill();
      }
      group_killed = true;
      give_up = Clock::now() + kDrainAfterEnd;
      child.in().reset();
    }
    const bool drained = !child.out().valid() && !child.err().valid();
    if (ended && drained) break;
    if (ended && Clock::now() >= give_up) break;

    struct pollfd fds[5];
    nfds_t n = 0;
    int out_at = -1, err_at = -1, in_at = -1;
    if (child.out().valid()) {
      out_at = static_cast<int>(n);
      fds[n++] = {child.out().get(), POLLIN, 0};
    }
    if (child.err().valid()) {
      err_at = static_cast<int>(n);
      fds[n++] = {child.err().get(), POLLIN, 0};
    }
    if (child.in().valid()) {
      in_at = static_cast<int>(n);
      fds[n++] = {child.in().get(), POLLOUT, 0};
    }
    // Both only tell that it is time to stop, which is past once the group
    // is killed; the wake byte stays unread, so it would wake every look.
    if (!group_killed) fds[n++] = {wake.read.get(), POLLIN, 0};
    if (ended_fd.valid() && !ended) fds[n++] = {ended_fd.get(), POLLIN, 0};
    const int wait_ms = group_killed ? kPollMillis : MillisUntil(deadline);
    if (::poll(fds, n, wait_ms) <= 0) continue;

    if (in_at >= 0 && fds[in_at].revents != 0) {
      ssize_t w = WriteWithoutSigpipe(child.in().get(), input);
      if (w > 0) input.remove_prefix(static_cast<size_t>(w));
      if ((w < 0 && errno != EINTR && errno != EAGAIN) || input.empty()) {
        child.in().reset();
      }
    }
    for (auto [at, capture, fd] : {std::tuple{out_at, &out, &child.out()},
                                   std::tuple{err_at, &err, &child.err()}}) {
      if (at < 0 || fds[at].revents == 0) continue;
      ssize_t r = ::read(fd->get(), buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        fd->reset();
        continue;
      }
      const std::string_view piece(buf, static_cast<size_t>(r));
      capture->Add(piece);
      if (capture == &out && options.on_output) options.on_output(piece);
    }
  }
  on_done.Reset();
  run.wait_status = child.Wait();
  run.truncated = out.Over();
  run.output = std::move(out.kept);
  run.errors = std::move(err.kept);
  return run;
}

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

}  // namespace brm
