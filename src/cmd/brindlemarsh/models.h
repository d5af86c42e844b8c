// The models command: the catalogue's models and their state in the local
// model server, "pull" (the model server's own command-line tool fetches a
// model, whose installed digest is then checked against the catalogue) and
// "pin" (the installed digests as JSON for the catalogue's models
// document).
#ifndef BRM_CMD_BRINDLEMARSH_MODELS_H_
#define BRM_CMD_BRINDLEMARSH_MODELS_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "catalog/catalog.h"
#include "ollama/client.h"

namespace brm::cli {

// No arguments, "pull" ID, or "pin". The model server is the settings'
// one, or the default address when the settings do not load.
Result<void> ModelsCmd(const Context& ctx, const std::string& data,
                       const std::vector<std::string>& args);

// ModelsCmd over a given catalogue and client; url is the model server's
// address as the user gave it, for the unreachable note.
Result<void> RunModels(const Context& ctx, const catalog::Catalog& cat,
                       const ollama::Client& client, const std::string& url,
                       const std::vector<std::string>& args);

}  // namespace brm::cli

#endif  // BRM_CMD_BRINDLEMARSH_MODELS_H_
