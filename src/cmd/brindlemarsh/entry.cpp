/*
 * Turns one command line into one command run and an exit status. Global flags are parsed first
 * and stop at the first plain word, which picks a function from Commands(); the arguments after it
 * go to that function unparsed. Status 2 means the command line was wrong, status 1 that the data
 * folder or the command failed. The help and version switches finish before the data folder is
 * touched.
 */
#include "cmd/brindlemarsh/entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/format.h"
#include "base/strings.h"
#include "cmd/brindlemarsh/commands.h"
#include "cmd/brindlemarsh/flags.h"
#include "cmd/brindlemarsh/term.h"
#include "config/dataroot.h"
#include "hf/hf.h"

namespace brm::cli {

namespace {

void PrintVersion() {
  std::printf("%s %s\n", kProgram, kVersion);
  std::fflush(stdout);
}

}  // namespace

int Main(const std::vector<std::string>& args) {
  hf::SetVersion(kVersion);
  FlagSet global(kProgram, Err);
  std::string* data = global.String("data", "", "data folder");
  bool* version = global.Bool("version", false, "print the version");
  global.SetUsage([] { Err(UsageText()); });
  switch (global.Parse(args)) {
    case FlagSet::Outcome::kHelp:
      return 0;
    case FlagSet::Outcome::kError:
      return 2;
    case FlagSet::Outcome::kOk:
      break;
  }
  if (*version) {
    PrintVersion();
    return 0;
  }
  const std::vector<std::string>& rest = global.Args();
  if (rest.empty()) {
    Err(UsageText());
    return 2;
  }
  std::string root = config::DataRoot(*data);
  if (auto r = config::Prepare(root); !r.ok()) {
    Err(Sprintf("%s: %s\n", kProgram, r.error().text()));
    return 1;
  }
  Context ctx = SignalContext();
  const std::string& word = rest[0];
  std::vector<std::string> command_args(rest.begin() + 1, rest.end());
  if (word == "version") {
    PrintVersion();
    return 0;
  }
  // "-h" and "--help" get here as words only after "--", as in "brindlemarsh -- -h"; otherwise
  // Parse has already taken them.
  if (word == "help" || word == "-h" || word == "--help") {
    Err(UsageText());
    return 0;
  }
  const auto& commands = Commands();
  auto it = commands.find(word);
  if (it == commands.end()) {
    Err(Sprintf("unknown command %q\n\n", Excerpt(word)));
    Err(UsageText());
    return 2;
  }
  auto result = it->second(ctx, root, command_args);
  // Buffered output goes out first, so the error line follows what the command printed.
  std::fflush(stdout);
  if (!result.ok()) {
    // An error can carry a file name or text from a book or archive: it
    // must not reach the terminal as escape sequences, and stays one line.
    Err(Sprintf("%s: %s\n", kProgram, EscapeControls(result.error().text())));
    return 1;
  }
  return 0;
}

}  // namespace brm::cli
