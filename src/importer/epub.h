// The EPUB reader: one page per readable spine chapter, every other
// non-HTML manifest file as an asset, all under paths relative to the
// package document's folder so that the chapters' relative links keep
// working inside the archive.
//
// The book is hostile input: the reader opens the ZIP in memory (libzip),
// refuses more than 10,000 entries, stops once 512 MiB have been expanded in
// all, reads each entry at most once, refuses DRM-encrypted books, and
// takes no manifest path that could leave the book ("..", absolute names,
// backslashes). Pure functions; thread-safe.
#ifndef BRM_IMPORTER_EPUB_H_
#define BRM_IMPORTER_EPUB_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "importer/book.h"

namespace brm::importer {

struct EpubLimits {
  int64_t max_entries = 10000;
  // Expanded bytes that one call may read from all entries together.
  int64_t budget = int64_t{512} << 20;
};

Result<Book> FromEPUB(std::string_view data, const EpubLimits& limits = {});

// The archive path of a manifest href under the package folder, or nullopt
// when the href is refused.
std::optional<std::string> ResolveHref(std::string_view folder,
                                       std::string_view href);

}  // namespace brm::importer

#endif  // BRM_IMPORTER_EPUB_H_
