// brindlemarsh: offline AI and knowledge that works with no network.
#include <string>
#include <vector>

#include "cmd/brindlemarsh/entry.h"
#include "importer/pdf.h"

int main(int argc, char** argv) {
  // The PDF reader's child process is this program started again; it does
  // its one job before any of the program's own start-up.
  if (brm::importer::IsPdfChild(argc, argv)) {
    return brm::importer::PdfChildMain(argc, argv);
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  return brm::cli::Main(args);
}
