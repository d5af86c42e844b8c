// The book and pack commands: packs, fetch, index, info, add and verify.
#ifndef BRM_CMD_BRINDLEMARSH_BOOKS_H_
#define BRM_CMD_BRINDLEMARSH_BOOKS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "catalog/catalog.h"
#include "config/config.h"

namespace brm::cli {

struct Loaded {
  config::Config cfg;
  catalog::Catalog cat;
};

// Settings, then catalogue (fetch and serve): the first error is returned
// as it is.
Result<Loaded> LoadAll(const std::string& data);

Result<void> Packs(const std::string& data);
Result<void> FetchPack(const Context& ctx, const std::string& data,
                       const std::vector<std::string>& args);
Result<void> BuildIndex(const Context& ctx, const std::string& data,
                        const std::vector<std::string>& args);
Result<void> Info(const std::vector<std::string>& args);
Result<void> AddBooks(const Context& ctx, const std::string& data,
                      const std::vector<std::string>& args);
Result<void> Verify(const std::vector<std::string>& args);

// The download progress line: "\r  %5.1f%%  %s of %s  %s/s   ".
std::string FetchProgressLine(int64_t done, int64_t total, double seconds);
// The index progress line, or "" when the whole percent has not changed
// since last_percent (which it updates); -1 means nothing printed yet.
std::string IndexProgressLine(const std::string& name, uint32_t done,
                              uint32_t total, std::chrono::nanoseconds elapsed,
                              int* last_percent);

}  // namespace brm::cli

#endif  // BRM_CMD_BRINDLEMARSH_BOOKS_H_
