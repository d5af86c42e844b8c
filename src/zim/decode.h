// Decompression of cluster bodies (internal to the archive reader).
//
// Both decoders stop at a limit on the decoded size, so a small hostile
// cluster cannot make the process allocate without bound. One Zstandard
// decoder pool serves the whole process: it runs at most as many decodes at
// once as the machine has processors, and its lock is held only to take or
// return a decoding context, never while decoding. Thread-safe.
#ifndef BRM_ZIM_DECODE_H_
#define BRM_ZIM_DECODE_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace brm::zim {

// A heap buffer whose bytes are not zeroed before they are written.
struct Buffer {
  std::unique_ptr<char[]> data;
  size_t size = 0;

  static Buffer Make(size_t n);
  std::string_view view() const { return {data.get(), size}; }
};

// The largest decoded cluster body, and the largest cluster span in a file.
inline constexpr size_t kMaxClusterBytes = 256 * 1024 * 1024;

// Decodes all Zstandard frames of in. More than limit decoded bytes fail.
Result<Buffer> ZstdDecode(std::string_view in, size_t limit);

// Decodes the XZ streams of in, reading at most limit + 1 decoded bytes; more
// than limit bytes fail with "cluster too large".
Result<Buffer> XzDecode(std::string_view in, size_t limit);

}  // namespace brm::zim

#endif  // BRM_ZIM_DECODE_H_
