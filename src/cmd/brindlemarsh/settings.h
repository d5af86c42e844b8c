// The settings commands: set-password and lan change config.json (a running
// server sees them after its restart), online changes the online AI
// settings and the API keys (a running server sees them at its next chat).
// Each returns its failure as an error for the entry to print; a command
// that fails before it saves leaves config.json as it was.
#ifndef BRM_CMD_BRINDLEMARSH_SETTINGS_H_
#define BRM_CMD_BRINDLEMARSH_SETTINGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace brm::cli {

// Asks twice, without echo, for a LAN password of 12 characters or more and
// stores its password record. Needs a console.
Result<void> SetPassword(const Context& ctx, const std::string& data);

// "on" [ADDR] or "off".
Result<void> Lan(const std::string& data, const std::vector<std::string>& args);

// "on" [flags], "off", "status" or "set-key" NAME.
Result<void> OnlineCmd(const Context& ctx, const std::string& data,
                       const std::vector<std::string>& args);

// A secret for a command: on a console, prompt on standard error and read a
// line without echo; otherwise the first line of standard input (at most
// 4096 bytes), without a prompt. Trimmed of white space either way.
Result<std::string> ReadSecret(const Context& ctx, std::string_view prompt);

}  // namespace brm::cli

#endif  // BRM_CMD_BRINDLEMARSH_SETTINGS_H_
