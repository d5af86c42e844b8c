// The bytes of one book file with the names Import shows for it, and the
// import of such bytes, shared by Import and the Calibre route (which
// imports the converted EPUB under the original file's name and digest).
//
// Plain values and pure functions apart from the archive write; thread-safe.
#ifndef BRM_IMPORTER_SOURCE_H_
#define BRM_IMPORTER_SOURCE_H_

#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "importer/importer.h"

namespace brm::importer {

struct Source {
  std::string name;  // base name, shown in errors and the description
  std::string ext;   // lower-case extension that picks the reader
  std::string data;  // the bytes the reader reads
  // The SHA-256 that names the archive and gives its UUID.
  std::array<uint8_t, 32> digest{};
};

// Opens and reads the file at path, at most max_bytes bytes. Anything but a
// regular file fails with "<name> is not a regular file"; a larger file with
// "<name> is larger than 512 MB".
Result<std::string> ReadBookFile(const std::string& path, int64_t max_bytes);

// The final path segment, and its extension from the last "." (lower case).
std::string BaseName(std::string_view path);
std::string LowerExt(std::string_view base);

// Reads src with the reader its extension picks and writes the archive.
Result<Imported> ImportSource(const Source& src, const std::string& zim_dir,
                              const Options& options);

}  // namespace brm::importer

#endif  // BRM_IMPORTER_SOURCE_H_
