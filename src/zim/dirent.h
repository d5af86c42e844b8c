// Decoding of directory entries (internal to the archive reader).
//
// An entry is read with one 512-byte read in the common case; entries with
// long paths, titles or parameters are read again with four times the length
// until they fit, up to 2 MiB. Pure functions over their arguments;
// thread-safe.
#ifndef BRM_ZIM_DIRENT_H_
#define BRM_ZIM_DIRENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/coding.h"
#include "base/error.h"
#include "base/reader_at.h"
#include "zim/entry.h"

namespace brm::zim {

// Parses the entry at the start of buf. Returns nullopt when buf ends before
// the entry does (read more and try again), or the MIME-range error.
Result<std::optional<Entry>> ParseDirent(std::string_view buf,
                                         const std::vector<std::string>& mimes);

// Reads and parses the entry at position pos of a file of the given size.
// Index is left 0 for the caller to set.
Result<Entry> ReadDirent(const ReaderAt& r, uint64_t size, uint64_t pos,
                         const std::vector<std::string>& mimes);

}  // namespace brm::zim

#endif  // BRM_ZIM_DIRENT_H_
