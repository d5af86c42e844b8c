// Outside programs, started from an argument list and run to their end.
//
// Spawn starts a program with posix_spawn: the argument list goes to the
// program as it is (no shell ever reads it), only the three standard streams
// reach it (every other descriptor of this process stays out, close-on-exec
// or not), its signal mask and dispositions start from the defaults, and by
// default it leads a process group of its own, so that killing the group
// also ends every helper it started. The Child that Spawn returns owns the
// process: one that is neither waited for nor handed on is killed and
// reaped when the Child goes, so no program outlives its owner by accident.
//
// RunProcess runs a program to its end under a time limit and a Context:
// it writes the given input to the program's standard input, keeps the first
// bytes of its output (a byte cap, so a chatty or hostile program cannot
// make the caller hold more), and kills the whole group when the limit
// passes, when the Context ends and, once the program has ended, in case a
// helper it left behind still runs.
//
//   RunOptions run;
//   run.spawn.argv = {"/usr/bin/ebook-convert", book, epub};
//   run.limit = std::chrono::minutes(5);
//   BRM_ASSIGN_OR_RETURN(RunResult r, RunProcess(ctx, run));
//   if (r.end == RunResult::End::kTimedOut) ...
//
// Thread safety: Spawn and RunProcess may be called from any number of
// threads at once; each call has its own child, group and pipes. A Child
// belongs to one thread at a time.
#ifndef BRM_BASE_PROCESS_H_
#define BRM_BASE_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace brm {

// Where a standard stream of the child goes.
enum class Stream {
  kNull,     // /dev/null
  kInherit,  // this process's own stream
  kPipe,     // a pipe whose other end the Child holds
  // Standard error only: wherever standard output goes.
  kWithOutput,
};

struct SpawnOptions {
  // argv[0] is the program's path, or with search_path a name looked up in
  // the folders of PATH.
  std::vector<std::string> argv;
  bool search_path = false;
  // "NAME=value" texts; nullopt passes this process's environment.
  std::optional<std::vector<std::string>> env;
  Stream in = Stream::kNull;
  Stream out = Stream::kPipe;
  Stream err = Stream::kWithOutput;
  // A process group of its own (false: this process's group, which a
  // program that reads the terminal, such as a pager, needs).
  bool own_group = true;
  // When set, the path of a terminal device: the child starts a session of
  // its own with it as controlling terminal and standard input, output and
  // error (in, out and err are then not used).
  std::string terminal;
};

class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills (see Kill) and reaps a child that was not waited for.
  ~Child();

  pid_t pid() const { return pid_; }
  // This side of the pipes asked for (invalid for the other streams).
  UniqueFd& in() { return in_; }
  UniqueFd& out() { return out_; }
  UniqueFd& err() { return err_; }

  // Sends SIGKILL to the child's process group, or to the child alone when
  // it shares this process's group. Does nothing once the child is reaped.
  void Kill();
  // True iff the child has ended. It is left unreaped, so that its process
  // group id cannot pass to another process while the group is killed.
  bool Ended();
  // Waits for the child to end, reaps it and returns its wait status (the
  // same status again on later calls).
  int Wait();

 private:
  friend Result<Child> Spawn(const SpawnOptions& options);
  Child() = default;
  void KillAndReap();

  pid_t pid_ = -1;
  bool own_group_ = true;
  bool reaped_ = false;
  int status_ = 0;
  UniqueFd in_, out_, err_;
};

// Starts the program. Fails only when it cannot be started: "fork/exec
// <argv[0]>: <why>" (a missing program Is(ErrNotExist)), or when a pipe
// cannot be made.
Result<Child> Spawn(const SpawnOptions& options);

struct RunOptions {
  // The program. out and err may be kPipe (captured) or anything else; in
  // is kPipe exactly when input is to be written.
  SpawnOptions spawn;
  // Written to standard input, which is then closed. A program that stops
  // reading early is no error.
  std::string_view input;
  // How many bytes of standard output (and, separately, of a piped standard
  // error) are kept; the rest is read and dropped.
  size_t output_cap = 64 * 1024;
  // Output past output_cap kills the group at once (an answer that must
  // come whole, or not at all).
  bool stop_past_cap = false;
  // The longest the program may run.
  std::chrono::nanoseconds limit = std::chrono::nanoseconds::max();
  // Called with each piece of standard output as it arrives (progress of a
  // long run), also past the cap.
  std::function<void(std::string_view)> on_output;
};

struct RunResult {
  enum class End {
    kExited,          // the program ended by itself: see wait_status
    kTimedOut,        // killed at the limit
    kCanceled,        // killed because the Context ended
    kOutputTooLarge,  // killed for output past the cap (stop_past_cap)
  };
  End end = End::kExited;
  int wait_status = 0;
  pid_t pid = -1;          // the program's process id while it ran
  std::string output;      // the first output_cap bytes of standard output
  std::string errors;      // the same of standard error, when piped
  bool truncated = false;  // output went past the cap

  // True iff the program ended by itself with exit status 0.
  bool Succeeded() const;
};

// Runs the program to its end; see the top of this file. Fails only when
// the program cannot be started (Spawn's errors).
Result<RunResult> RunProcess(const Context& ctx, const RunOptions& options);

// The text of a wait status in errors: "exit status 2", "signal: killed",
// "signal: segmentation fault".
std::string DescribeWaitStatus(int status);

}  // namespace brm

#endif  // BRM_BASE_PROCESS_H_
