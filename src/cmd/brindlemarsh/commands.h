// The command table: each command word and the function that runs it. A
// command receives the run's cancellation context, the data folder and the
// arguments after its word, and returns an error value (the entry prints it
// and ends with status 1).
#ifndef BRM_CMD_BRINDLEMARSH_COMMANDS_H_
#define BRM_CMD_BRINDLEMARSH_COMMANDS_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace brm::cli {

using CommandFn =
    std::function<Result<void>(const Context& ctx, const std::string& data,
                               const std::vector<std::string>& args)>;

// The commands this build has, by their exact word.
const std::map<std::string, CommandFn>& Commands();

}  // namespace brm::cli

#endif  // BRM_CMD_BRINDLEMARSH_COMMANDS_H_
