// The program's entry: global flags, the data folder, the cancellation
// context and the dispatch of one command per run. Every command returns an
// error value; only the entry turns it into a message and an exit status.
#ifndef BRM_CMD_BRINDLEMARSH_ENTRY_H_
#define BRM_CMD_BRINDLEMARSH_ENTRY_H_

#include <string>
#include <vector>

namespace brm::cli {

inline constexpr char kProgram[] = "brindlemarsh";
inline constexpr char kVersion[] = "1.0.6";

// The help text, ending with the default data folder.
const std::string& UsageText();

// Runs the program with the arguments after the program path and returns
// the exit status.
int Main(const std::vector<std::string>& args);

}  // namespace brm::cli

#endif  // BRM_CMD_BRINDLEMARSH_ENTRY_H_
