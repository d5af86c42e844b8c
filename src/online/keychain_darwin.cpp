// The login keychain of macOS through /usr/bin/security. Compiled on macOS
// only; see keychain.h.
#include <chrono>

#include "base/process.h"
#include "online/keychain.h"

namespace brm::online {

namespace {

constexpr char kTool[] = "/usr/bin/security";
// The tool may wait for the user to unlock the keychain; past this the key
// store goes on without it.
constexpr auto kLimit = std::chrono::seconds(10);

}  // namespace

Result<std::string> RunSecurity(std::string_view input,
                                const std::vector<std::string>& args) {
  RunOptions run;
  run.spawn.argv = {kTool};
  run.spawn.argv.insert(run.spawn.argv.end(), args.begin(), args.end());
  // A key travels on standard input only, never on the command line.
  run.spawn.in = input.empty() ? Stream::kNull : Stream::kPipe;
  run.spawn.out = Stream::kPipe;
  run.spawn.err = Stream::kNull;
  run.input = input;
  run.limit = kLimit;
  // Not tied to any request: a keychain lookup finishes or times out on
  // its own.
  BRM_ASSIGN_OR_RETURN(RunResult r, RunProcess(Context::Background(), run));
  if (r.end == RunResult::End::kTimedOut) {
    return brm::Error("security: no answer within 10s");
  }
  if (!r.Succeeded()) return brm::Error(DescribeWaitStatus(r.wait_status));
  return r.output;
}

}  // namespace brm::online
