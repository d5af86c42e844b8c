// direwolf as a real KISS TNC for tests, with no sound card.
//
// DirewolfTNC writes a configuration of its own into a test folder (audio
// in from standard input, audio out to ALSA's null device, KISS TCP on a
// free port, no AGW port), starts direwolf in a process group of its own
// and collects every line it prints. Received radio traffic is made with
// gen_packets from monitor lines and fed to direwolf's standard input as
// audio. direwolf prints each frame it transmits as "[0L] CALL>DEST:info"
// and each frame it hears as "[0.N] CALL>DEST:info".
//
// For one test thread; the output is read on a task of its own.
#ifndef BRM_APRS_TESTING_DIREWOLF_H_
#define BRM_APRS_TESTING_DIREWOLF_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "aprs/testing/loopback.h"
#include "base/files.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "base/task_group.h"
#include "base/unique_fd.h"

extern char** environ;

namespace brm::aprs::testing {

// True iff program is an executable file in one of PATH's folders.
inline bool OnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  for (const std::string& dir : Split(path ? path : "", ":")) {
    std::string file = dir + "/" + std::string(program);
    if (!dir.empty() && ::access(file.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A TCP port that nothing on this machine listens on, from 20000 to 32767:
// direwolf takes no KISS port above 49151 (it falls back to 8001 then),
// and this range lies below the one the system hands out on its own.
inline uint16_t FreeKissPort() {
  static std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 32767);
  for (int tries = 0; tries < 100; ++tries) {
    uint16_t port = static_cast<uint16_t>(pick(rng));
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);  // direwolf listens on all
    a.sin_port = htons(port);
    bool free =
        ::bind(fd.get(), reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
    if (free) return port;
  }
  return 0;
}

class DirewolfTNC {
 public:
  static bool Installed() {
    return OnPath("direwolf") && OnPath("gen_packets");
  }

  explicit DirewolfTNC(std::string dir) : dir_(std::move(dir)) {
    // A write to the pipe of a direwolf that has died must fail, not end the
    // test binary.
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~DirewolfTNC() { Stop(); }
  DirewolfTNC(const DirewolfTNC&) = delete;
  DirewolfTNC& operator=(const DirewolfTNC&) = delete;

  // Starts direwolf; a few free ports are tried in case another test run
  // takes one first. False when it never became ready.
  bool Start() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = FreeKissPort();
      if (Spawn() &&
          WaitForLine("Ready to accept KISS TCP client application 0 on port " +
                          std::to_string(port_),
                      std::chrono::seconds(15))) {
        return true;
      }
      Stop();
    }
    return false;
  }

  // Starts direwolf again on the port it had, after Stop.
  bool Restart() {
    return Spawn() &&
           WaitForLine(
               "Ready to accept KISS TCP client application 0 on port " +
                   std::to_string(port_),
               std::chrono::seconds(15));
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Feeds the monitor lines ("SRC>DST,PATH:info") to direwolf as received
  // audio, in order. gen_packets keeps a line's end in the information
  // field, so each line is made from a file of its own without one.
  bool Receive(const std::vector<std::string>& lines) {
    std::string audio;
    for (const std::string& line : lines) {
      std::string base = dir_ + "/rx" + std::to_string(++rx_count_);
      if (!WriteFileAtomic(base + ".txt", line).ok()) return false;
      std::vector<std::string> argv = {
          "gen_packets", "-r", "44100", "-o", base + ".wav", base + ".txt"};
      if (RunToEnd(argv) != 0) return false;
      Result<std::string> wav = ReadFile(base + ".wav");
      if (!wav.ok()) return false;
      audio += *wav;  // a later file's header is only a moment of noise
    }
    // A second of silence after the last frame, so that direwolf sees the
    // channel clear again and may transmit (it waits for a free channel,
    // and its input then blocks until more audio comes).
    audio.append(44100 * 2, '\0');
    std::string_view rest = audio;
    while (!rest.empty()) {
      ssize_t n = ::write(stdin_.get(), rest.data(), rest.size());
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Waits until a printed line contains text.
  bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(&mu_);
    for (;;) {
      for (const std::string& l : lines_) {
        if (l.find(text) != std::string::npos) return true;
      }
      if (ended_ || !cv_.WaitUntil(&mu_, deadline)) {
        for (const std::string& l : lines_) {
          if (l.find(text) != std::string::npos) return true;
        }
        return false;
      }
    }
  }

  // The frames direwolf transmitted, as "CALL>DEST,PATH:info".
  std::vector<std::string> Transmitted() const {
    MutexLock lock(&mu_);
    std::vector<std::string> out;
    for (const std::string& l : lines_) {
      if (l.starts_with("[0L] ")) out.push_back(l.substr(5));
    }
    return out;
  }
  std::string Output() const {
    MutexLock lock(&mu_);
    return Join(lines_, "\n");
  }

  void Stop() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    stdin_.reset();
    tasks_.Wait();  // the reader ends at the end of the output pipe
  }

 private:
  bool Spawn() {
    std::string conf = dir_ + "/direwolf.conf";
    {
      std::ofstream c(conf);
      c << "ADEVICE stdin null\nARATE 44100\nCHANNEL 0\nMYCALL Q0TST\n"
        << "MODEM 1200\nAGWPORT 0\nKISSPORT " << port_ << "\n";
    }
    Result<Pipe> in = MakePipe();
    Result<Pipe> out = MakePipe();
    if (!in.ok() || !out.ok()) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in->read.get(), 0);
    posix_spawn_file_actions_adddup2(&fa, out->write.get(), 1);
    posix_spawn_file_actions_adddup2(&fa, out->write.get(), 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> args = {"direwolf", "-c", conf, "-t",
                                     "0",        "-q", "hd"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, "direwolf", &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    pid_ = pid;
    stdin_ = std::move(in->write);
    {
      MutexLock lock(&mu_);
      lines_.clear();
      ended_ = false;
    }
    // The child's ends close here, so the output ends when direwolf does.
    static_cast<void>(tasks_.Go(
        [this, fd = std::make_shared<UniqueFd>(std::move(out->read))] {
          ReadOutput(fd->get());
        }));
    return true;
  }

  void ReadOutput(int fd) {
    std::string pending;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        MutexLock lock(&mu_);
        lines_.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        cv_.SignalAll();
      }
    }
    MutexLock lock(&mu_);
    if (!pending.empty()) lines_.push_back(pending);
    ended_ = true;
    cv_.SignalAll();
  }

  // Runs a program (gen_packets) to its end with its output discarded; its
  // exit status.
  static int RunToEnd(std::vector<std::string> args) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  UniqueFd stdin_;
  int rx_count_ = 0;
  mutable Mutex mu_;
  CondVar cv_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
  bool ended_ GUARDED_BY(mu_) = false;
  TaskGroup tasks_;
};

}  // namespace brm::aprs::testing

#endif  // BRM_APRS_TESTING_DIREWOLF_H_
