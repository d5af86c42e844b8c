/*
 * Writes, syncs, renames, reads and locks files through POSIX calls and turns their failures into
 * Errors that keep the errno. WriteFileAtomic and PartFile share one order of steps: fill a
 * temporary name beside the target, sync, close, then rename, so the final name is given only to
 * data already synced. WriteFileAtomic also takes two locks, first the path's mutex and then a
 * flock on the folder; PartFile takes neither. In the classes that own a descriptor, -1 means
 * there is nothing left to close.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>

#include "base/file_faults.h"
#include "base/format.h"

namespace brm {

namespace {

// "a/b" gives "a", "/b" gives "/" and "b" gives ".". A trailing slash counts as a separator, so
// "a/b/" gives "a/b".
std::string Dir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<void> WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    size_t len = data.size();
    // Asked once per pass, and it may lower len; the loop then sends the remaining bytes in a
    // further pass, which asks again. Empty data never reaches the hook.
    if (int e = file_faults::Inject(file_faults::Op::kWrite, path, &len)) {
      return Error::PathError("write", path, e);
    }
    ssize_t n = ::write(fd, data.data(), len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::PathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Result<void> SyncFile(int fd, std::string_view path) {
  if (int e = file_faults::Inject(file_faults::Op::kSync, path)) {
    return Error::PathError("sync", path, e);
  }
  if (::fsync(fd) != 0) return Error::PathError("sync", path, errno);
  return Ok();
}

Result<void> RenameFile(const std::string& from, const std::string& to) {
  // Both names go to the hook as one text, so a fault's path_contains can match either the source
  // or the target.
  const std::string both = from + " " + to;
  int e = file_faults::Inject(file_faults::Op::kRename, both);
  if (e == 0 && ::rename(from.c_str(), to.c_str()) != 0) e = errno;
  if (e != 0) return Error::PathError("rename", both, e);
  return Ok();
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
  // stat follows symbolic links, so a link whose target is gone counts as not existing.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<void> MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return Ok();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Error::PathError("mkdir", dir, ENOTDIR);
  }
  std::string parent = Dir(dir);
  // Recursion ends at an existing folder, or at "." or "/", which are not made.
  if (parent != dir && parent != "." && parent != "/") {
    BRM_RETURN_IF_ERROR(MakeDirs(parent, mode));
  }
  // EEXIST is accepted because another process may make the folder after the stat above. It also
  // covers "a/b/", whose parent step has already made "a/b".
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    return Error::PathError("mkdir", dir, errno);
  }
  return Ok();
}

Result<void> SyncParentDir(const std::string& path) {
  std::string dir = Dir(path);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::PathError("open", dir, errno);
  int rc = ::fsync(fd);
  // close may overwrite errno, so the value from fsync is kept first.
  int saved = errno;
  ::close(fd);
  // EINVAL means the file system cannot sync a folder, which is not treated as a failure.
  if (rc != 0 && saved != EINVAL) return Error::PathError("sync", dir, saved);
  return Ok();
}

namespace {

// An exclusive lock on a folder, held while a state file in it goes through
// its ".tmp" name: another process writing the same file (the command line
// beside a running server) must not write into the same temporary file.
class DirLock {
 public:
  // If the folder cannot be opened, fd_ stays negative and no lock is held, so users of fd() must
  // check it.
  explicit DirLock(const std::string& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);  // also releases the lock
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<void> WriteFileAtomic(const std::string& path, std::string_view data,
                             const AtomicWriteOptions& options) {
  MutexLock lock(&PathLock(path));
  // The folder has to exist before DirLock opens it and before the temporary file is created in
  // it.
  if (options.dir_mode != 0)
    BRM_RETURN_IF_ERROR(MakeDirs(Dir(path), options.dir_mode));
  DirLock dir_lock(Dir(path));
  std::string tmp = path + ".tmp";
  // O_TRUNC clears whatever an interrupted earlier write left under the temporary name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                  options.mode);
  if (fd < 0) return Error::PathError("open", tmp, errno);
  // The mode given at creation is masked by the umask; state files must be
  // exactly as private as asked.
  ::fchmod(fd, options.mode);
  // For failures while fd is still open. After the close below it must not be used, since the
  // descriptor number may already belong to another file.
  auto fail = [&](Error e) -> Result<void> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };
  if (auto r = WriteAll(fd, data, tmp); !r.ok()) return fail(r.error());
  if (auto r = SyncFile(fd, tmp); !r.ok()) return fail(r.error());
  if (::close(fd) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    return Error::PathError("close", tmp, saved);
  }
  if (auto r = RenameFile(tmp, path); !r.ok()) {
    ::unlink(tmp.c_str());
    return r.error();
  }
  // Syncs the folder through the lock's own descriptor, so that the rename itself reaches the
  // disk.
  if (dir_lock.fd() >= 0) ::fsync(dir_lock.fd());
  return Ok();
}

Result<void> ReadFullAt(int fd, char* buf, size_t n, uint64_t offset,
                        std::string_view path) {
  while (n > 0) {
    // pread takes a signed offset; positions past its range cannot exist.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return ErrUnexpectedEOF;
    ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::PathError("read", path, errno);
    }
    // Zero bytes means the end of the file. With n = 10 and 6 bytes left, the first pass takes 6
    // and the second gets 0 and fails; those 6 bytes stay in buf.
    if (got == 0) return ErrUnexpectedEOF;
    buf += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return Ok();
}

// Reads until end of file instead of trusting a size from stat, so a file that grows or reports no
// size is still read to its end.
Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::PathError("open", path, errno);
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return Error::PathError("read", path, saved);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

PartFile::PartFile(std::string path, int fd, int64_t initial_size)
    : path_(std::move(path)),
      part_path_(path_ + ".part"),
      fd_(fd),
      initial_size_(initial_size) {}

Result<PartFile> PartFile::Create(const std::string& path, mode_t mode,
                                  bool truncate) {
  std::string part = path + ".part";
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  int fd = ::open(part.c_str(), flags, mode);
  if (fd < 0) return Error::PathError("open", part, errno);
  struct stat st {};
  int64_t size = 0;
  // Taken after the open, so truncation has already happened: the size is 0 then, and the length
  // of the earlier part when appending.
  if (::fstat(fd, &st) == 0) size = st.st_size;
  return PartFile(path, fd, size);
}

PartFile::PartFile(PartFile&& other) noexcept
    : path_(std::move(other.path_)),
      part_path_(std::move(other.part_path_)),
      fd_(other.fd_),
      initial_size_(other.initial_size_) {
  // Leaves other without a descriptor, so its destructor neither closes the file nor removes the
  // part file now owned here.
  other.fd_ = -1;
  other.part_path_.clear();
}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
  if (this != &other) {
    // An uncommitted part file held by this object is closed and removed before the new one is
    // taken over.
    CloseAndMaybeRemove(true);
    path_ = std::move(other.path_);
    part_path_ = std::move(other.part_path_);
    fd_ = other.fd_;
    initial_size_ = other.initial_size_;
    other.fd_ = -1;
    other.part_path_.clear();
  }
  return *this;
}

PartFile::~PartFile() { CloseAndMaybeRemove(true); }

void PartFile::CloseAndMaybeRemove(bool remove) {
  // Does nothing after Commit, Keep or a move, which is why the destructor can call it every time
  // without deleting a finished or kept file.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    if (remove && !part_path_.empty()) ::unlink(part_path_.c_str());
  }
}

Result<void> PartFile::Write(std::string_view data) {
  if (fd_ < 0) return Error("write " + part_path_ + ": file already closed");
  return WriteAll(fd_, data, part_path_);
}

Result<void> PartFile::Commit() {
  if (fd_ < 0) return Error("commit " + part_path_ + ": file already closed");
  if (auto r = SyncFile(fd_, part_path_); !r.ok()) {
    CloseAndMaybeRemove(true);
    return r.error();
  }
  int rc = ::close(fd_);
  // From here on the destructor no longer removes the part file, so the failed close below has to
  // unlink it itself.
  fd_ = -1;
  if (rc != 0) {
    int saved = errno;
    ::unlink(part_path_.c_str());
    return Error::PathError("close", part_path_, saved);
  }
  // The part file stays when the rename fails, as a failed rename leaves it.
  BRM_RETURN_IF_ERROR(RenameFile(part_path_, path_));
  (void)SyncParentDir(path_);
  return Ok();
}

void PartFile::Keep() { CloseAndMaybeRemove(false); }

namespace {

// The table behind PathLock. Never destroyed, so a lock handed out stays
// valid for every thread until the process ends.
class PathLocks {
 public:
  static PathLocks& Get() {
    static PathLocks* locks = new PathLocks();
    return *locks;
  }

  // mu_ guards only the lookup, not the time the caller holds the returned mutex. Entries are
  // never erased and each mutex has its own allocation, so the reference survives later
  // insertions. The key is the path's text as given: "a/b" and "./a/b" get different mutexes.
  Mutex& For(const std::string& path) EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    auto& slot = table_[path];
    if (!slot) slot = std::make_unique<Mutex>();
    return *slot;
  }

 private:
  Mutex mu_;
  std::map<std::string, std::unique_ptr<Mutex>> table_ GUARDED_BY(mu_);
};

}  // namespace

Mutex& PathLock(const std::string& path) { return PathLocks::Get().For(path); }

namespace {
// Returns the open descriptor that carries the lock; closing it releases the lock. The file's
// contents are not touched, and it stays in place afterwards.
Result<int> LockFd(const std::string& path, bool wait) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Error::PathError("open", path, errno);
  while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR) continue;
    int saved = errno;
    ::close(fd);
    // The answer of LOCK_NB when the lock is taken. Wrapping ErrExist lets callers of Try tell
    // this from a real failure.
    if (saved == EWOULDBLOCK) {
      return Error(Sprintf("lock %s: held by another process", path), ErrExist);
    }
    return Error::PathError("lock", path, saved);
  }
  return fd;
}
}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path) {
  BRM_ASSIGN_OR_RETURN(int fd, LockFd(path, true));
  return FileLock(fd);
}

Result<FileLock> FileLock::Try(const std::string& path) {
  BRM_ASSIGN_OR_RETURN(int fd, LockFd(path, false));
  return FileLock(fd);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor gives up the lock held so far before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace brm
