// serve: the long-running web server that is the program's main interface.
#ifndef BRM_CMD_BRINDLEMARSH_SERVE_H_
#define BRM_CMD_BRINDLEMARSH_SERVE_H_

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace brm::cli {

// Opens everything the web application needs, serves until ctx ends (an
// interrupt or a termination request), then closes it in order. Returns
// the error that ended it, or nothing after an orderly shutdown.
Result<void> Serve(const Context& ctx, const std::string& data);

}  // namespace brm::cli

#endif  // BRM_CMD_BRINDLEMARSH_SERVE_H_
