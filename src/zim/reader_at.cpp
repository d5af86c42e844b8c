/*
 * Gives the archive reader positional reads over a descriptor or a string, and builds
 * length-capped and integer reads on top of them. The helpers at the end use only the ReaderAt
 * interface, so they work alike over both sources and hand on its errors.
 */
#include "zim/reader_at.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"

namespace brm::zim {

Result<std::unique_ptr<FileReaderAt>> FileReaderAt::Open(
    const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::PathError("open", path, errno);
  return std::unique_ptr<FileReaderAt>(new FileReaderAt(path, fd));
}

FileReaderAt::~FileReaderAt() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> FileReaderAt::ReadAt(char* buf, size_t n, uint64_t off) const {
  return ReadFullAt(fd_, buf, n, off, path_);
}

Result<void> FileReaderAt::Close() {
  if (fd_ < 0) return Ok();
  int fd = fd_;
  // The field is cleared before close(2) runs, so neither a second Close nor the destructor can
  // close a number the system has since reused, even if this close fails.
  fd_ = -1;
  if (::close(fd) != 0) return Error::PathError("close", path_, errno);
  return Ok();
}

Result<int64_t> FileReaderAt::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Error::PathError("stat", path_, errno);
  return static_cast<int64_t>(st.st_size);
}

Result<void> StringReaderAt::ReadAt(char* buf, size_t n, uint64_t off) const {
  // Subtracting only once off is within the data avoids the wrap of off + n. With 10 bytes, off 8
  // and n 3 fail because 3 > 2.
  if (off > data_.size() || n > data_.size() - off) return ErrUnexpectedEOF;
  if (n > 0) std::memcpy(buf, data_.data() + off, n);
  return Ok();
}

Result<std::string> ReadAtMost(const ReaderAt& r, uint64_t size, uint64_t off,
                               size_t n) {
  if (off >= size) return ErrUnexpectedEOF;
  uint64_t left = size - off;
  size_t want = left < n ? static_cast<size_t>(left) : n;
  std::string buf(want, '\0');
  BRM_RETURN_IF_ERROR(r.ReadAt(buf.data(), want, off));
  return buf;
}

Result<uint64_t> ReadU64(const ReaderAt& r, uint64_t off) {
  char b[8];
  BRM_RETURN_IF_ERROR(r.ReadAt(b, sizeof b, off));
  return LoadU64(b);
}

Result<uint32_t> ReadU32(const ReaderAt& r, uint64_t off) {
  char b[4];
  BRM_RETURN_IF_ERROR(r.ReadAt(b, sizeof b, off));
  return LoadU32(b);
}

}  // namespace brm::zim
