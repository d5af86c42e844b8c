// Running whole programs from the benchmarks: the program under test, and a
// child's time and peak memory. Not thread-safe; call from one benchmark
// thread at a time.
#ifndef BRM_BENCH_PROGRAMS_H_
#define BRM_BENCH_PROGRAMS_H_

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace brm::bench {

// The folder of the running benchmark program (bench/ of the build).
inline std::filesystem::path BenchDir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// The program under test: BRINDLEMARSH_BIN, else the one of the build
// folder that holds the running benchmark (bench/ beside src/).
inline std::string Program() {
  if (const char* bin = std::getenv("BRINDLEMARSH_BIN")) return bin;
  return (BenchDir().parent_path() / "src/cmd/brindlemarsh/brindlemarsh")
      .string();
}

struct Child {
  int status = -1;  // the exit status, or -1
  double seconds = 0;
  double peak_mb = 0;  // the most memory it held at once
};

// Runs argv (argv[0] looked up in PATH) with its output dropped, and
// reports its time and peak memory.
inline Child RunMeasured(const std::vector<std::string>& argv) {
  Child c;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return c;
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr ||
        std::freopen("/dev/null", "w", stderr) == nullptr) {
      ::_exit(126);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int st = 0;
  struct rusage ru {};
  if (::wait4(pid, &st, 0, &ru) != pid) return c;
  c.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  c.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  return c;
}

}  // namespace brm::bench

#endif  // BRM_BENCH_PROGRAMS_H_
