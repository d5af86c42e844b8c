/*
 * Builds exact, bounded and integer reads on the one virtual ReadAt, and implements ReadAt over a
 * file and over a string. A short count is no error in ReadAt itself; ReadFullAt turns it into
 * ErrUnexpectedEOF, and the other helpers all go through ReadFullAt, so none of them returns a
 * partly filled result.
 */
#include "base/reader_at.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/coding.h"

namespace brm {

Result<void> ReadFullAt(const ReaderAt& r, uint64_t offset,
                        std::span<char> buf) {
  BRM_ASSIGN_OR_RETURN(size_t n, r.ReadAt(offset, buf));
  if (n < buf.size()) return ErrUnexpectedEOF;
  return Ok();
}

Result<std::string> ReadStringAt(const ReaderAt& r, uint64_t offset, size_t n) {
  std::string buf(n, '\0');
  BRM_RETURN_IF_ERROR(ReadFullAt(r, offset, buf));
  return buf;
}

Result<std::string> ReadAtMost(const ReaderAt& r, uint64_t size,
                               uint64_t offset, size_t n) {
  // Checked first, since size - offset would wrap for an offset past size. With size 16 and offset
  // 12, left is 4, and n = 100 reads four bytes.
  if (offset >= size) return ErrUnexpectedEOF;
  const uint64_t left = size - offset;
  return ReadStringAt(r, offset, left < n ? static_cast<size_t>(left) : n);
}

Result<uint32_t> ReadU32At(const ReaderAt& r, uint64_t offset) {
  char b[4];
  BRM_RETURN_IF_ERROR(ReadFullAt(r, offset, b));
  return LoadU32(b);
}

Result<uint64_t> ReadU64At(const ReaderAt& r, uint64_t offset) {
  char b[8];
  BRM_RETURN_IF_ERROR(ReadFullAt(r, offset, b));
  return LoadU64(b);
}

Result<std::unique_ptr<FileReaderAt>> FileReaderAt::Open(
    const std::string& path) {
  BRM_ASSIGN_OR_RETURN(UniqueFd fd, OpenFile(path, O_RDONLY));
  return std::unique_ptr<FileReaderAt>(new FileReaderAt(path, std::move(fd)));
}

Result<size_t> FileReaderAt::ReadAt(uint64_t offset,
                                    std::span<char> buf) const {
  size_t done = 0;
  // pread may return less than asked before the file ends, so only a full buffer or a return of 0
  // ends the reading.
  while (done < buf.size()) {
    // pread takes a signed offset; positions past its range cannot exist.
    if (offset > static_cast<uint64_t>(INT64_MAX)) break;
    ssize_t got = ::pread(fd_.get(), buf.data() + done, buf.size() - done,
                          static_cast<off_t>(offset));
    if (got < 0) {
      // An interrupted call has read nothing, so the same position is tried again.
      if (errno == EINTR) continue;
      return Error::PathError("read", path_, errno);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return done;
}

Result<void> FileReaderAt::Close() { return fd_.Close(path_); }

Result<int64_t> FileReaderAt::Size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) {
    return Error::PathError("stat", path_, errno);
  }
  return static_cast<int64_t>(st.st_size);
}

Result<size_t> StringReaderAt::ReadAt(uint64_t offset,
                                      std::span<char> buf) const {
  // Keeps the subtraction below from wrapping, even for the largest offset.
  if (offset >= data_.size()) return size_t{0};
  const size_t n = std::min<uint64_t>(buf.size(), data_.size() - offset);
  if (n > 0) std::memcpy(buf.data(), data_.data() + offset, n);
  return n;
}

}  // namespace brm
