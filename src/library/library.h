// Library: every book of the zim folder, open at once, searched as one.
//
// Open takes each "*.zim" file of the zim folder in byte order of its path
// and opens it as a Book with its full-text index when one was built for it.
// Search asks each indexed book for its bm25 hits and merges them into one
// ranked list, each book's scores divided by its best, so every book's best
// hit scores 1.0 and books are comparable without a global statistic; with
// no index anywhere it answers title matches instead. Suggest offers titles
// across all books; Page gives one article as plain text.
//
//   BRM_ASSIGN_OR_RETURN(auto lib, library::Open(zim_dir, index_dir));
//   library::SearchResults found = lib->Search(ctx, "boil water", 20);
//   for (const library::Result& r : found.results) show(r.title, r.url);
//
// Ownership: the library shares its books (std::shared_ptr) with every
// Result and caller that holds one. Close lets go of the library's share; a
// book closes when its last holder lets go, so a library replaced while
// requests still use its books keeps those books open until they are done.
//
// Thread safety: all operations, Close included, may run from any number of
// threads at once. A call that began before Close finishes with the books it
// took; calls after Close see an empty library.
#ifndef BRM_LIBRARY_LIBRARY_H_
#define BRM_LIBRARY_LIBRARY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "library/book.h"
#include "zim/entry.h"

namespace brm::library {

// One search hit, title suggestion or page. Which fields are set depends on
// the operation that made it.
struct Result {
  std::shared_ptr<const library::Book> book;
  zim::Entry entry;
  std::string title;
  std::string url;  // a web path under "/content/"
  std::string snippet;
  std::string text;
  double score = 0;
};

struct SearchResults {
  std::vector<Result> results;
  // True when at least one book has an index, whether or not its query
  // succeeded; false means the results are title matches.
  bool indexed = false;
};

class Library;

// The paths of the "*.zim" files in dir (names matched case-sensitively, a
// name beginning with "." included), in ascending byte order: the books Open
// takes. A folder that is missing or cannot be read holds none.
std::vector<std::string> ListArchives(const std::string& dir);

// Opens every "*.zim" file directly inside zim_dir (the folder's name is
// taken literally, never as a pattern) with its index from index_dir. A
// missing or unreadable folder gives an empty library; an archive that
// cannot be opened is logged ("library: skipping %s: %v") and left out; a
// broken or foreign index is logged ("library: index for %s: %v") and the
// book has none; a missing index is the normal state of an unindexed book
// and is not logged. Never fails today; the Result leaves room for folder
// errors that must stop a caller.
brm::Result<std::shared_ptr<Library>> Open(const std::string& zim_dir,
                                           const std::string& index_dir);

class Library {
 public:
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The open books in byte order of their file paths (empty after Close).
  std::vector<std::shared_ptr<const library::Book>> Books() const EXCLUDES(mu_);

  // The first book whose id is exactly id, or null.
  std::shared_ptr<const library::Book> Book(std::string_view id) const
      EXCLUDES(mu_);

  // Up to n results for the query (see the file comment); each has book,
  // entry, title, URL and score, and, when the entry's content can be read,
  // text (the first 4,000 bytes of its plain text) and snippet. A failing
  // book is logged ("search %s: %v", also when ctx ends) and contributes
  // nothing. n of 0 or less gives no results.
  SearchResults Search(const Context& ctx, std::string_view query, int n) const;

  // Up to n title suggestions (book, entry, title and URL set), each book's
  // in turn, so earlier books come first. A book's failure is logged
  // ("suggest %s: %v"); what it found before failing is still used.
  std::vector<Result> Suggest(std::string_view query, int n) const;

  // The article at path of the book with that id, as plain text cut to cap
  // bytes (0: no cap), with score 1. Under the old namespace scheme the path
  // carries its namespace ("A/Some_page"). An unknown book, a malformed path
  // and an entry that is no HTML page fail with an error that
  // Is(ErrNotExist); failures to find or read the entry are passed on.
  brm::Result<Result> Page(std::string_view book_id, std::string_view path,
                           int64_t cap) const;

  // Lets go of the library's books; each closes when its last holder lets
  // go. Later calls see an empty library.
  void Close() EXCLUDES(mu_);

 private:
  friend brm::Result<std::shared_ptr<Library>> Open(const std::string&,
                                                    const std::string&);
  explicit Library(std::vector<std::shared_ptr<const library::Book>> books)
      : books_(std::move(books)) {}

  mutable Mutex mu_;
  // Books from Open until Close.
  std::vector<std::shared_ptr<const library::Book>> books_ GUARDED_BY(mu_);
};

}  // namespace brm::library

#endif  // BRM_LIBRARY_LIBRARY_H_
