// What the pages of the web application share about the library and the
// storage: the rows of installed books, the state of each content pack,
// the installed maps and the starter set, each with its page form.
//
// The states of the content packs come from the server's download manager
// (downloads.h) unless a page source stands in for it, and the list of
// installed maps from the maps folder's reader, handed to the pages
// through PageSources. A maps source left empty makes the pages show no
// maps.
//
// Plain values; thread-safe to copy and read.
#ifndef BRM_SERVER_PAGES_H_
#define BRM_SERVER_PAGES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "server/templates.h"

namespace brm::server {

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
  // which action a pack's card shows first: "Installed" (an Open link),
  // "Blocked" (it does not fit) or "Open" (a Download button).
  Data ToView() const;
};

// One installed map as the settings page lists it.
struct MapRow {
  std::string name;        // the map's id in its URLs
  std::string title;       // the display title
  std::string kind_label;  // such as "Road map (full)"
  int64_t size = 0;        // file bytes

  // "Name", "Title", "KindLabel", "Size".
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

// The parts of the pages that other subsystems of the server fill. Each
// subsystem sets its member when it is wired into the server; an empty maps
// or import source leaves its part of the pages empty.
struct PageSources {
  // Every catalogue pack's state, in catalogue order, in place of the
  // download manager's own (the pages' tests set states as they are);
  // empty: the download manager's.
  std::function<std::vector<PackState>()> pack_states;
  // The installed maps (the maps folder).
  std::function<std::vector<MapRow>()> maps;
  // Starts, in the background, the import into the local model server of
  // every downloaded hub model that it still lacks (the model hub's
  // import step); asked by the model list. Empty: Server::ImportWaiting.
  std::function<void()> import_waiting;
};

// The size of the file at path; 0 for an empty path or a file that cannot
// be examined.
int64_t FileSize(const std::string& path);

}  // namespace brm::server

#endif  // BRM_SERVER_PAGES_H_
