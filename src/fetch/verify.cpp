// Checking a file on disk against its pack, and installing a file that an
// embedding host downloaded.
#include <fcntl.h>

#include "base/digest.h"
#include "base/format.h"
#include "base/path.h"
#include "fetch/disk.h"
#include "fetch/download.h"

namespace brm::fetch {

Result<void> VerifyFile(const std::string& path, const catalog::Pack& pack) {
  BRM_ASSIGN_OR_RETURN(File f, File::Open(path, O_RDONLY));
  Sha256 hash;
  // One pass yields both the byte count and the digest, so even a file of the wrong size is read
  // first.
  BRM_ASSIGN_OR_RETURN(int64_t count, HashRest(f, hash));
  if (count != pack.size) {
    return Errorf("fetch: %s is %d bytes, want %d: %w", path, count, pack.size,
                  ErrMismatch);
  }
  BRM_ASSIGN_OR_RETURN(std::string got, hash.Hex());
  if (got != pack.sha256) {
    return Errorf("fetch: %s: SHA-256 mismatch: %w", path, ErrMismatch);
  }
  return Ok();
}

Result<std::string> Install(const std::string& path, const std::string& folder,
                            const catalog::Pack& pack) {
  // Checked before anything touches the disk, so a bad name neither deletes path nor steers the
  // join out of folder.
  BRM_RETURN_IF_ERROR(CheckFileName(pack.file));
  // A failed open or read deletes path just as a mismatch does; %w keeps the cause findable.
  if (auto verified = VerifyFile(path, pack); !verified.ok()) {
    RemoveQuietly(path);
    return Errorf("%w; deleted", verified.error());
  }
  std::string final_path = JoinPath({folder, pack.file});
  // A failed rename leaves the verified file at path.
  BRM_RETURN_IF_ERROR(Rename(path, final_path));
  return final_path;
}

}  // namespace brm::fetch
