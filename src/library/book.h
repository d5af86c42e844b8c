// Book: one open ZIM archive of the library, with its full-text index when
// one was built for it.
//
// A Book is made complete by the library's Open and never changes. It owns
// its archive and index through shared pointers: the library holds each book,
// and every Result, request or reader that still uses a book holds it too,
// so a book (its index first, then its archive) closes only when the last of
// them lets go, also after the library that opened it was closed.
//
// Thread safety: a Book is immutable; its archive and index are safe for
// concurrent use, so any number of threads may use one book at once.
#ifndef BRM_LIBRARY_BOOK_H_
#define BRM_LIBRARY_BOOK_H_

#include <memory>
#include <string>
#include <string_view>

#include "index/index.h"
#include "zim/archive.h"
#include "zim/entry.h"

namespace brm::library {

struct Book {
  // Unique within the library, made from the file name; in every web path.
  std::string id;
  // The archive's path as listed.
  std::string file;
  // The archive's "Title" metadata, or the id when that is empty.
  std::string title;
  // The archive's "Language" metadata; empty when missing.
  std::string language;
  std::shared_ptr<zim::Archive> archive;
  // Absent when the index file does not exist, cannot be opened or belongs
  // to another archive. Declared after archive, so it is released first.
  std::shared_ptr<::brm::index::Index> index;
  // The index file's path, whether or not the file exists.
  std::string index_file;

  // The entry's web path: "/content/" + id + "/" + path under the new
  // namespace scheme, "/content/" + id + "/" + namespace + "/" + path under
  // the old; each segment of the path percent-escaped, "/" kept.
  std::string URL(const zim::Entry& entry) const;
};

// The path escaped segment by segment as a URL path: ASCII letters, digits
// and - _ . ~ $ & + : = @ stay, every other byte is %XX (upper-case hex).
std::string EscapePath(std::string_view path);

// The book id for a file's base name: ".zim" dropped (when the name is
// longer than 3 bytes), every character other than an ASCII letter, digit,
// "_", "." or "-" replaced by one "_". Uniqueness is the library's concern.
std::string BaseID(std::string_view base_name);

}  // namespace brm::library

#endif  // BRM_LIBRARY_BOOK_H_
