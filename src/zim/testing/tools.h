// Helpers for tests that run the zim-tools programs (zimcheck, zimdump,
// zimwriterfs) as outside peers: finding them, running them, and making the
// small files they insist on. Thread-safe.
#ifndef BRM_ZIM_TESTING_TOOLS_H_
#define BRM_ZIM_TESTING_TOOLS_H_

#include <string>
#include <string_view>
#include <vector>

namespace brm::zim::testing {

// The full path of program in PATH, or "" when it is not installed.
std::string FindTool(std::string_view program);

struct RunResult {
  int status = -1;  // the exit status, or -1 when the program did not run
  std::string out;  // standard output
};
// Runs argv (argv[0] looked up in PATH, no shell) with standard error
// joined to standard output when merge_err is set, else dropped.
RunResult RunTool(const std::vector<std::string>& argv, bool merge_err = false);

// A valid RGB PNG of the given size in one colour.
std::string SolidPng(int width, int height);

// A fresh empty folder under the temporary folder.
std::string MakeTempDir(std::string_view name);

}  // namespace brm::zim::testing

#endif  // BRM_ZIM_TESTING_TOOLS_H_
