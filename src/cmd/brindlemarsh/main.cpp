// brindlemarsh: offline AI and knowledge that works with no network.
#include <string>
#include <vector>

#include "cmd/brindlemarsh/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return brm::cli::Main(args);
}
