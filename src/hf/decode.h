// Reading the model hub's answers into records: the search hits, one
// repository and its file listing. The hub is an outside service, so every
// member is checked for its type and an answer that does not fit its
// record fails. Internal to the hub client; pure and thread-safe.
#ifndef BRM_HF_DECODE_H_
#define BRM_HF_DECODE_H_

#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "hf/hf.h"

namespace brm::hf::internal {

// The hits of /api/models whose id RepoID() accepts, in the hub's order.
brm::Result<std::vector<Result>> DecodeHits(const json::Value& body);

// The repository id (as the caller asked for it) from /api/models/<id>,
// without files.
brm::Result<Repo> DecodeRepo(std::string_view id, const json::Value& body);

// The top-level GGUF model files of /api/models/<id>/tree/main, smallest
// first (the hub's order among equal sizes).
brm::Result<std::vector<File>> DecodeTree(const json::Value& body);

}  // namespace brm::hf::internal

#endif  // BRM_HF_DECODE_H_
