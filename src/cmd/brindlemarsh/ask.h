// The commands that ask the local model server: ask (one question) and chat
// (a conversation in the terminal). Both use catalogue models only.
#ifndef BRM_CMD_BRINDLEMARSH_ASK_H_
#define BRM_CMD_BRINDLEMARSH_ASK_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace brm::cli {

Result<void> AskCmd(const Context& ctx, const std::string& data,
                    const std::vector<std::string>& args);
Result<void> ChatCmd(const Context& ctx, const std::string& data,
                     const std::vector<std::string>& args);

}  // namespace brm::cli

#endif  // BRM_CMD_BRINDLEMARSH_ASK_H_
