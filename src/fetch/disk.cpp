/*
 * Wraps the POSIX file calls so that their failures come back as Results carrying the path. A File
 * owns its descriptor in fd_ and keeps path_ for error text. HashRest reads through it to the end,
 * which also leaves the offset where the next Write continues.
 */
#include "fetch/disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/files.h"
#include "base/format.h"

namespace brm::fetch {

Result<void> CheckFileName(const std::string& name) {
  // A name from a catalogue or the model hub must stay inside its folder.
  if (name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return Errorf("fetch: bad file name %q", name);
  }
  return Ok();
}

Result<File> File::Open(const std::string& path, int flags, mode_t mode) {
  BRM_ASSIGN_OR_RETURN(UniqueFd fd, OpenFile(path, flags, mode));
  return File(path, std::move(fd));
}

void File::Close() { fd_.reset(); }

Result<size_t> File::Read(char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buf, size);
    // A short count is returned as it is, so callers loop until 0. EINTR means a signal came
    // before any byte was read, and the call is repeated.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Error::PathError("read", path_, errno);
  }
}

Result<void> File::Write(std::string_view data) {
  return WriteAll(fd_.get(), data, path_);
}

Result<void> File::Empty() {
  if (::ftruncate(fd_.get(), 0) != 0) {
    return Error::PathError("truncate", path_, errno);
  }
  // ftruncate leaves the offset alone. After 1000 bytes were read, the next Write would otherwise
  // land at offset 1000, behind a gap of zeros.
  if (::lseek(fd_.get(), 0, SEEK_SET) < 0) {
    return Error::PathError("seek", path_, errno);
  }
  return Ok();
}

// Offset 0 with length 0 covers the file to its end.
void File::StartWriteback() {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Result<void> File::Sync() { return SyncFile(fd_.get(), path_); }

Result<int64_t> HashRest(File& f, Sha256& hash) {
  constexpr size_t kReadBuffer = 1 << 20;
  auto buf = std::make_unique<char[]>(kReadBuffer);
  int64_t count = 0;
  for (;;) {
    BRM_ASSIGN_OR_RETURN(size_t n, f.Read(buf.get(), kReadBuffer));
    if (n == 0) return count;
    hash.Update(std::string_view(buf.get(), n));
    count += static_cast<int64_t>(n);
  }
}

Result<void> Rename(const std::string& from, const std::string& to) {
  BRM_RETURN_IF_ERROR(RenameFile(from, to));
  // A download is kept only once its folder remembers the new name.
  return SyncParentDir(to);
}

void RemoveQuietly(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace brm::fetch
