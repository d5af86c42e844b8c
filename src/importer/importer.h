// Import of the user's own books into the library.
//
// Import turns one book file (EPUB, PDF, plain text, Markdown, HTML, and
// MOBI/AZW/AZW3 through Calibre's ebook-convert) into a ZIM archive in the
// zim folder, named "mybook-<slug of the title>-<8 hex digits>.zim" after the
// file's SHA-256, whose first 16 bytes are the archive's UUID. Importing the
// same file again yields the same name and replaces the archive. The archive
// appears whole or not at all: it is written to "<name>.part" and renamed.
//
//   BRM_ASSIGN_OR_RETURN(importer::Imported got,
//                        importer::Import("/home/me/Field Notes.epub", zim));
//
// PDF text is read in a child process that is killed when its time is up, so
// a hostile PDF cannot hold the caller past the limit (the child is this
// program started again: see pdf.h for what its main() must do);
// conversions run Calibre as a child process group under a limit of their
// own.
//
// Import keeps no state between calls; any thread may call it, also several
// at once.
#ifndef BRM_IMPORTER_IMPORTER_H_
#define BRM_IMPORTER_IMPORTER_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace brm::importer {

// The accepted file extensions, in the order the usage texts list them.
extern const std::vector<std::string> Supported;
// The same list under the name the command line uses.
extern const std::vector<std::string>& Extensions;

// The largest book file read: 512 MiB.
inline constexpr int64_t kMaxFileBytes = int64_t{512} << 20;
// How long reading a PDF's text may take.
inline constexpr std::chrono::seconds kPDFLimit{120};
// How long one Calibre conversion may take.
inline constexpr std::chrono::seconds kConvertLimit{300};

// Where ebook-convert is looked for, in order, on this platform.
std::vector<std::string> CalibrePaths();

// What Import can be told; the defaults are the program's. Tests shorten
// the limits and point the converter elsewhere.
struct Options {
  int64_t max_file_bytes = kMaxFileBytes;
  std::chrono::nanoseconds pdf_limit = kPDFLimit;
  std::chrono::nanoseconds convert_limit = kConvertLimit;
  std::vector<std::string> calibre_paths = CalibrePaths();
};

struct Imported {
  std::string path;   // the archive written
  std::string title;  // the book's title
  int sections = 0;   // pages of the book, the contents page not counted
};

// Imports the book at path into zim_dir (which must exist). Errors of the
// readers carry the file's base name in front ("<name>: <cause>").
Result<Imported> Import(const std::string& path, const std::string& zim_dir,
                        const Options& options = Options());

}  // namespace brm::importer

#endif  // BRM_IMPORTER_IMPORTER_H_
