// The route of MOBI, AZW and AZW3 books: Calibre's ebook-convert makes an
// EPUB of the book in a private work folder, and the EPUB is imported under
// the original file's name and digest.
//
// The converter runs from an argument list in a process group of its own,
// under a limit of its own (not the caller's), with its output kept to the
// first 64 KiB; the work folder goes on every way out. Thread-safe: each
// call has its own work folder and child.
#ifndef BRM_IMPORTER_CALIBRE_H_
#define BRM_IMPORTER_CALIBRE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "importer/importer.h"

namespace brm::importer {

inline constexpr size_t kConverterOutputCap = 64 * 1024;

// The first of paths that is an executable file, or empty.
std::string FindCalibre(const std::vector<std::string>& paths);

// Converts the book at path and imports the EPUB into zim_dir. digest is
// the SHA-256 of the book file itself, which names the archive.
Result<Imported> FromCalibre(const std::string& path,
                             const std::array<uint8_t, 32>& digest,
                             const std::string& zim_dir,
                             const Options& options);

}  // namespace brm::importer

#endif  // BRM_IMPORTER_CALIBRE_H_
