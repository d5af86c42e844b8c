// A stand-in for the model server's command-line tool, `ollama`, for tests
// of the commands that run it: a small shell script named ollama, written
// into a folder that the test puts first on PATH.
//
// The script records its arguments, one a line, in <dir>/ollama.args,
// prints "pulling manifest" to standard output and "success" to standard
// error, and exits with the status written in <dir>/ollama.status (0 when
// the file is missing). When <dir>/ollama.hang exists it first starts a
// helper (a long sleep), writes its own process id and the helper's, one a
// line, to <dir>/ollama.pids and waits for the helper, so that a test can
// see both end when the caller kills the tool's process group.
//
// It does not talk to any model server: a test that wants the pulled model
// listed adds it to its FakeOllama itself.
#ifndef BRM_OLLAMA_TESTING_FAKE_CLI_H_
#define BRM_OLLAMA_TESTING_FAKE_CLI_H_

#include <string>

#include "base/error.h"

namespace brm::ollama::testing {

// Writes dir/ollama (mode 0755); dir must exist.
Result<void> WriteFakeOllamaCLI(const std::string& dir);

}  // namespace brm::ollama::testing

#endif  // BRM_OLLAMA_TESTING_FAKE_CLI_H_
