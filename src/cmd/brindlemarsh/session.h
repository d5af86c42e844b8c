// The terminal session behind search and read: the settings, the catalogue,
// the field guide, the open library and the local model-server client,
// opened when a command starts and closed when it returns. Also the
// terminal's styling, word wrapping and the pager.
#ifndef BRM_CMD_BRINDLEMARSH_SESSION_H_
#define BRM_CMD_BRINDLEMARSH_SESSION_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "catalog/catalog.h"
#include "config/config.h"
#include "library/library.h"
#include "ollama/client.h"

namespace brm::cli {

// Escape sequences only on a console with NO_COLOR unset or empty.
class Style {
 public:
  static Style New();
  explicit Style(bool on) : on_(on) {}
  std::string Dim(std::string_view s) const { return Wrap("2", s); }
  std::string Bold(std::string_view s) const { return Wrap("1", s); }
  std::string Accent(std::string_view s) const { return Wrap("38;5;111", s); }

 private:
  std::string Wrap(std::string_view code, std::string_view s) const;
  bool on_;
};

class Session {
 public:
  static Result<std::unique_ptr<Session>> Open(const std::string& data);
  ~Session();

  // The web address of a library path ("/content/...").
  std::string Link(std::string_view path) const;
  const library::Library& lib() const { return *lib_; }

 private:
  Session(config::Config cfg, std::shared_ptr<library::Library> lib);
  config::Config cfg_;
  std::shared_ptr<library::Library> lib_;
};

// Word-wraps text to width characters; see the commands' help for the rules.
std::string WrapText(std::string_view text, int width);

// Shows text through the pager on a console when it has 40 lines or more,
// else writes it to standard output.
Result<void> Page(const std::string& text);

Result<void> SearchCmd(const Context& ctx, const std::string& data,
                       const std::vector<std::string>& args);
Result<void> ReadCmd(const Context& ctx, const std::string& data,
                     const std::vector<std::string>& args);

}  // namespace brm::cli

#endif  // BRM_CMD_BRINDLEMARSH_SESSION_H_
