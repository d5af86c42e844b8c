// File writes that never leave a half-written file in place.
//
// WriteFileAtomic is the state-file write: the bytes go to "<path>.tmp"
// (mode 0600, the folder made first with mode 0700), are synced to disk, and
// the temporary file is renamed over the old one, so a crash or a full disk
// leaves either the old or the new file. PartFile is the same idea for large
// outputs (archives, indexes, downloads): write "<path>.part", then Commit().
// PathLock serialises writers of one path within the process; FileLock holds
// an advisory lock on a file across processes. All are thread-safe.
//
// Every file write of the program goes through WriteAll, SyncFile and
// RenameFile, which consult the fault hook of base/file_faults.h, so tests
// can fail any write, sync or rename on demand.
#ifndef BRM_BASE_FILES_H_
#define BRM_BASE_FILES_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/mutex.h"

namespace brm {

struct AtomicWriteOptions {
  mode_t mode = 0600;
  // Mode for the folder when it has to be made; 0 means "do not make it".
  mode_t dir_mode = 0700;
};

// Writes data to path through "<path>.tmp" and a rename. Holds the path's
// PathLock while it writes. On failure the temporary file is removed and the
// old file is untouched.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data,
                             const AtomicWriteOptions& options = {});

// Writes all of data to fd, going on after short writes; a failure reads
// "write <path>: <reason>".
Result<void> WriteAll(int fd, std::string_view data, std::string_view path);
// Flushes fd's data to disk; a failure reads "sync <path>: <reason>".
Result<void> SyncFile(int fd, std::string_view path);
// Renames from to to in one step; a failure reads
// "rename <from> <to>: <reason>".
Result<void> RenameFile(const std::string& from, const std::string& to);

// The last element of a slash-separated path ("a/b.zim" -> "b.zim").
std::string_view BaseName(std::string_view path);
// True iff the file system can tell the status of path (it exists, of
// whatever kind).
bool Exists(const std::string& path);

// Reads a whole file. A missing file gives an error that Is(ErrNotExist).
Result<std::string> ReadFile(const std::string& path);

// Reads exactly n bytes at offset of fd into buf (a positional read: no file
// offset is shared). Fewer bytes fail with ErrUnexpectedEOF; a read error names
// path.
Result<void> ReadFullAt(int fd, char* buf, size_t n, uint64_t offset,
                        std::string_view path);

// Makes dir and its missing parents with mode (like `mkdir -p`).
Result<void> MakeDirs(const std::string& dir, mode_t mode);

// Syncs the folder that holds path, so a rename in it survives a crash.
Result<void> SyncParentDir(const std::string& path);

// A file to write under "<path>.part" that becomes path on Commit(). Without
// a Commit() the part file is removed when the PartFile is destroyed, unless
// Keep() was called (downloads keep theirs to resume).
class PartFile {
 public:
  // Opens "<path>.part" for writing; truncate=false appends (resume).
  static Result<PartFile> Create(const std::string& path, mode_t mode = 0644,
                                 bool truncate = true);
  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&& other) noexcept;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();

  int fd() const { return fd_; }
  const std::string& part_path() const { return part_path_; }
  // Bytes in the part file when it was opened (for resumption).
  int64_t initial_size() const { return initial_size_; }
  Result<void> Write(std::string_view data);
  // Syncs, closes and renames the part file to its final path.
  Result<void> Commit();
  // Closes the part file and leaves it in place.
  void Keep();

 private:
  PartFile(std::string path, int fd, int64_t initial_size);
  void CloseAndMaybeRemove(bool remove);

  std::string path_;
  std::string part_path_;
  int fd_ = -1;
  int64_t initial_size_ = 0;
};

// A process-wide lock per path: two writers of one file never interleave.
// The mutex for a path lives as long as the process.
Mutex& PathLock(const std::string& path);

// An exclusive advisory lock (flock) on a file, made if missing, released on
// destruction. Try gives an error that Is(ErrExist) when another holder has it.
class FileLock {
 public:
  static Result<FileLock> Acquire(const std::string& path);
  static Result<FileLock> Try(const std::string& path);
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace brm

#endif  // BRM_BASE_FILES_H_
