// The file side of downloads: the file-name rule, a small owner of an open
// file whose failures read as the platform's file errors ("write <path>: no
// space left on device") and the hashing of what a file holds. Internal to
// the module; a File belongs to one task.
#ifndef BRM_FETCH_DISK_H_
#define BRM_FETCH_DISK_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/digest.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace brm::fetch {

// "fetch: bad file name %q" unless name is a plain file name: not empty,
// no folder part, not "." or "..", no NUL byte.
Result<void> CheckFileName(const std::string& name);

class File {
 public:
  // flags as for open(2); mode applies when the file is created.
  static Result<File> Open(const std::string& path, int flags,
                           mode_t mode = 0644);
  File(File&& other) noexcept = default;
  File& operator=(File&& other) noexcept = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& path() const { return path_; }
  // Up to size bytes into buf; 0 at the end of the file.
  Result<size_t> Read(char* buf, size_t size);
  // All of data.
  Result<void> Write(std::string_view data);
  // Empties the file and moves to its start.
  Result<void> Empty();
  Result<void> Sync();
  // Asks the system to start writing the file's dirty pages to disk without
  // waiting, so that the Sync() at the end of a large download has little
  // left to do. Best effort: failures are ignored.
  void StartWriteback();
  void Close();

 private:
  File(std::string path, UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  UniqueFd fd_;
};

// Reads f from where it stands to its end into hash; returns the bytes
// read.
Result<int64_t> HashRest(File& f, Sha256& hash);

// The platform's rename, with its error as "rename <old> <new>: <reason>",
// and then a sync of the folder, so that the new name survives a crash. A
// folder that cannot be opened or synced fails as SyncParentDir reports it
// ("open <folder>: ...", "sync <folder>: ..."); the file has its new name
// then, but the name is not known to be on disk.
Result<void> Rename(const std::string& from, const std::string& to);
// Deletes path; a failure is of no use to the caller and is dropped.
void RemoveQuietly(const std::string& path);

}  // namespace brm::fetch

#endif  // BRM_FETCH_DISK_H_
