/*
 * Writes a fixed shell script to disk as an executable that tests can run in place of the real
 * tool.
 */
#include "ollama/testing/fake_cli.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/files.h"

namespace brm::ollama::testing {

namespace {

// The text starts right after the opening parenthesis because "#!" must be the file's first two
// bytes. Emptying ollama.args first keeps just the latest run's arguments.
constexpr char kScript[] = R"(#!/bin/sh
here=$(dirname "$0")
: > "$here/ollama.args"
for a in "$@"; do printf '%s\n' "$a" >> "$here/ollama.args"; done
echo "pulling manifest"
echo "success" >&2
if [ -e "$here/ollama.hang" ]; then
  sleep 600 &
  printf '%s\n%s\n' "$$" "$!" > "$here/ollama.pids"
  wait
fi
status=0
if [ -e "$here/ollama.status" ]; then status=$(cat "$here/ollama.status"); fi
exit "$status"
)";

}  // namespace

Result<void> WriteFakeOllamaCLI(const std::string& dir) {
  std::string path = dir + "/ollama";
  AtomicWriteOptions options;
  options.mode = 0755;
  options.dir_mode = 0;
  BRM_RETURN_IF_ERROR(WriteFileAtomic(path, kScript, options));
  // Sets the exact mode, which chmod does regardless of the process's umask.
  if (::chmod(path.c_str(), 0755) != 0) {
    return Error::PathError("chmod", path, errno);
  }
  return Ok();
}

}  // namespace brm::ollama::testing
