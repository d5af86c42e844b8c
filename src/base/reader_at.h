// Positional reads: bytes at a given position, with no shared file offset.
//
// A ReaderAt serves archives that many requests read at once (ZIM books,
// PMTiles maps): each read names its own position, so no read moves another
// one's place and none needs a lock. The file implementation uses pread(2).
//
// ReadAt fills as much of the buffer as the data holds from that position;
// fewer bytes than asked come back only where the data ends. ReadFullAt is
// the all-or-nothing read that decoders use: a read that meets the end fails
// with ErrUnexpectedEOF.
//
//   BRM_ASSIGN_OR_RETURN(auto file, FileReaderAt::Open(path));
//   char head[80];
//   BRM_RETURN_IF_ERROR(ReadFullAt(*file, 0, head));
//
// Thread safety: implementations must be safe for concurrent ReadAt calls;
// Close must not overlap them.
#ifndef BRM_BASE_READER_AT_H_
#define BRM_BASE_READER_AT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace brm {

class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads up to buf.size() bytes at offset into buf and returns how many it
  // read: all of them unless the data ends first (0 at or past its end).
  virtual Result<size_t> ReadAt(uint64_t offset, std::span<char> buf) const = 0;
  // Releases what the reader holds; no ReadAt may follow.
  virtual Result<void> Close() { return Ok(); }
};

// Reads exactly buf.size() bytes at offset; fewer fail with ErrUnexpectedEOF.
Result<void> ReadFullAt(const ReaderAt& r, uint64_t offset,
                        std::span<char> buf);
// Reads exactly n bytes at offset into a new string.
Result<std::string> ReadStringAt(const ReaderAt& r, uint64_t offset, size_t n);
// Reads the smaller of n and the bytes left before size at offset. A position
// at or past size fails with ErrUnexpectedEOF.
Result<std::string> ReadAtMost(const ReaderAt& r, uint64_t size,
                               uint64_t offset, size_t n);
// The little-endian integer at offset.
Result<uint32_t> ReadU32At(const ReaderAt& r, uint64_t offset);
Result<uint64_t> ReadU64At(const ReaderAt& r, uint64_t offset);

// Reads a file through a descriptor that it owns.
class FileReaderAt : public ReaderAt {
 public:
  // Opens path read-only: "open <path>: <why>" on failure (a missing file
  // Is(ErrNotExist)).
  static Result<std::unique_ptr<FileReaderAt>> Open(const std::string& path);

  // A failed read is "read <path>: <why>".
  Result<size_t> ReadAt(uint64_t offset, std::span<char> buf) const override;
  // Closes the file: "close <path>: <why>" when the close fails.
  Result<void> Close() override;
  // The file's size as the file system reports it now ("stat <path>: ...").
  Result<int64_t> Size() const;
  const std::string& path() const { return path_; }

 private:
  FileReaderAt(std::string path, UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}
  const std::string path_;
  UniqueFd fd_;
};

// Reads bytes held in memory (tests, fuzzing, built-in archives).
class StringReaderAt : public ReaderAt {
 public:
  explicit StringReaderAt(std::string data) : data_(std::move(data)) {}
  Result<size_t> ReadAt(uint64_t offset, std::span<char> buf) const override;
  int64_t size() const { return static_cast<int64_t>(data_.size()); }

 private:
  const std::string data_;
};

}  // namespace brm

#endif  // BRM_BASE_READER_AT_H_
