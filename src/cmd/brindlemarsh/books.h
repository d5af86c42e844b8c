// The book and pack commands: packs, fetch, index, info, add and verify.
#ifndef BRM_CMD_BRINDLEMARSH_BOOKS_H_
#define BRM_CMD_BRINDLEMARSH_BOOKS_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace brm::cli {

Result<void> Packs(const std::string& data);
Result<void> Info(const std::vector<std::string>& args);

}  // namespace brm::cli

#endif  // BRM_CMD_BRINDLEMARSH_BOOKS_H_
