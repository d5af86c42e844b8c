// Test helpers about other processes: whether one has ended.
#ifndef BRM_BASE_TESTING_PROCESSES_H_
#define BRM_BASE_TESTING_PROCESSES_H_

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace brm::testutil {

// True once pid is gone, or a zombie that whoever adopted it has still to
// reap; a killed process takes a moment to die, so this looks for up to two
// seconds. One still running then is killed here, so that no test leaves
// it behind, and the answer is false.
inline bool GoneSoon(pid_t pid) {
  const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(stat_path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string stat = ss.str();
    const size_t paren = stat.rfind(')');
    if (stat.empty() ||
        (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z")) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  return false;
}

}  // namespace brm::testutil

#endif  // BRM_BASE_TESTING_PROCESSES_H_
