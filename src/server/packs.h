// The small helpers of the download manager and the library page: the
// user's text of a failed download, the book that a pack's file became,
// whether a book is the built-in field guide, and the error a host's model
// store answers for a file it does not hold. The records the pages show
// (PackState, BookRow, Starter) and FileSize are in pages.h.
//
// A pack's state is worked out afresh at every request from the download
// manager's records, the zim folder and the current library (Server::
// DownloadStates); nothing of it is stored.
//
// Stateless functions and a constant; thread-safe.
#ifndef BRM_SERVER_PACKS_H_
#define BRM_SERVER_PACKS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "library/library.h"
#include "server/pages.h"

namespace brm::server {

// "no such file": what a host's model store returns, wrapped or not, from
// Delete for an id it does not hold.
extern const Error ErrNoSuchFile;

// The user's text for a failed download of the pack id: "The download
// stopped. Tap Resume to continue." for an interrupted transfer (one that
// can be resumed), the error's own text otherwise; a hub model's checksum
// mismatch and refusal by the file host have texts of their own.
std::string FailText(std::string_view id, const Error& err);

// The first book of lib whose file has the base name file and still
// exists; null when none.
std::shared_ptr<const library::Book> BookFor(const library::Library& lib,
                                             std::string_view file);

// Whether book is the built-in field guide.
bool IsFieldGuide(const library::Book& book);

}  // namespace brm::server

#endif  // BRM_SERVER_PACKS_H_
