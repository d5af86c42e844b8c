// Runs the real program on a pseudo-terminal that a test types into, for
// the commands that read from the console: the test waits for a prompt,
// waits until the program has turned the echo off, types a line or Ctrl-C,
// and after the end looks at the output and at whether the program left
// the terminal's echo on.
//
//   Terminal t(BRINDLEMARSH_BIN, {"--data", dir, "set-password"});
//   ASSERT_TRUE(t.WaitFor("password"));
//   ASSERT_TRUE(t.WaitForEcho(false));
//   t.Send("correct horse battery\n");
//   RunResult r = t.Finish();
//   EXPECT_TRUE(t.EchoOn());
//
// The terminal starts with its usual settings (echo on, output line ends
// written as "\r\n"; Output() gives them as "\n"). One test thread uses a
// Terminal.
#ifndef BRM_CMD_BRINDLEMARSH_TESTING_TERMINAL_H_
#define BRM_CMD_BRINDLEMARSH_TESTING_TERMINAL_H_

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/brindlemarsh/testing/run.h"

namespace brm::cli::testing {

class Terminal {
 public:
  using Ms = std::chrono::milliseconds;

  Terminal(const std::string& bin, const std::vector<std::string>& args,
           std::map<std::string, std::string> env = {}) {
    char name[256];
    int master = -1, slave = -1;
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
    master_.reset(master);
    slave_.reset(slave);
    SpawnOptions o = Program(bin, args, std::move(env));
    o.terminal = name;
    Result<Child> child = Spawn(o);
    if (!child.ok()) std::abort();
    child_.emplace(std::move(*child));
    // The slave stays open here too, so its settings can be read after the
    // program has gone.
    fcntl(master_.get(), F_SETFL, O_NONBLOCK);
  }
  // A program still running is killed and reaped with the Child, before
  // the terminal goes.
  ~Terminal() { child_.reset(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads until the output holds text; false when timeout passes first.
  bool WaitFor(const std::string& text, Ms timeout = Ms(10000)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      Drain(Ms(20));
    }
    return true;
  }
  // Waits until the terminal's echo is on (or off).
  bool WaitForEcho(bool on, Ms timeout = Ms(10000)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (EchoOn() != on) {
      if (std::chrono::steady_clock::now() > end) return false;
      Drain(Ms(10));
    }
    return true;
  }
  // Types bytes ("\x03" is Ctrl-C).
  void Send(const std::string& bytes) {
    ssize_t n = write(master_.get(), bytes.data(), bytes.size());
    (void)n;
  }
  // Waits for the program to end; out holds all its output.
  RunResult Finish() {
    while (!child_->Ended()) Drain(Ms(20));
    int wstatus = child_->Wait();
    Drain(Ms(0));
    RunResult r;
    r.status = ExitStatus(wstatus);
    r.out = Output();
    return r;
  }
  bool EchoOn() const {
    termios tio{};
    tcgetattr(slave_.get(), &tio);
    return (tio.c_lflag & ECHO) != 0;
  }
  // The output so far, "\r\n" written as "\n".
  std::string Output() const {
    std::string out;
    for (char c : raw_)
      if (c != '\r') out.push_back(c);
    return out;
  }

 private:
  void Drain(Ms wait) {
    pollfd p{master_.get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = read(master_.get(), buf, sizeof buf)) > 0)
      raw_.append(buf, static_cast<size_t>(n));
  }

  UniqueFd master_, slave_;
  std::optional<Child> child_;
  std::string raw_;
};

}  // namespace brm::cli::testing

#endif  // BRM_CMD_BRINDLEMARSH_TESTING_TERMINAL_H_
