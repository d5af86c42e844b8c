// brindlemarsh: offline AI and knowledge that works with no network.
#include <optional>
#include <string>
#include <vector>

#include "cmd/brindlemarsh/entry.h"
#include "importer/pdf.h"

int main(int argc, char** argv) {
  // The PDF reader's child process is this program started again; it does
  // its one job before any of the program's own start-up.
  if (std::optional<int> status =
          brm::importer::RunPdfChildIfAsked(argc, argv)) {
    return *status;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  return brm::cli::Main(args);
}
