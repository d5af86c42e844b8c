// Fuzzes the reading of the model hub's answers: any bytes, taken as the
// body of a search, a repository or a file listing, must give records or an
// error, and the records must keep the promises the web pages rely on.
#include <re2/re2.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "hf/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brm;
  auto body =
      json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!body.ok()) return 0;
  if (auto hits = hf::internal::DecodeHits(*body); hits.ok()) {
    for (const hf::Result& r : *hits) {
      if (!hf::RepoID(r.id) || r.author.empty()) std::abort();
    }
  }
  if (auto repo = hf::internal::DecodeRepo("owner/name", *body); repo.ok()) {
    if (repo->id != "owner/name" || repo->maker.empty() ||
        repo->licence.empty())
      std::abort();
  }
  if (auto files = hf::internal::DecodeTree(*body); files.ok()) {
    static const RE2 sha("[0-9a-f]{64}");
    int64_t last = INT64_MIN;
    for (const hf::File& f : *files) {
      if (f.size < last || f.file.find('/') != std::string::npos ||
          (!f.sha256.empty() && !RE2::FullMatch(f.sha256, sha)))
        std::abort();
      last = f.size;
    }
  }
  return 0;
}
