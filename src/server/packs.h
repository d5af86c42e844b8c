// What the pages show of the library and its downloads: the state of each
// catalogue pack, the installed books and the starter set, each with its
// JSON or page form, and the small file and book helpers behind them.
//
// A pack's state is worked out afresh at every request from the download
// manager's records, the zim folder and the current library (Server::
// PackStates); nothing of it is stored.
//
// Plain values; thread-safe to copy and read.
#ifndef BRM_SERVER_PACKS_H_
#define BRM_SERVER_PACKS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "library/library.h"
#include "server/templates.h"

namespace brm::server {

// The state of one catalogue content pack.
struct PackState {
  std::string id;
  std::string name;
  std::string shelf;
  int64_t size = 0;  // bytes of the finished file
  int64_t have = 0;  // bytes present
  std::string licence;
  // "available", "queued", "downloading", "checking", "installed" or
  // "failed".
  std::string state;
  std::string error;   // the failure text of a failed pack
  std::string in_app;  // why a host's background download failed
  std::string book;    // the installed book's id
  bool fits = false;   // the rest of the pack fits in the free space

  // "id", "name", "shelf", "size", "have", "licence", "state", "error",
  // "in_app", "book", "fits"; licence, error, in_app and book left out when
  // empty.
  json::Value ToJSON() const;
  // The page form: "ID", "Name", "Shelf", "Size", "Have", "Licence",
  // "State", "Error", "InApp", "Book", "Fits", "Need" (size - have), and
  // which action the card shows first: "Installed" (an Open link),
  // "Blocked" (it does not fit) or "Open" (a Download button).
  Data ToView() const;
};

// One installed book.
struct BookRow {
  std::string id;
  std::string title;
  int64_t size = 0;        // archive bytes plus index bytes
  bool indexed = false;    // it has an open full-text index
  bool deletable = false;  // false for the field guide

  // "ID", "Title", "Size", "Indexed", "Deletable".
  Data ToData() const;
};

// The catalogue's starter set.
struct Starter {
  std::string name;
  std::vector<std::string> packs;  // pack ids
  int64_t size = 0;                // the sum of its known packs' sizes

  // "Name", "IDs" (the ids joined by single spaces), "Packs", "Count",
  // "Size".
  Data ToData() const;
};

// "no such file": what a host's model store returns, wrapped or not, from
// Delete for an id it does not hold.
extern const Error ErrNoSuchFile;

// The user's text for a failed download of the pack id: "The download
// stopped. Tap Resume to continue." for an interrupted transfer (one that
// can be resumed), the error's own text otherwise; a hub model's checksum
// mismatch and refusal by the file host have texts of their own.
std::string FailText(std::string_view id, const Error& err);

// The size of the file at path; 0 for an empty path or a file that cannot
// be examined.
int64_t FileSize(const std::string& path);

// The first book of lib whose file has the base name file and still
// exists; null when none.
std::shared_ptr<const library::Book> BookFor(const library::Library& lib,
                                             std::string_view file);

// Whether book is the built-in field guide.
bool IsFieldGuide(const library::Book& book);

}  // namespace brm::server

#endif  // BRM_SERVER_PACKS_H_
