// The library page and the content packs API: each catalogue pack's state,
// the storage used and free, the installed books, the starter set, and the
// deletion of a book, a map or a model the host holds.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/files.h"
#include "base/html.h"
#include "base/path.h"
#include "base/strings.h"
#include "fetch/disk.h"
#include "fieldguide/fieldguide.h"
#include "server/mapname.h"
#include "server/packs.h"
#include "server/server.h"
#include "server/system.h"

namespace brm::server {

// ApiDeleteDeviceModel tests for this value with Is. A store that wraps it gets a 404 answer, and
// every other error it returns gets a 409.
const Error ErrNoSuchFile = Error::Sentinel("no such file");

// Compares base names, so a pack's plain file name finds its book whatever folder the library was
// opened from. The Exists test drops a book that the library still lists after its file has gone.
// The first match wins, and no match gives null.
std::shared_ptr<const library::Book> BookFor(const library::Library& lib,
                                             std::string_view file) {
  for (const auto& book : lib.Books()) {
    if (BaseName(book->file) == file && Exists(book->file)) return book;
  }
  return nullptr;
}

bool IsFieldGuide(const library::Book& book) {
  return BaseName(book.file) == fieldguide::kArchiveName;
}

// The sources are asked in order of precedence: a running job first, then a missing file (queued,
// failed or available), then a file in place. The library and the free space are read before the
// lock is taken, so neither call runs under packs_.mu.
std::vector<PackState> Server::DownloadStates() const {
  const std::shared_ptr<library::Library> lib = library();
  const int64_t free = FreeSpace();
  std::vector<PackState> out;
  // Held for the whole loop, so the running, queued and failed records of all packs belong to one
  // moment.
  MutexLock lock(&packs_.mu);
  for (const catalog::Pack& p : cat_.packs) {
    PackState s;
    s.id = p.id;
    s.name = p.name;
    s.shelf = p.shelf;
    s.size = p.size;
    s.licence = p.licence;
    const std::string path = PackPath(p);
    if (auto job = packs_.active.find(p.id); job != packs_.active.end()) {
      const PackJob& j = job->second;
      // A job with all its bytes counts as checking even before its flag is set. It then reports
      // the full size, so the progress does not fall back or pass the end.
      const bool checking = j.checking || j.have >= p.size;
      s.state = checking ? "checking" : "downloading";
      s.have = checking ? p.size : j.have;
      s.in_app = j.in_app;
    } else if (!Exists(path)) {
      s.have = PartSize(p);
      // Asked before the failures, so a pack that is queued again shows as waiting and not with
      // its last error.
      if (packs_.Queued(p.id)) {
        s.state = "queued";
      } else if (auto f = packs_.failed.find(p.id); f != packs_.failed.end()) {
        s.state = "failed";
        s.error = f->second;
      } else {
        s.state = "available";
      }
    } else {
      // In place but not yet listed (between the move and the reopen, or
      // after a reopen that failed): still being checked.
      s.have = p.size;
      auto book = BookFor(*lib, p.file);
      s.state = book ? "installed" : "checking";
      if (book) s.book = book->id;
    }
    // Only the missing bytes must fit. With 99 bytes free, a pack of 100 does not fit from
    // nothing, but with 5 bytes already fetched it needs 95 and does. A negative free value means
    // unknown and refuses nothing.
    s.fits = free < 0 || s.state == "installed" || free >= s.size - s.have;
    out.push_back(std::move(s));
  }
  return out;
}

void Server::ApiPacks(httpserver::ResponseWriter& w,
                      httpserver::Request& /*r*/) {
  json::Value packs = json::Value::array();
  for (const PackState& s : PackStates()) packs.push_back(s.ToJSON());
  json::Value shelves = json::Value::array();
  for (const catalog::Shelf& shelf : catalog::Shelves()) {
    // Made for each shelf even when no pack matches, so an empty shelf answers with an empty array
    // and not with a missing key.
    json::Value ids = json::Value::array();
    for (const catalog::Pack& p : cat_.packs) {
      if (p.shelf == shelf.id) ids.push_back(p.id);
    }
    shelves.push_back({{"id", shelf.id},
                       {"name", shelf.name},
                       {"purpose", shelf.purpose},
                       {"packs", std::move(ids)}});
  }
  // Without a starter set the answer still has its packs and size keys, but no name.
  json::Value starter = {{"packs", json::Value::array()}, {"size", 0}};
  if (std::optional<Starter> s = StarterData()) {
    starter = {{"name", s->name}, {"packs", s->packs}, {"size", s->size}};
  }
  const NetworkState net = Network();
  WriteJSON(w, json::Value{{"packs", std::move(packs)},
                           {"shelves", std::move(shelves)},
                           {"starter", std::move(starter)},
                           {"used", UsedSpace()},
                           {"free", FreeSpace()},
                           {"metered", net.metered},
                           {"offline", net.offline}});
}

namespace {

// The host's import link, made here so that its address, which the host
// gives, passes only escaped and never as a script address.
TrustedHTML ImportLink(std::string_view url) {
  // The trimmed, lower-case copy serves the comparison only; the link carries the url as given. "
  // JavaScript:alert(1)" becomes "javascript:alert(1)" here and is refused.
  const std::string lower = AsciiLower(TrimSpace(url));
  if (url.empty() || lower.starts_with("javascript:") ||
      lower.starts_with("vbscript:") || lower.starts_with("data:")) {
    return {};
  }
  return {"<a class=\"card row-link\" href=\"" + html::EscapeString(url) +
          "\"><strong>Import a .zim book</strong> <span class=\"small "
          "muted\">From Files or another app</span></a>\n"};
}

}  // namespace

void Server::LibraryPage(httpserver::ResponseWriter& w,
                         httpserver::Request& /*r*/) {
  std::vector<Data> books;
  for (const BookRow& b : InstalledBooks()) books.push_back(b.ToData());
  // Read once and then sorted onto the shelves, so all shelves show the same reading of the pack
  // states.
  const std::vector<PackState> states = PackStates();
  std::vector<Data> shelves;
  for (const catalog::Shelf& shelf : catalog::Shelves()) {
    std::vector<Data> packs;
    for (const PackState& s : states) {
      if (s.shelf == shelf.id) packs.push_back(s.ToView());
    }
    shelves.push_back(Data{{"ID", shelf.id},
                           {"Name", shelf.name},
                           {"Purpose", shelf.purpose},
                           {"Packs", std::move(packs)}});
  }
  // One reading feeds both Free and FreeKnown, so the two cannot disagree. A negative value means
  // that the free space is unknown.
  const int64_t free = FreeSpace();
  Data data{{"Title", "Library"},
            {"Page", "library"},
            {"Books", std::move(books)},
            {"Shelves", std::move(shelves)},
            {"Used", UsedSpace()},
            {"Free", free},
            {"FreeKnown", free >= 0},
            {"Offline", Network().offline},
            {"ImportLink", ImportLink(app_.import_url)}};
  if (std::optional<Starter> s = StarterData()) {
    data.Set("Starter", s->ToData());
    data.Set("HasStarter", true);
  }
  Render(w, "library.html", std::move(data));
}

// The order matters: the refusals come first, then the book file goes, then its index, and last
// the library is told. A failed unlink returns before the index is touched, so the book stays
// searchable.
void Server::ApiDeleteBook(httpserver::ResponseWriter& w,
                           httpserver::Request& r) {
  // The id names a book of the current library, never a path: only a file
  // the library opened from the zim folder can be deleted.
  std::shared_ptr<const library::Book> book =
      library()->Book(r.PathValue("id"));
  // Covers a book that is still listed although its file has gone, which would otherwise fail in
  // unlink with a 500.
  if (!book || book->file.empty() || !Exists(book->file)) {
    return httpserver::WriteError(w, 404, "404 page not found");
  }
  // Both folders pass through CleanPath before they are compared, so a mere difference in spelling
  // does not make a book look foreign.
  const std::string folder =
      CleanPath(std::filesystem::path(book->file).parent_path().string());
  if (IsFieldGuide(*book) || folder != CleanPath(cfg_.ZimDir())) {
    return httpserver::WriteError(
        w, 403, "This book is built in and cannot be deleted.");
  }
  if (::unlink(book->file.c_str()) != 0) {
    return httpserver::WriteError(
        w, 500, "Could not delete the book: " + ErrnoText(errno));
  }
  if (!book->index_file.empty()) {
    // The empty suffix is the index file itself; the other two are the side files that SQLite
    // keeps in write-ahead mode. The answer does not depend on whether these removals succeed.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fetch::RemoveQuietly(book->index_file + suffix);
    }
  }
  // Must follow the unlink: a library reopened while the file was still there would list the book
  // again.
  BookRemoved();
  w.WriteHeader(204);
}

void Server::ApiDeleteMap(httpserver::ResponseWriter& w,
                          httpserver::Request& r) {
  const std::string id = r.PathValue("id");
  // Checked before the id becomes part of a path, so a refused name does not reach the file
  // system.
  if (!ValidMapName(id)) {
    return httpserver::WriteError(w, 404, "404 page not found");
  }
  const std::string path = JoinPath({cfg_.MapDir(), id + ".pmtiles"});
  struct stat st;
  // The file type counts too: a folder whose name ends in .pmtiles gives 404 and does not get as
  // far as unlink.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return httpserver::WriteError(w, 404, "404 page not found");
  }
  // The host may have no map store, and then nothing can be downloading. Only an offer in the
  // "downloading" state blocks the deletion.
  if (app_.map_store) {
    for (const DeviceOffer& o : app_.map_store->Offers()) {
      if (o.id == id && o.state == "downloading") {
        return httpserver::WriteError(w, 409, "This map is downloading.");
      }
    }
  }
  if (::unlink(path.c_str()) != 0) {
    return httpserver::WriteError(
        w, 500, "Could not delete the map: " + ErrnoText(errno));
  }
  w.WriteHeader(204);
}

void Server::ApiDeleteDeviceModel(httpserver::ResponseWriter& w,
                                  httpserver::Request& r) {
  // The cast gives null both when the host has no store and when its store does not implement
  // deletion, so one test answers 404 for both.
  auto deleter = std::dynamic_pointer_cast<DeviceDeleter>(app_.store);
  if (!deleter) return httpserver::WriteError(w, 404, "404 page not found");
  if (auto d = deleter->Delete(r.PathValue("id")); !d.ok()) {
    // Is compares the error value, also when it is wrapped, and not its text. Other failures pass
    // on the store's own words.
    if (d.error().Is(ErrNoSuchFile)) {
      return httpserver::WriteError(w, 404, "404 page not found");
    }
    return httpserver::WriteError(w, 409, d.error().text());
  }
  w.WriteHeader(204);
}

}  // namespace brm::server
