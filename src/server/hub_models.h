// Models added from the Hugging Face model hub: what the web application
// keeps of them besides the hub model list (hf-models.json, module
// usermodels) and the download manager's records (downloads.h).
//
// The endpoints under /api/hf/ (hub_models.cpp) search the hub, show one
// repository's GGUF files with a fit verdict for this device, add a model
// (a record plus a download in the shared queue), list the added models
// with their states and delete one. A finished download is checked and, on
// the desktop, imported into the local model server (model_import.cpp):
// the file is uploaded as a blob, a model is created from it under the
// record's tag, the server's digest is stored in the record, and only then
// is the file deleted. Inside an embedding host the file itself is the
// installed model.
//
// Lock order: the download manager's mutex before the hub model list's
// lock (usermodels); the states are worked out from records read before
// the mutex is taken, and the list is written only after it is released.
//
// Plain values; thread-safe to copy and read.
#ifndef BRM_SERVER_HUB_MODELS_H_
#define BRM_SERVER_HUB_MODELS_H_

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "hf/hf.h"
#include "usermodels/usermodels.h"

namespace brm::server {

// What the fit checks of the hub's files (hf::Check, hf::Plan) know of this
// device.
struct HubDevice {
  int64_t memory = 0;     // bytes local models may use; 0: unknown
  int64_t overhead = 0;   // added to a file's size for its need
  int64_t free = -1;      // free disk bytes; negative: unknown
  hf::PartialFn partial;  // bytes of a file's partial download
};

// One row of GET /api/hf/models: every member of the record, then "state",
// "have" and "error" (left out when empty).
struct HubModelState {
  usermodels::Record record;
  // "queued", "downloading", "checking", "installed", "waiting", "failed"
  // or "available".
  std::string state;
  int64_t have = 0;  // bytes present
  std::string error;

  json::Value ToJSON() const;
};

// "This is not a GGUF file; deleted.": a finished hub download whose file
// does not begin with the bytes "GGUF"; the download fails with this text.
extern const Error ErrNotGGUF;

// Whether the file at path begins with the 4 bytes "GGUF". A file that
// cannot be opened or is shorter is not.
bool IsGGUF(const std::string& path);

}  // namespace brm::server

#endif  // BRM_SERVER_HUB_MODELS_H_
