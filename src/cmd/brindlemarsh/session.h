// The terminal session behind search, read, ask and chat: the settings, the
// catalogue, the field guide, the open library, the local model-server
// client and an assistant over them (catalogue models only), opened when a
// command starts and closed when it returns. Also the terminal's styling,
// word wrapping, the pager and the streamed answer with its sources.
#ifndef BRM_CMD_BRINDLEMARSH_SESSION_H_
#define BRM_CMD_BRINDLEMARSH_SESSION_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assist/assistant.h"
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
  bool on() const { return on_; }

 private:
  std::string Wrap(std::string_view code, std::string_view s) const;
  bool on_;
};

class Session {
 public:
  static Result<std::unique_ptr<Session>> Open(const std::string& data);
  ~Session();
  // The assistant points into the session itself.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The web address of a library path ("/content/...").
  std::string Link(std::string_view path) const;
  const library::Library& lib() const { return *lib_; }
  const assist::Assistant& assistant() const { return as_; }

  // The chat model to use: with an empty tag the first usable catalogue
  // chat model, else tag itself once it is a usable catalogue chat model.
  Result<std::string> PickModel(const Context& ctx,
                                const std::string& tag) const;

  // Streams the answer of the model tag to messages to standard output,
  // with "Searching the library…" while the library is searched, then the
  // numbered sources; returns the whole reply (as the model wrote it).
  Result<std::string> Answer(const Context& ctx, const Style& st,
                             const std::string& tag,
                             const std::vector<ollama::Message>& messages,
                             bool use_library) const;

 private:
  Session(config::Config cfg, std::shared_ptr<library::Library> lib,
          catalog::Catalog cat, ollama::Client client);
  config::Config cfg_;
  std::shared_ptr<library::Library> lib_;
  catalog::Catalog cat_;
  ollama::Client client_;
  // Points into this session's library, catalogue and client.
  assist::Assistant as_;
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
