/*
 * Runs small real programs (sh, cat, sleep) through RunProcess and Spawn and checks what comes
 * back: the reason for the end, the wait status, the captured bytes and whether processes are
 * gone. Shell wraps a script in options with a time limit; a script that starts a helper writes
 * the helper's pid to a file, which WaitForPid polls through Slurp. The sleeps last 1000 seconds,
 * far beyond what the tests wait, so a sleeper that is gone early was killed and did not finish by
 * itself.
 */
#include "base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/testing/processes.h"
#include "base/testing/temp_dir.h"

namespace brm {
namespace {

using namespace std::chrono_literals;

// The 30 seconds turn a script that hangs into a kTimedOut result instead of a stuck test.
RunOptions Shell(const std::string& script) {
  RunOptions o;
  o.spawn.argv = {"/bin/sh", "-c", script};
  o.limit = 30s;
  return o;
}

// A file that does not exist yet gives an empty string, which WaitForPid takes as not written yet.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits until the file at path holds a line, and returns it as a pid (0
// when none comes within a minute).
pid_t WaitForPid(const std::string& path) {
  for (int i = 0; i < 12000; ++i) {
    std::string text = Slurp(path);
    // echo writes the newline last; without this check a half-written number, such as 12 of 1234,
    // could pass for the pid.
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(5ms);
  }
  return 0;
}

TEST(RunProcessTest, EndingsAndStreams) {
  // how is the expected DescribeWaitStatus text and also decides what Succeeded must say.
  struct Case {
    const char* name;
    std::string script;
    Stream err;
    std::string output, errors, how;
  } cases[] = {
      {"exit 0", "printf out", Stream::kWithOutput, "out", "", "exit status 0"},
      {"status", "exit 3", Stream::kWithOutput, "", "", "exit status 3"},
      {"killed", "kill -9 $$", Stream::kWithOutput, "", "", "signal: killed"},
      {"merged", "printf a; printf b >&2; printf c", Stream::kWithOutput, "abc",
       "", "exit status 0"},
      {"apart", "printf a; printf b >&2", Stream::kPipe, "a", "b",
       "exit status 0"},
      {"dropped", "printf a; printf b >&2", Stream::kNull, "a", "",
       "exit status 0"},
  };
  for (const Case& c : cases) {
    RunOptions o = Shell(c.script);
    o.spawn.err = c.err;
    Result<RunResult> r = RunProcess(Context::Background(), o);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    // This holds for the script that kills itself too: kExited means that RunProcess did not do
    // the killing, whatever the wait status says.
    EXPECT_EQ(r->end, RunResult::End::kExited) << c.name;
    EXPECT_EQ(r->output, c.output) << c.name;
    EXPECT_EQ(r->errors, c.errors) << c.name;
    EXPECT_EQ(DescribeWaitStatus(r->wait_status), c.how) << c.name;
    EXPECT_EQ(r->Succeeded(), c.how == "exit status 0") << c.name;
  }
}

TEST(RunProcessTest, ArgumentsEnvironmentAndPathReachTheProgramAsGiven) {
  RunOptions o;
  // With sh -c, the arguments after the script become $0 and $1, and printf repeats its format for
  // each value. Had a shell read the argument list, $(touch pwned) would have run; here it comes
  // back as plain text.
  o.spawn.argv = {"sh", "-c", "printf '%s|' \"$0\" \"$1\" \"$X\"",
                  "$(touch pwned) ; *", "two words"};
  o.spawn.search_path = true;
  o.spawn.env = std::vector<std::string>{"X=x y", "PATH=/usr/bin:/bin"};
  Result<RunResult> r = RunProcess(Context::Background(), o);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->output, "$(touch pwned) ; *|two words|x y|");

  RunOptions missing;
  missing.spawn.argv = {"/nonexistent/program"};
  Result<RunResult> m = RunProcess(Context::Background(), missing);
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(Is(m.error(), ErrNotExist));
  EXPECT_EQ(m.error().text(),
            "fork/exec /nonexistent/program: no such file or directory");
}

// Descriptors the program holds without close-on-exec (a library's file,
// another task's pipe) do not reach the child.
TEST(RunProcessTest, PassesOnlyTheStandardStreams) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // dup2 leaves close-on-exec off on the copy, and 100 is a fixed number that the script can test
  // for.
  ASSERT_EQ(::dup2(fds[1], 100), 100);
  // $$ is the shell's own pid, so the script looks at the descriptors of the very process that was
  // started.
  Result<RunResult> r =
      RunProcess(Context::Background(),
                 Shell("for n in 0 1 2 100; do [ -e /proc/$$/fd/$n ] && "
                       "printf '%s ' $n; done; exit 0"));
  ::close(100);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->output, "0 1 2 ");
}

TEST(RunProcessTest, InputIsWrittenWhileOutputIsRead) {
  // More than a pipe holds in both directions at once.
  std::string input;
  // A Linux pipe holds 64 KiB by default. Writing all 300000 bytes before reading would lock up:
  // cat blocks on its full output and stops reading, and the writer waits for cat.
  for (int i = 0; i < 300000; ++i) input += static_cast<char>('a' + i % 26);
  RunOptions o;
  o.spawn.argv = {"/bin/cat"};
  o.spawn.in = Stream::kPipe;
  o.input = input;
  o.output_cap = input.size();
  std::string streamed;
  o.on_output = [&streamed](std::string_view piece) { streamed += piece; };
  Result<RunResult> r = RunProcess(Context::Background(), o);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->Succeeded());
  EXPECT_EQ(r->output, input);
  EXPECT_EQ(streamed, input);
  EXPECT_FALSE(r->truncated);

  // A reader that stops early closes its input: no error, and no SIGPIPE
  // ends this process.
  RunOptions early = Shell("head -c 3");
  early.spawn.in = Stream::kPipe;
  // head takes three bytes and ends; the rest is more than the pipe absorbs, so the writer is
  // bound to meet the closed end.
  early.input = input;
  r = RunProcess(Context::Background(), early);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->output, "abc");
  EXPECT_TRUE(r->Succeeded());
}

TEST(RunProcessTest, OutputIsCapped) {
  // 70000 bytes pass the cap of 65536 by 4464, and END comes after them. The script still succeeds
  // because the surplus is read and dropped.
  RunOptions chatty = Shell("head -c 70000 /dev/zero | tr '\\0' x; echo END");
  chatty.output_cap = 64 * 1024;
  Result<RunResult> r = RunProcess(Context::Background(), chatty);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->Succeeded());
  EXPECT_EQ(r->output, std::string(64 * 1024, 'x'));
  EXPECT_TRUE(r->truncated);

  // An answer that must come whole: the program is stopped past the cap.
  for (size_t cap : {10000u, 9999u}) {
    // 10000 bytes under a cap of 10000 are not past it, so that run sleeps on to its short limit.
    // Under a cap of 9999 the last byte is one too many, and the kill must come long before the 30
    // seconds.
    RunOptions whole = Shell("head -c 10000 /dev/zero; exec sleep 1000");
    whole.output_cap = cap;
    whole.stop_past_cap = true;
    whole.limit = cap == 10000 ? 300ms : 30s;
    auto start = std::chrono::steady_clock::now();
    r = RunProcess(Context::Background(), whole);
    ASSERT_TRUE(r.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(r->end, cap == 10000 ? RunResult::End::kTimedOut
                                   : RunResult::End::kOutputTooLarge)
        << cap;
    EXPECT_EQ(r->output.size(), cap == 10000 ? 10000u : 9999u);
  }
}

TEST(RunProcessTest, TheLimitKillsAndReapsTheProgram) {
  // exec puts sleep in the shell's place under the same pid, so r->pid below is the sleeper
  // itself.
  RunOptions o = Shell("exec sleep 1000");
  o.limit = 200ms;
  auto start = std::chrono::steady_clock::now();
  Result<RunResult> r = RunProcess(Context::Background(), o);
  ASSERT_TRUE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(r->end, RunResult::End::kTimedOut);
  EXPECT_EQ(DescribeWaitStatus(r->wait_status), "signal: killed");
  // Reaped, not merely signalled: the pid is gone.
  EXPECT_EQ(::kill(r->pid, 0), -1);
  // A child that has ended but is not reaped still accepts signal 0; ESRCH needs the wait as well.
  EXPECT_EQ(errno, ESRCH);
}

TEST(RunProcessTest, CancelKillsTheWholeGroup) {
  testutil::TempDir dir;
  const std::string pidfile = dir.File("helper.pid");
  // The helper keeps no pipe of ours: only the group ends it.
  RunOptions o = Shell("sleep 1000 </dev/null >/dev/null 2>&1 &\necho $! > '" +
                       pidfile + "'\nwait\n");
  // Far away, so that only the cancel ends the run; the script's wait keeps the shell alive until
  // then.
  o.limit = std::chrono::hours(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  pid_t helper = 0;
  // Cancels after the pid is in the file, so the helper has been started by then. The join below
  // must come before helper is read.
  std::thread stopper([&, &cancel = cancel] {
    helper = WaitForPid(pidfile);
    cancel();
  });
  Result<RunResult> r = RunProcess(ctx, o);
  stopper.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->end, RunResult::End::kCanceled);
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(testutil::GoneSoon(helper))
      << "helper " << helper << " still runs";
}

// A helper that let go of the output still goes with the group once the
// program has ended, whatever its status.
TEST(RunProcessTest, HelpersDoNotOutliveTheProgram) {
  testutil::TempDir dir;
  for (const char* tail : {"exit 0", "exit 2"}) {
    // A file for each tail: with a shared one, the second round could read the pid of the first
    // helper.
    const std::string pidfile = dir.File(std::string("pid ") + tail);
    Result<RunResult> r = RunProcess(
        Context::Background(),
        Shell("sleep 1000 </dev/null >/dev/null 2>&1 &\necho $! > '" + pidfile +
              "'\n" + tail + "\n"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->end, RunResult::End::kExited);
    const pid_t helper = WaitForPid(pidfile);
    ASSERT_GT(helper, 0) << tail;
    EXPECT_TRUE(testutil::GoneSoon(helper)) << tail;
  }
}

TEST(SpawnTest, AChildNotWaitedForIsKilledAndReaped) {
  pid_t pid = 0;
  {
    SpawnOptions o;
    o.argv = {"/bin/sleep", "1000"};
    Result<Child> c = Spawn(o);
    ASSERT_TRUE(c.ok()) << c.error().text();
    pid = c->pid();
    // The move hands the process over; Ended staying false shows that it did not kill it.
    Child moved = std::move(*c);
    EXPECT_EQ(moved.pid(), pid);
    EXPECT_FALSE(moved.Ended());
  }
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(SpawnTest, ATerminalBecomesTheControllingTerminal) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  SpawnOptions o;
  // Field 8 of /proc/<pid>/stat is the foreground process group of the controlling terminal. Equal
  // to $$, it shows that the shell leads that group.
  o.argv = {"/bin/sh", "-c",
            "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && printf tty; "
            "set -- $(cat /proc/$$/stat); [ \"$8\" = \"$$\" ] && "
            "printf ' leader'"};
  o.terminal = name;
  Result<Child> c = Spawn(o);
  ASSERT_TRUE(c.ok()) << c.error().text();
  std::string out;
  char buf[256];
  // Reads to the end before Wait, so the child cannot block on terminal output that nobody takes.
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the terminal has no holder left
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(master);
  EXPECT_EQ(DescribeWaitStatus(c->Wait()), "exit status 0");
  EXPECT_EQ(out, "tty leader");
}

}  // namespace
}  // namespace brm
