// Verified, resumable downloads of catalogue files (content packs, maps)
// and model hub files into a folder.
//
// DownloadFrom() writes <folder>/<file>.part, resuming from whatever is
// there (its bytes are read back to rebuild the hash, then the rest is asked
// for with a Range header), reaches only hosts of the allowlist over https
// on port 443 (every redirect too), gives up after a minute without data
// and renames the partial file to <folder>/<file> only when its size and
// SHA-256 match the pack's. A final file that already exists is verified,
// never downloaded again. VerifyFile() checks a file on disk; Install()
// checks a file that an embedding host downloaded and moves it into place.
//
// Failures keep the partial file for a later resume, except a size or
// SHA-256 mismatch, which deletes it (see errors.h for how to tell them
// apart). Each call runs in the caller's task; the progress callback is
// called from inside the copy, on that task, and must be quick. Nothing is
// locked: two downloads of one file at once would share its partial file.
#ifndef BRM_FETCH_DOWNLOAD_H_
#define BRM_FETCH_DOWNLOAD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "catalog/catalog.h"
#include "fetch/allowlist.h"
#include "fetch/errors.h"
#include "httpclient/client.h"

namespace brm::fetch {

// Reports (done, total): the bytes of the file present so far, resumed
// bytes included, and the pack's size.
using Progress = std::function<void(int64_t done, int64_t total)>;

// The module's limits; tests shorten them.
struct Settings {
  // The longest time without data before the transfer is given up.
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
  // The shortest time between two progress reports.
  std::chrono::milliseconds progress_interval{500};
  // The HTTP transport; null is the module's own (Transport()).
  std::shared_ptr<const httpclient::Client> transport;
};

// Downloads pack.file into folder from pack.url under allowlist; returns
// the final file's path. ctx cancels the download; progress may be null.
Result<std::string> DownloadFrom(const Context& ctx, const std::string& folder,
                                 const Progress& progress,
                                 const catalog::Pack& pack,
                                 const Allowlist& allowlist,
                                 const Settings& settings = {});

// DownloadFrom() with the catalogue's mirrors as the allowlist.
Result<std::string> Download(const Context& ctx,
                             const std::vector<std::string>& mirrors,
                             const std::string& folder,
                             const Progress& progress,
                             const catalog::Pack& pack);

// Checks that the file at path has the pack's size and SHA-256; reads the
// whole file even when the size is already wrong.
Result<void> VerifyFile(const std::string& path, const catalog::Pack& pack);

// Verifies the file at path, which a host downloaded, and renames it to
// <folder>/<pack.file>; a file that fails the check is deleted. The folder
// must exist.
Result<std::string> Install(const std::string& path, const std::string& folder,
                            const catalog::Pack& pack);

}  // namespace brm::fetch

#endif  // BRM_FETCH_DOWNLOAD_H_
