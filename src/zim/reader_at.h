// Positional reads of an archive file.
//
// A ReaderAt reads bytes at a given position without any shared file offset,
// so one open archive serves many threads at once: the file implementation
// uses pread(2). Reads are all-or-nothing: a read that meets the end of the
// data fails with ErrUnexpectedEOF. Implementations must be safe for concurrent
// ReadAt calls; Close must not race with them.
#ifndef BRM_ZIM_READER_AT_H_
#define BRM_ZIM_READER_AT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brm::zim {

// The failure of a read that ran into the end of the file.
inline const Error& ErrUnexpectedEOF = brm::ErrUnexpectedEOF;  // "unexpected EOF"

class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads exactly n bytes at position off into buf.
  virtual Result<void> ReadAt(char* buf, size_t n, uint64_t off) const = 0;
  // Releases what the reader holds; no ReadAt may follow.
  virtual Result<void> Close() { return Ok(); }
};

// Reads a file through its descriptor, which it owns.
class FileReaderAt : public ReaderAt {
 public:
  // Opens path read-only; a missing file fails with an error that
  // Is(ErrNotExist).
  static Result<std::unique_ptr<FileReaderAt>> Open(const std::string& path);
  ~FileReaderAt() override;

  Result<void> ReadAt(char* buf, size_t n, uint64_t off) const override;
  Result<void> Close() override;
  // The file's size as the file system reports it now.
  Result<int64_t> Size() const;

 private:
  FileReaderAt(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  const std::string path_;
  int fd_;
};

// Reads from bytes held in memory (tests, fuzzing, embedded archives).
class StringReaderAt : public ReaderAt {
 public:
  explicit StringReaderAt(std::string data) : data_(std::move(data)) {}
  Result<void> ReadAt(char* buf, size_t n, uint64_t off) const override;
  int64_t size() const { return static_cast<int64_t>(data_.size()); }

 private:
  const std::string data_;
};

// Reads the smaller of n and the bytes left before size at off. A position
// at or past size fails with ErrUnexpectedEOF.
Result<std::string> ReadAtMost(const ReaderAt& r, uint64_t size, uint64_t off,
                               size_t n);

// Little-endian integers at a position of the reader.
Result<uint64_t> ReadU64(const ReaderAt& r, uint64_t off);
Result<uint32_t> ReadU32(const ReaderAt& r, uint64_t off);

// Little-endian integers at the start of p; the caller checks the length.
inline uint16_t LoadU16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t LoadU64(const char* p) {
  return static_cast<uint64_t>(LoadU32(p)) |
         (static_cast<uint64_t>(LoadU32(p + 4)) << 32);
}

}  // namespace brm::zim

#endif  // BRM_ZIM_READER_AT_H_
