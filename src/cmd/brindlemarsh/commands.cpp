#include "cmd/brindlemarsh/commands.h"

namespace brm::cli {

const std::map<std::string, CommandFn>& Commands() {
  static const auto* table = new std::map<std::string, CommandFn>{};
  return *table;
}

}  // namespace brm::cli
